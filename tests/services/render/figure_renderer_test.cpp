// Real renders in Debian's headless Chromium with the Plotly.js bundle the UI serves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "render_test_support.hpp"
#include "webui/typed_array.hpp"

using namespace zorovuder::services::render;
using nlohmann::json;
using halvex::testing::decode_png;
using halvex::testing::save_output;

namespace {

// Built on first use and then shared by the tests that need no special settings, so they reuse one
// renderer with at most two pages. Tests that kill the browser or block a page create their own
// instead.
FigureRenderer& renderer() {
    static FigureRenderer r([] {
        RendererSettings s;
        s.max_pages = 2;
        return s;
    }());
    return r;
}

// This is a macro because GTEST_SKIP returns from the function it stands in, which has to be the
// test body. The do/while makes it behave as a single statement.
#define REQUIRE_RENDERER()                                   \
    do {                                                     \
        if (!halvex::testing::require_renderer()) GTEST_SKIP(); \
    } while (0)

// The paper colour is always overwritten, but a plot colour set by the caller is kept.
json white(json layout) {
    layout["paper_bgcolor"] = "#ffffff";
    if (!layout.contains("plot_bgcolor")) layout["plot_bgcolor"] = "#ffffff";
    return layout;
}

json scatter_figure() {
    std::vector<double> x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(i * 0.05);
        y.push_back(std::sin(i * 0.05) * 3 + 1);
    }
    return {{"data", json::array({json{{"type", "scatter"}, {"mode", "lines+markers"}, {"x", webui::typed_array(x)},
                                       {"y", webui::typed_array(y)}, {"name", "PL signal"}}})},
            {"layout", white({{"title", {{"text", "Scatter"}}}, {"xaxis", {{"title", {{"text", "Energy (eV)"}}}}}})}};
}

// A 40 x 30 map with a NaN hole in the middle, over a layout image.
json heatmap_figure(const std::string& background_png) {
    const int rows = 30, cols = 40;
    std::vector<double> z(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Rows 10 to 19 and columns 15 to 24, which is 100 of the 1200 cells.
            bool hole = r >= 10 && r < 20 && c >= 15 && c < 25;
            // Values are stored row by row: row 10, column 15 is at index 415.
            z[r * cols + c] = hole ? std::numeric_limits<double>::quiet_NaN() : std::sin(r * 0.2) + std::cos(c * 0.15);
        }
    // Placed in data coordinates from the top left corner (0, 30) and stretched over 40 x 30, the
    // image fills the plot area beneath the heatmap.
    json image = {{"source", "data:image/png;base64," + base64_encode(background_png)},
                  {"xref", "x"}, {"yref", "y"}, {"x", 0}, {"y", rows}, {"sizex", cols}, {"sizey", rows},
                  {"sizing", "stretch"}, {"layer", "below"}, {"opacity", 1}};
    // This second image has a remote source, which is removed before rendering; the figure has to
    // render all the same.
    json blocked = {{"source", "http://127.0.0.1:9/never.png"}, {"xref", "paper"}, {"yref", "paper"},
                    {"x", 0}, {"y", 1}, {"sizex", 1}, {"sizey", 1}};
    return {{"data", json::array({json{{"type", "heatmap"}, {"z", webui::typed_matrix(z, rows, cols)},
                                       {"colorscale", "Viridis"}, {"opacity", 0.8}}})},
            {"layout", white({{"title", {{"text", "PLQY map"}}}, {"images", json::array({image, blocked})},
                              {"xaxis", {{"range", {0, cols}}}}, {"yaxis", {{"range", {0, rows}}}}})}};
}

json box_figure() {
    json data = json::array();
    for (int g = 0; g < 4; ++g) {
        std::vector<double> v;
        // A fixed formula instead of random numbers gives the same points on each run.
        for (int i = 0; i < 60; ++i) v.push_back(g + std::sin(i * 1.7 + g) * (1 + g * 0.3));
        data.push_back({{"type", "box"}, {"y", v}, {"name", "Sample " + std::to_string(g + 1)}, {"boxpoints", "all"}});
    }
    return {{"data", data}, {"layout", white({{"title", {{"text", "PLQY by sample"}}}})}};
}

