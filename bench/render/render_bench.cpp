// Figure → PNG latency in the long-lived headless browser, at the sizes the pages save at.
// Warm: median of 20 renders per figure kind on a started renderer. Cold: a new browser per render.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <vector>

#include "webui/typed_array.hpp"
#include "zorovuder/services/render/figure_renderer.hpp"
#include "zorovuder/ui/shared_components/report_png.hpp"

using namespace zorovuder::services::render;
using namespace zorovuder::ui::shared_components;
using nlohmann::json;

namespace {

// The local static is built on the first call and then shared by the warm benchmarks, so the
// renderer is set up once and not per benchmark or repetition.
FigureRenderer& warm() {
    static FigureRenderer r;
    return r;
}

// Five spectra of 1024 points each, as the dashboard's spectra plots draw them.
json spectra(const char* type) {
    // The type argument is the only difference between callers, so "scatter" and "scattergl" are
    // compared on identical data.
    json data = json::array();
    for (int s = 0; s < 5; ++s) {
        std::vector<double> x(1024), y(1024);
        for (int i = 0; i < 1024; ++i) {
            x[i] = 1.2 + i * 0.0005;
            // A Gaussian peak with a 5 % ripple on top. The centre moves by 0.01 per spectrum,
            // from 1.45 to 1.49, which stays inside the x range of 1.2 to about 1.71.
            y[i] = std::exp(-std::pow((x[i] - 1.45 - s * 0.01) / 0.04, 2)) * (1 + 0.05 * std::sin(i * 0.3));
        }
        data.push_back({{"type", type}, {"mode", "lines"}, {"x", webui::typed_array(x)}, {"y", webui::typed_array(y)},
                        {"name", "spectrum " + std::to_string(s)}});
    }
    return {{"data", data}, {"layout", {{"title", {{"text", "Single spectra"}}}, {"xaxis", {{"title", {{"text", "Energy (eV)"}}}}}}}};
}

// A 300 x 300 metric map with NaN gaps over an inline 1024 x 1024 PL image.
json metric_map(const std::string& background_png) {
    const int n = 300;
    std::vector<double> z(n * n);
    // Integer division cuts the map into blocks of 20 x 20 cells, and blocks whose indices add up
    // to a multiple of 7 become gaps. For r = 20, c = 120 the sum is 1 + 6 = 7, so that cell is
    // NaN; for r = 20, c = 100 it is 6 and the cell gets a value.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            z[r * n + c] = ((r / 20 + c / 20) % 7 == 0) ? std::numeric_limits<double>::quiet_NaN()
                                                         : std::sin(r * 0.05) * std::cos(c * 0.04);
    // The image is placed in axis units: its top edge sits at y = n, because Plotly anchors images
    // at the top left by default. It is stretched over n x n units and drawn below the trace, so
    // it shows through the NaN gaps.
    json image = {{"source", "data:image/png;base64," + base64_encode(background_png)}, {"xref", "x"}, {"yref", "y"},
                  {"x", 0}, {"y", n}, {"sizex", n}, {"sizey", n}, {"sizing", "stretch"}, {"layer", "below"}};
    return {{"data", json::array({json{{"type", "heatmap"}, {"z", webui::typed_matrix(z, n, n)}, {"colorscale", "Viridis"}}})},
            {"layout", {{"images", json::array({image})}, {"title", {{"text", "PLQY map"}}}}}};
}

json box_plot() {
    json data = json::array();
    for (int g = 0; g < 12; ++g) {
        std::vector<double> v(400);
        // Each group spreads by at most 0.05 around g * 0.1, so group 1 lies between 0.05 and 0.15
        // and just touches its neighbours. The values are computed, not random, and repeat on
        // every run.
        for (int i = 0; i < 400; ++i) v[i] = g * 0.1 + std::sin(i * 1.3 + g) * 0.05;
        data.push_back({{"type", "box"}, {"y", webui::typed_array(v)}, {"name", "S-" + std::to_string(g)}, {"boxpoints", "all"}});
    }
    return {{"data", data}, {"layout", {{"title", {{"text", "PLQY by sample"}}}}}};
}

json histogram() {
    std::vector<double> v(20000);
    // Subtracting the floor keeps the fractional part, which lies between 0 and 1 for negative
    // products too: -0.25 - (-1) = 0.75. This scatters the values without a random generator, so
    // each run bins the same data.
    for (int i = 0; i < 20000; ++i) v[i] = std::sin(i * 12.9898) * 43758.5453 - std::floor(std::sin(i * 12.9898) * 43758.5453);
    return {{"data", json::array({json{{"type", "histogram"}, {"x", webui::typed_array(v)}, {"nbinsx", 30}}})},
            {"layout", {{"title", {{"text", "PLQY histogram"}}}}}};
}

json scatter3d() {
    std::vector<double> x(5000), y(5000), z(5000);
    // A spiral whose radius and height both equal t, which runs from 0 to 49.99, so the points lie
    // on a cone.
    for (int i = 0; i < 5000; ++i) {
        double t = i * 0.01;
        x[i] = std::cos(t * 3) * t;
        y[i] = std::sin(t * 3) * t;
        z[i] = t;
    }
    return {{"data", json::array({json{{"type", "scatter3d"}, {"mode", "markers"}, {"x", webui::typed_array(x)},
                                       {"y", webui::typed_array(y)}, {"z", webui::typed_array(z)}, {"marker", {{"size", 2}}}}})},
            {"layout", {{"scene", {{"camera", {{"eye", {{"x", 1.6}, {"y", 1.2}, {"z", 0.9}}}}}}}}}};
}

// The figure is built by the caller and its background set here before the loop, so neither counts
// towards the measured time.
void render_kind(benchmark::State& state, const json& fig, RenderSize size) {
    json white = with_white_background(fig);
    warm().render_png(white, size);  // page warm
    std::size_t bytes = 0;
    // Only this loop is timed. The size of the last PNG is kept for the counter below.
    for (auto _ : state) bytes = warm().render_png(white, size).size();
    state.counters["png_kB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_Warm_Scatter2D(benchmark::State& s) { render_kind(s, spectra("scatter"), DASHBOARD_PNG_SIZE); }
void BM_Warm_Heatmap_NaN_LayoutImage(benchmark::State& s) {
    // The benchmark function runs again for each repetition; the static makes the background
    // render happen only once.
    static const std::string bg = [] {
        // The rows of z start with numbers, so nlohmann::json keeps them as nested arrays, while
        // pairs starting with a string become object members. With no margins and hidden axes the
        // gradient fills the whole picture.
        json gradient = {{"data", json::array({json{{"type", "heatmap"}, {"z", {{0, 1}, {1, 0}}}, {"showscale", false}}})},
                         {"layout", {{"margin", {{"l", 0}, {"r", 0}, {"t", 0}, {"b", 0}}}, {"xaxis", {{"visible", false}}}, {"yaxis", {{"visible", false}}}}}};
        return warm().render_png(gradient, {1024, 1024, 1});
    }();
    render_kind(s, metric_map(bg), DASHBOARD_PNG_SIZE);
}
void BM_Warm_Box(benchmark::State& s) { render_kind(s, box_plot(), ANALYTICS_PNG_SIZE); }
void BM_Warm_Histogram(benchmark::State& s) { render_kind(s, histogram(), ANALYTICS_PNG_SIZE); }
void BM_Warm_ScatterGL(benchmark::State& s) { render_kind(s, spectra("scattergl"), DASHBOARD_PNG_SIZE); }
void BM_Warm_Scatter3D(benchmark::State& s) { render_kind(s, scatter3d(), DASHBOARD_PNG_SIZE); }

// Browser start, first page (Plotly loaded) and the first render.
void BM_Cold_StartAndRender(benchmark::State& state) {
    json fig = with_white_background(spectra("scatter"));
    for (auto _ : state) {
        // Construction and first render are both inside the timed part, so the startup cost is
        // counted whichever of the two carries it.
        FigureRenderer fresh;
        benchmark::DoNotOptimize(fresh.render_png(fig, DASHBOARD_PNG_SIZE));
        state.PauseTiming();
        // The shutdown is called by hand while the clock is stopped, because the destructor only
        // runs after ResumeTiming and its work would be timed.
        fresh.shutdown();
        state.ResumeTiming();
    }
}

// One iteration per repetition makes each of the 20 samples a single render, so the median and
// minimum are taken over renders and not over averages. Real time is used because the browser does
// its work outside this process, where CPU time would miss it.
#define WARM(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(20) \
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }) \
    ->ReportAggregatesOnly(true)
WARM(BM_Warm_Scatter2D);
WARM(BM_Warm_Heatmap_NaN_LayoutImage);
WARM(BM_Warm_Box);
WARM(BM_Warm_Histogram);
WARM(BM_Warm_ScatterGL);
WARM(BM_Warm_Scatter3D);
// Five repetitions instead of 20, since each one starts a browser of its own.
BENCHMARK(BM_Cold_StartAndRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
