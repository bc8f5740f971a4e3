#pragma once
// The tray icon's image: the first readable icon file shipped with the program, else a drawn one.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "tray_launcher/platform.hpp"

namespace tray_launcher {

// Candidate icon files in the order they are tried.
std::vector<std::filesystem::path> icon_candidates();

// 64 x 64: dark blue field, orange rounded square, a white "H".
RgbaImage draw_fallback_icon();

// Reads an image file as 8-bit RGBA; nullopt when it cannot be read. Implemented by the platform.
std::optional<RgbaImage> load_image_rgba(const std::filesystem::path& file);

using ImageLoader = std::function<std::optional<RgbaImage>(const std::filesystem::path&)>;
// The first candidate that exists and loads (a file that exists but does not load is logged at DEBUG and
// skipped), else the drawn icon.
RgbaImage make_icon(const std::vector<std::filesystem::path>& candidates, const ImageLoader& loader);
RgbaImage make_icon();

}  // namespace tray_launcher
