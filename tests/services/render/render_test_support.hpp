#pragma once
// Helpers for tests that render in the real headless browser: finding it, decoding PNGs, writing
// them where a person can look at them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <stb_image.h>

#include "support/test_servers.hpp"
#include "zorovuder/services/render/figure_renderer.hpp"

namespace halvex::testing {

// True when a browser and the Plotly.js bundle are present; otherwise reports them missing
// (a failure under CI=true, a loud skip elsewhere).
inline bool require_renderer() {
    using namespace zorovuder::services::render;
    try {
        locate_browser("");
        locate_plotly_bundle("", {});
        return true;
    } catch (const RenderError& e) {
        report_missing(std::string("The figure renderer (") + e.what() + ")");
        return false;
    }
}

struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
    // Share of pixels that differ from the top-left pixel's colour (the background).
    double non_background_share() const {
        if (rgba.empty()) return 0;
        std::size_t n = 0, total = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < total; ++i)
            for (int c = 0; c < 4; ++c)
                if (rgba[i * 4 + c] != rgba[c]) {
                    ++n;
                    break;
                }
        return static_cast<double>(n) / static_cast<double>(total);
    }
    std::array<unsigned char, 4> at(int x, int y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

inline std::optional<DecodedPng> decode_png(const std::string& bytes) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &w, &h, &n, 4);
    if (!px) return std::nullopt;
    DecodedPng d{w, h, std::vector<unsigned char>(px, px + static_cast<std::size_t>(w) * h * 4)};
    stbi_image_free(px);
    return d;
}

// Rendered images land in render-output/ beside the test binary's working folder.
inline std::filesystem::path save_output(const std::string& name, const std::string& bytes) {
    std::filesystem::path dir = std::filesystem::current_path() / "render-output";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
}

}  // namespace halvex::testing
