#pragma once
// Server-side rendering of Plotly figure JSON to PNG in a long-lived headless Chromium.
//
// One browser process is started on first use and restarted when it dies. It is driven over the
// DevTools protocol through --remote-debugging-pipe; a small pool of warm pages, each holding the
// Plotly.js bundle the UI serves, bounds how many renders run at once. Pages have no network or
// file access, and every figure passes through the figure guard (figure_guard.hpp) first.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorovuder/services/render/figure_guard.hpp"

namespace zorovuder::services::render {

// Every rendering failure; what() is the text a user sees after "Save failed: ".
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings key in the internal store for an explicit browser binary (empty: search PATH).
inline constexpr std::string_view BROWSER_PATH_SETTING_KEY = "render_browser_path";

struct RendererSettings {
    // Browser binary; empty: $HALVEX_BROWSER, then chromium / chromium-browser / google-chrome on PATH.
    std::string browser_path;
    // Plotly.js bundle; empty: $HALVEX_PLOTLY_JS, then assets/build/plotly*.js or
    // web/node_modules/plotly.js-dist-min/plotly.min.js under the search roots.
    std::string plotly_path;
    // Extra folders searched for the bundle, before the defaults ($HALVEX_SOURCE_DIR, the program's
    // folder and its parents, the working directory).
    std::vector<std::filesystem::path> asset_roots;
    // Pages rendering at once; 0 picks a small number from the core count.
    int max_pages = 0;
    // Whole render (waiting for a page included), and browser start-up.
    std::chrono::milliseconds render_timeout{30000};
    std::chrono::milliseconds startup_timeout{20000};
    FigureLimits limits{};
};

struct RenderSize {
    int width = 1400;   // layout pixels
    int height = 800;   // layout pixels
    double scale = 2.0; // image pixels per layout pixel
};

struct RendererStats {
    std::uint64_t browser_starts = 0;
    std::uint64_t renders = 0;
    std::uint64_t failures = 0;
    int pages = 0;
    long browser_pid = 0;  // 0 when no browser runs
};

// Finds the browser binary: the explicit path when given (it must be executable), else
// $HALVEX_BROWSER, else PATH. Throws RenderError with a clear message when none is found.
std::filesystem::path locate_browser(const std::string& explicit_path);

// Finds the Plotly.js bundle (see RendererSettings::plotly_path). Throws RenderError when none is found.
std::filesystem::path locate_plotly_bundle(const std::string& explicit_path,
                                           const std::vector<std::filesystem::path>& extra_roots);

class FigureRenderer {
public:
    explicit FigureRenderer(RendererSettings settings = {});
    ~FigureRenderer();
    FigureRenderer(const FigureRenderer&) = delete;
    FigureRenderer& operator=(const FigureRenderer&) = delete;

    // PNG bytes of the figure at size.width*scale x size.height*scale pixels. Throws RenderError with
    // the browser's or Plotly's own message on failure. Safe to call from many threads.
    std::string render_png(const nlohmann::json& figure, const RenderSize& size);

    // Starts the browser and one page now instead of on the first render.
    void warm_up();
    // Stops the browser; the next render starts a new one.
    void shutdown();
    // New settings take effect at the next browser start.
    void set_settings(RendererSettings settings);
    RendererStats stats() const;

    // Evaluates a script in a pooled page and returns its JSON value. Only for tests of the page's
    // isolation; product code renders through render_png.
    nlohmann::json evaluate_for_testing(const std::string& expression);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide renderer, configured from the environment until set_settings is called.
FigureRenderer& shared_renderer();

}  // namespace zorovuder::services::render
