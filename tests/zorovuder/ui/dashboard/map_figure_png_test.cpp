// Renders dashboard map figures to PNG in headless Chromium (the renderer the save flow uses) so that
// they can be looked at: build/<dir>/test-output/dashboard/*.png, with the figure JSON beside each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <stb_image.h>
#include <stb_image_write.h>

#include "zorovuder/services/render/figure_renderer.hpp"
#include "zorovuder/ui/dashboard/plot_builders.hpp"
#include "zorovuder/ui/dashboard/spectra_plot.hpp"

using namespace zorovuder::ui::dashboard;
namespace render = zorovuder::services::render;

namespace {

// Only the exact value "true" counts, so CI=1 or CI=TRUE is handled as a local run. The answer
// decides whether a missing renderer fails the test or merely skips it.
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The renderer is built on the first call, which the tests make only after have_renderer() has
// succeeded, so a skipped run never constructs it. Both tests then share the one instance.
render::FigureRenderer& renderer() {
    static render::FigureRenderer r([] {
        render::RendererSettings s;
        s.max_pages = 1;
        return s;
    }());
    return r;
}

// The folder is relative to the working directory of the test process; create_directories does
// nothing when it is already there.
std::filesystem::path out_dir() {
    const auto d = std::filesystem::current_path() / "test-output" / "dashboard";
    std::filesystem::create_directories(d);
    return d;
}

// Three bytes become four symbols: "Man" packs into 0x4D616E, whose four 6-bit groups give "TWFu".
std::string base64(const std::string& bin) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for input shorter than two
    // bytes.
    for (; i + 2 < bin.size(); i += 3) {
        // Without the unsigned char casts, bytes above 127 would sign-extend where char is signed
        // and spoil the higher bits.
        const unsigned v = (unsigned char)bin[i] << 16 | (unsigned char)bin[i + 1] << 8 | (unsigned char)bin[i + 2];
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    // One leftover byte gives two symbols and "==" ("M" becomes "TQ=="), two give three symbols
    // and "=".
    if (i < bin.size()) {
        unsigned v = (unsigned char)bin[i] << 16;
        if (i + 1 < bin.size()) v |= (unsigned char)bin[i + 1] << 8;
        out += {k[v >> 18], k[(v >> 12) & 63], i + 1 < bin.size() ? k[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

// A PL camera picture of a 40 mm square film on a 50 mm field at 14.5 px/mm, as a data address.
std::string pl_image_data_uri() {
    // 50 mm times 14.5 px/mm is 725 pixels a side.
    const int n = 725;
    std::vector<unsigned char> px(std::size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double mx = x / 14.5, my = y / 14.5;
            const bool film = mx > 5 && mx < 45 && my > 5 && my < 45;
            // The film stays between 90 and 210 and the surround is 25. The ripple added below is
            // at most 10, so the clamp never cuts the pattern.
            const double glow = film ? 150 + 60 * std::sin(mx / 6) * std::cos(my / 7) : 25;
            px[std::size_t(y) * n + x] = (unsigned char)std::clamp(glow + ((x * 7 + y * 13) % 11), 0.0, 255.0);
        }
    std::string bin;
    // The encoder hands its output to the callback, which appends to bin through ctx. With one
    // byte per pixel, the row stride in the last argument is n.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(size)); },
        &bin, n, n, 1, px.data(), n);
    return "data:image/png;base64," + base64(bin);
}

// The 16 x 16 points run from 7 to 43 mm in steps of 2.4 mm, all inside the film.
Row template_rows() {
    Row rows = Row::array();
    const int n = 16;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = 7 + i * 36.0 / (n - 1), y = 7 + j * 36.0 / (n - 1);
            const double plqy = 4 + 2.5 * std::sin(x / 8) * std::cos(y / 9) + (i == 5 && j == 9 ? 3 : 0);
            // PLQY is null where i + j is 0 or 23, nine of the 256 points, so the map has to cope
            // with gaps. Point 1149 (i = 5, j = 9) is raised by 3 as a lone peak.
            rows.push_back(Row{{"point_id", std::to_string(1000 + j * n + i)}, {"measurement_no", j * n + i + 1},
                               {"x_coord", x}, {"y_coord", y},
                               {"results_plqy", (i + j) % 23 == 0 ? Row() : Row(plqy)},
                               {"results_qfls", 1.12 + 0.01 * std::sin(x)}, {"results_peak", 1.55 + 0.004 * (x - 25)},
                               {"results_nid", 1.3}, {"laser_single", "0,25 cm²"}, {"laser_sweep", nullptr},
                               {"subcell_area_real", nullptr}});
        }
    return rows;
}

// Works on its own copy, so the JSON written beside the picture keeps the figure's original
// backgrounds.
Json white(Json fig) {
    fig["layout"]["paper_bgcolor"] = "#ffffff";
    fig["layout"]["plot_bgcolor"] = "#ffffff";
    return fig;
}

struct Png {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
};
// Both files are written before anything is checked, so a failing assertion still leaves the
// picture to look at. The JSON comes first and survives a renderer that throws.
Png save_and_decode(const std::string& name, const Json& fig) {
    std::ofstream(out_dir() / (name + ".json")) << fig.dump();
    const std::string png = renderer().render_png(white(fig), {1600, 980, 2.0});
    std::ofstream(out_dir() / (name + ".png"), std::ios::binary) << png;
    Png out;
    int comp = 0;
    // The final 3 forces RGB output even if the PNG has an alpha channel, so rgb has three bytes
    // per pixel.
    unsigned char* d = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()),
                                             &out.w, &out.h, &comp, 3);
    if (d) out.rgb.assign(d, d + std::size_t(out.w) * out.h * 3), stbi_image_free(d);
    return out;
}

// Share of pixels whose colour is strongly saturated (map colours, not the grey PL image or white paper).
double coloured_share(const Png& p) {
    std::size_t n = 0;
    for (std::size_t k = 0; k + 2 < p.rgb.size(); k += 3) {
        const int r = p.rgb[k], g = p.rgb[k + 1], b = p.rgb[k + 2];
        // Grey has a spread of 0, while (255, 200, 190) has 65 and counts.
        if (std::max({r, g, b}) - std::min({r, g, b}) > 60) ++n;
    }
    // A picture that failed to decode gives 0/0, which is not a number, so both EXPECT_GT and
    // EXPECT_LT fail on it.
    return double(n) / double(p.rgb.size() / 3);
}

// The two locate calls throw when something is missing. Under CI the recorded failure outweighs
// the caller's skip, so the test is reported as failed.
bool have_renderer() {
    try {
        render::locate_browser("");
        render::locate_plotly_bundle("", {});
        return true;
    } catch (const std::exception& e) {
        if (in_ci()) ADD_FAILURE() << "renderer unavailable under CI: " << e.what();
        else std::fprintf(stderr, "SKIPPED: no renderer here (%s)\n", e.what());
        return false;
    }
}

}  // namespace