json scatter3d_figure() {
    std::vector<double> x, y, z;
    for (int i = 0; i < 400; ++i) {
        double t = i * 0.08;
        x.push_back(std::cos(t) * t);
        y.push_back(std::sin(t) * t);
        z.push_back(t);
    }
    return {{"data", json::array({json{{"type", "scatter3d"}, {"mode", "markers"}, {"x", x}, {"y", y}, {"z", z},
                                       {"marker", {{"size", 3}, {"color", z}, {"colorscale", "Portland"}}}}})},
            {"layout", white({{"title", {{"text", "3D"}}},
                              {"scene", {{"camera", {{"eye", {{"x", 0.2}, {"y", 2.2}, {"z", 0.4}}}}}}}})}};
}

void expect_image(const std::string& png, int w, int h, const char* name, double min_share = 0.01) {
    // Saved before the checks, so the picture is there to look at when one fails. The ASSERT below
    // leaves only this helper, not the test that called it.
    save_output(name, png);
    auto d = decode_png(png);
    ASSERT_TRUE(d) << name << ": not a decodable PNG";
    EXPECT_EQ(d->width, w) << name;
    EXPECT_EQ(d->height, h) << name;
    EXPECT_GT(d->non_background_share(), min_share) << name << " looks blank";
}

}  // namespace

TEST(FigureRenderer, RendersScatterAtLayoutSizeTimesScale) {
    REQUIRE_RENDERER();
    std::string png = renderer().render_png(scatter_figure(), {1600, 980, 2});
    expect_image(png, 3200, 1960, "scatter.png");
    auto d = decode_png(png);
    auto corner = d->at(3, 3);
    EXPECT_EQ(corner[0], 255);  // white paper
    EXPECT_EQ(corner[3], 255);
}

TEST(FigureRenderer, RendersHeatmapWithNanGapAndInlineLayoutImage) {
    REQUIRE_RENDERER();
    // The background image is itself a render: a red square, so that it shows through the hole.
    json red = {{"data", json::array()},
                {"layout", {{"paper_bgcolor", "#ff0000"}, {"plot_bgcolor", "#ff0000"},
                            {"xaxis", {{"visible", false}}}, {"yaxis", {{"visible", false}}}}}};
    std::string background = renderer().render_png(red, {64, 48, 1});
    std::string png = renderer().render_png(heatmap_figure(background), {1400, 800, 2});
    expect_image(png, 2800, 1600, "heatmap.png", 0.2);
    // Inside the NaN hole the layout image (pure red) is visible.
    auto d = decode_png(png);
    // Sampling each eighth pixel both ways gives 350 x 200 = 70,000 samples. The hole is a twelfth
    // of the plot area, so 200 red ones is a low bar even after the margins. Elsewhere the heatmap
    // at opacity 0.8 mixes its own colours in and fails the red test.
    int reds = 0;
    for (int y = 0; y < d->height; y += 8)
        for (int x = 0; x < d->width; x += 8) {
            auto p = d->at(x, y);
            if (p[0] > 240 && p[1] < 20 && p[2] < 20) ++reds;
        }
    EXPECT_GT(reds, 200) << "the layout image does not show through the NaN gap";
}

TEST(FigureRenderer, RendersBoxPlot) {
    REQUIRE_RENDERER();
    expect_image(renderer().render_png(box_figure(), {1920, 1080, 2}), 3840, 2160, "box.png");
}

