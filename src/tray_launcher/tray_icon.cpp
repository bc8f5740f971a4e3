/*
 * Chooses the tray image by trying a list of icon files and painting one in memory when none is
 * usable. The argument-free make_icon joins the candidate list with the platform's loader and
 * hands both to the other overload, which checks what the loader returns. The drawn icon needs
 * neither files nor fonts, so a caller gets an image even from an incomplete installation.
 */
#include "tray_launcher/tray_icon.hpp"

#include <system_error>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/ui/resources/resources.hpp"

namespace tray_launcher {
namespace fs = std::filesystem;

std::vector<fs::path> icon_candidates() {
    std::vector<fs::path> out;
    const char* names[] = {"zorovuder_tray.ico", "zorovuder.ico"};
    if (auto res = zorovuder::ui::resources::installed_resource_dir()) {
        for (const char* n : names) out.push_back(*res / "assets" / "icons" / n);
    }
    fs::path dir = zorovuder::ui::resources::program_dir();
    // An empty directory would turn these entries into paths relative to the working directory.
    if (!dir.empty()) {
        for (const char* n : names) out.push_back(dir / "_internal" / "assets" / "icons" / n);
        for (const char* n : names) out.push_back(dir / "assets" / "icons" / n);
    }
    // A build tree runs on the checkout's assets.
    for (const char* n : names)
        out.push_back(zorovuder::ui::resources::source_root() / "assets" / "icons" / n);
    return out;
}

RgbaImage draw_fallback_icon() {
    constexpr int N = 64;
    RgbaImage img;
    img.width = N;
    img.height = N;
    img.pixels.resize(static_cast<std::size_t>(N) * N * 4);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Rows are packed without padding: x=1, y=2 starts at byte (2*64+1)*4 = 516. Coordinates
        // are not checked, so callers must stay within 0 to 63.
        std::size_t i = (static_cast<std::size_t>(y) * N + x) * 4;
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = 255;
    };
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put(x, y, 0, 29, 53);

    // Rounded square from (8, 8) to (56, 56) inclusive, corner radius 10.
    constexpr int x0 = 8, y0 = 8, x1 = 56, y1 = 56, r = 10;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Clamping to 18..46 finds the nearest corner centre. Pixel (8, 8) is 10 off both
            // ways, 200 > 100, so it stays blue; (8, 18) gives 100 and is painted.
            int cx = x < x0 + r ? x0 + r : (x > x1 - r ? x1 - r : x);
            int cy = y < y0 + r ? y0 + r : (y > y1 - r ? y1 - r : y);
            int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= r * r) put(x, y, 255, 122, 0);
        }
    }
    // The letter H drawn with bars (no font needed).
    auto bar = [&](int bx0, int by0, int bx1, int by1) {
        for (int y = by0; y <= by1; ++y)
            for (int x = bx0; x <= bx1; ++x) put(x, y, 255, 255, 255);
    };
    bar(21, 20, 26, 44);
    bar(38, 20, 43, 44);
    bar(27, 30, 37, 34);
    return img;
}

RgbaImage make_icon(const std::vector<fs::path>& candidates, const ImageLoader& loader) {
    auto log = zorovuder::core::utils::get_logger("tray_launcher");
    for (const auto& file : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        std::optional<RgbaImage> img;
        try {
            img = loader(file);
        } catch (...) {
            img.reset();
        }
        // The buffer must hold exactly four bytes per pixel, 16384 for 64 x 64, or the candidate
        // is skipped.
        if (img && img->width > 0 && img->height > 0 &&
            img->pixels.size() == static_cast<std::size_t>(img->width) * img->height * 4) {
            return *img;
        }
        log->debug("Failed to load tray icon from {}", file.string());
    }
    return draw_fallback_icon();
}

RgbaImage make_icon() {
    return make_icon(icon_candidates(), load_image_rgba);
}

}  // namespace tray_launcher