TEST(DashboardMapPng, MetricMapsOverThePlImage) {
    if (!have_renderer()) GTEST_SKIP();
    const ImageGeometry g = make_image_geometry(pl_image_data_uri(), 14.5, 0, 0, 50, 50);

    ImageValueGraphConfig plqy{"results_plqy", "PLQY", g};
    const Png a = save_and_decode("plqy_inferno", build_image_value_graph(template_rows(), plqy));
    // 1600 x 980 at scale 2.
    ASSERT_EQ(a.w, 3200);
    ASSERT_EQ(a.h, 1960);
    EXPECT_GT(coloured_share(a), 0.05);

    ImageValueGraphConfig peak{"results_peak", "Peak", g};
    peak.colorscale = "Turbo";
    peak.reverse_colors = true;
    peak.opacity = 0.8;
    // The data runs from about 1.478 to 1.622, so the three leftmost columns fall below this lower
    // limit.
    peak.zmin_value = 1.5;
    const Png b = save_and_decode("peak_turbo_reversed", build_image_value_graph(template_rows(), peak));
    EXPECT_GT(coloured_share(b), 0.05);

    ImageValueGraphConfig gray{"results_qfls", "QFLS", g};
    gray.colorscale = "Gray";
    gray.show_centers = false;
    const Png c = save_and_decode("qfls_gray_no_centres", build_image_value_graph(template_rows(), gray));
    EXPECT_LT(coloured_share(c), 0.01);  // a grey map over a grey image: no colour anywhere

    const Png e = save_and_decode("message", empty_points_fig("No selected points (check spectra in tables)."));
    EXPECT_EQ(e.w, 3200);
}

TEST(DashboardMapPng, SpectraFigure) {
    if (!have_renderer()) GTEST_SKIP();
    Row rows = Row::array();
    for (int s = 0; s < 8; ++s) {
        // The wavelengths are stored as a bracketed list and the intensities as bare
        // comma-separated text, so both text forms are parsed.
        std::string wl = "[", sp;
        for (int k = 0; k < 300; ++k) {
            const double nm = 650 + k;
            wl += (k ? ", " : "") + std::to_string(nm);
            // Each curve is a bell that moves 4 nm and grows by 200 per spectrum: s = 7 peaks at
            // 808 nm with height 2400.
            sp += (k ? "," : "") + std::to_string(1000 * (1 + s * 0.2) * std::exp(-std::pow((nm - 780 - 4 * s) / 25, 2)));
        }
        rows.push_back(Row{{"spectrum_id", 50 + s}, {"point_id", s < 4 ? "p1" : "p2"}, {"measurement_no", s < 4 ? 3 : 4},
                           {"spectrum_index", s}, {"wavelength_nm", wl + "]"}, {"spectra", sp}});
    }
    Json fig = build_spectra_figure(rows, 100, std::string("p2"));
    set_spectra_log_y(fig, false);
    const Png p = save_and_decode("spectra_highlight_p2", fig);
    EXPECT_EQ(p.w, 3200);
}