TEST(FigureRenderer, RendersScatter3dWithItsCamera) {
    REQUIRE_RENDERER();
    json fig = scatter3d_figure();
    std::string a = renderer().render_png(fig, {1600, 980, 2});
    expect_image(a, 3200, 1960, "scatter3d.png");
    // Only the camera position changes between the two renders, so different PNG bytes mean that
    // it reaches the drawn scene.
    fig["layout"]["scene"]["camera"]["eye"] = {{"x", 2.0}, {"y", 0.1}, {"z", 1.8}};
    std::string b = renderer().render_png(fig, {1600, 980, 2});
    expect_image(b, 3200, 1960, "scatter3d-camera2.png");
    EXPECT_NE(a, b) << "the camera did not change the picture";
}

TEST(FigureRenderer, PassesPlotlysOwnErrorText) {
    REQUIRE_RENDERER();
    // Four Base64 characters stand for three bytes, which cannot fill 8-byte floats. The text
    // checked below is the browser's own message, so it has to come through RenderError intact.
    json fig = {{"data", json::array({json{{"type", "scatter"}, {"x", {{"dtype", "f8"}, {"bdata", "@@@@"}}}}})}};
    try {
        renderer().render_png(fig, {400, 300, 1});
        FAIL() << "an undecodable typed array rendered";
    } catch (const RenderError& e) {
        EXPECT_NE(std::string(e.what()).find("byte length of Float64Array"), std::string::npos) << e.what();
    }
    // The page survives the error.
    EXPECT_NO_THROW(renderer().render_png(scatter_figure(), {400, 300, 1}));
}

TEST(FigureRenderer, RejectsOverLimitFiguresWithAClearMessage) {
    REQUIRE_RENDERER();
    // Uses the renderer's default limits: 100000 bins against at most 500. Callers see the refusal
    // as a RenderError, like other render failures.
    json fig = {{"data", json::array({json{{"type", "histogram"}, {"x", {1, 2, 3}}, {"nbinsx", 100000}}})}};
    try {
        renderer().render_png(fig, {400, 300, 1});
        FAIL();
    } catch (const RenderError& e) {
        EXPECT_NE(std::string(e.what()).find("at most 500"), std::string::npos) << e.what();
    }
}

TEST(FigureRenderer, ManyConcurrentRendersShareTheBoundedPool) {
    REQUIRE_RENDERER();
    std::vector<std::future<std::string>> futures;
    // launch::async gives each render its own thread, so eight requests compete for two pages and
    // some have to wait. An exception in a thread is thrown again by get() below.
    for (int i = 0; i < 8; ++i)
        futures.push_back(std::async(std::launch::async, [i] {
            json fig = i % 2 ? box_figure() : scatter_figure();
            return renderer().render_png(fig, {800, 500, 1});
        }));
    for (auto& f : futures) {
        std::string png = f.get();
        auto d = decode_png(png);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, 800);
    }
    EXPECT_LE(renderer().stats().pages, 2);
}

// A listener on loopback that records whether anything connected to it.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port stays 0 and the system picks a free one; getsockname reads it back
        // below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // A listening socket becomes readable when a connection is waiting. Nothing here accepts, so a
    // connection made before this call still shows up.
    bool connected_within(int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
};

TEST(FigureRenderer, PageHasNoNetworkOrFileAccess) {
    REQUIRE_RENDERER();
    Listener l;
    const std::string url = "http://127.0.0.1:" + std::to_string(l.port) + "/x";
    // Both outcomes become a string, so a refused request comes back as a value and not as a
    // script error.
    json r = renderer().evaluate_for_testing(
        "fetch('" + url + "').then(() => 'loaded', e => 'blocked: ' + e.message)");
    ASSERT_TRUE(r.is_string());
    EXPECT_TRUE(r.get<std::string>().starts_with("blocked")) << r;
    // An image element loads by another route than fetch, so it is tried separately.
    r = renderer().evaluate_for_testing(
        "new Promise(res => { const i = new Image(); i.onload = () => res('loaded'); i.onerror = () => res('blocked');"
        " i.src = '" + url + ".png'; })");
    EXPECT_EQ(r, "blocked");
    r = renderer().evaluate_for_testing("fetch('file:///etc/hostname').then(r => r.text(), e => 'blocked')");
    EXPECT_EQ(r, "blocked");
    r = renderer().evaluate_for_testing("fetch('http://example.org/').then(() => 'loaded', e => 'blocked')");
    EXPECT_EQ(r, "blocked");
    // A request can also fail after connecting, for example on a cross-origin check, so the word
    // "blocked" alone does not prove that nothing was sent.
    EXPECT_FALSE(l.connected_within(300)) << "the page reached a loopback server";

    // Through the render path: the image source is removed, nothing is fetched, the render succeeds.
    json fig = scatter_figure();
    fig["layout"]["images"] = json::array({json{{"source", url + ".png"}, {"xref", "paper"}, {"yref", "paper"},
                                                {"x", 0}, {"y", 1}, {"sizex", 1}, {"sizey", 1}}});
    EXPECT_NO_THROW(renderer().render_png(fig, {400, 300, 1}));
    EXPECT_FALSE(l.connected_within(300));
}

