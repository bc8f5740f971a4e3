#pragma once
// Figures rendered on the server arrive from the browser, so before rendering they are reduced to
// what cannot reach outside the page or exhaust the machine: image sources other than inline PNG or
// JPEG are removed, and trace, point, bin and embedded-pixel counts are capped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorovuder::services::render {

struct FigureLimits {
    std::size_t max_traces = 2000;
    std::size_t max_points_per_trace = 4'000'000;
    std::size_t max_points_total = 10'000'000;
    std::size_t max_bins = 500;
    std::uint64_t max_image_pixels = 40'000'000;       // one embedded image
    std::uint64_t max_image_pixels_total = 80'000'000; // all embedded images together
};

struct GuardReport {
    std::size_t traces = 0;
    std::size_t points = 0;
    std::size_t sources_removed = 0;
    std::uint64_t image_pixels = 0;
};

// Thrown when a figure is not a figure or exceeds a limit; the message names what and how much.
class FigureRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rewrites `figure` in place into the form the renderer accepts: {data: [...], layout: {...}}
// (frames dropped), with every disallowed image source removed. Throws FigureRejected.
GuardReport guard_figure(nlohmann::json& figure, const FigureLimits& limits);

// True for "data:image/png;base64,…" and "data:image/jpeg;base64,…" (case-insensitive media type).
bool is_allowed_image_source(std::string_view source);

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Pixel size read from a PNG or JPEG header; nullopt when the bytes are neither or are cut short.
std::optional<ImageSize> image_size_from_bytes(std::string_view bytes);

// Standard Base64 (padding optional, whitespace ignored); nullopt on any other character.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace zorovuder::services::render