TEST(FigureRenderer, RestartsTheBrowserAfterItDies) {
    REQUIRE_RENDERER();
    // A renderer of its own, so killing the browser does not disturb the shared one.
    FigureRenderer own;
    own.render_png(scatter_figure(), {300, 200, 1});
    auto before = own.stats();
    // This has to stop the test: kill with process id 0 would signal the test's own process group.
    ASSERT_GT(before.browser_pid, 0);
    ::kill(static_cast<pid_t>(before.browser_pid), SIGKILL);
    // Waits up to 2 seconds for the renderer to notice the death, which it shows by reporting
    // process id 0.
    for (int i = 0; i < 100 && own.stats().browser_pid != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string png = own.render_png(scatter_figure(), {300, 200, 1});
    EXPECT_EQ(decode_png(png)->width, 300);
    EXPECT_EQ(own.stats().browser_starts, before.browser_starts + 1);
    EXPECT_NE(own.stats().browser_pid, before.browser_pid);
}

TEST(FigureRenderer, TimesOutAStuckPageAndRecovers) {
    REQUIRE_RENDERER();
    RendererSettings s;
    // With a single page, the render after the timeout can succeed only if the stuck page was
    // freed or replaced.
    s.max_pages = 1;
    s.render_timeout = std::chrono::milliseconds(4000);
    FigureRenderer own(s);
    try {
        own.evaluate_for_testing("for (;;) {}");
        FAIL();
    } catch (const RenderError& e) {
        EXPECT_STREQ(e.what(), "Rendering timed out after 4 s.");
    }
    std::string png = own.render_png(scatter_figure(), {300, 200, 1});
    EXPECT_EQ(decode_png(png)->width, 300);
}

TEST(FigureRenderer, MissingBrowserGivesAClearErrorAndNothingElseBreaks) {
    // No installed browser is needed here, so this test does not skip. Creating a renderer with a
    // bad path works; the error comes with the first render.
    RendererSettings s;
    s.browser_path = "/nonexistent/chromium";
    FigureRenderer own(s);
    try {
        own.render_png(scatter_figure(), {300, 200, 1});
        FAIL();
    } catch (const RenderError& e) {
        EXPECT_STREQ(e.what(), "The browser set for image rendering (/nonexistent/chromium) is not an executable file.");
    }
    // Searching PATH finds nothing in an empty folder.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Both variables belong to the whole process and are put back below. The values are copied
    // because setenv and unsetenv may invalidate the pointer that getenv returned.
    std::string old_browser = std::getenv("HALVEX_BROWSER") ? std::getenv("HALVEX_BROWSER") : "";
    ::unsetenv("HALVEX_BROWSER");
    ::setenv("PATH", "/nonexistent", 1);
    try {
        locate_browser("");
        FAIL();
    } catch (const RenderError& e) {
        EXPECT_NE(std::string(e.what()).find("No Chromium browser was found"), std::string::npos);
    }
    ::setenv("PATH", old_path.c_str(), 1);
    if (!old_browser.empty()) ::setenv("HALVEX_BROWSER", old_browser.c_str(), 1);
}
