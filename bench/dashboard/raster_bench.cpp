// Metric-map rasterisation and whole map figure on 2 500-point templates, side by side with the NumPy
// reference (raster_numpy.py) on the same heat items in the same run.
//
//   bench_dashboard_raster                      Google Benchmark cases, then the comparison table
//   bench_dashboard_raster --no-numpy           without the reference
//   bench_dashboard_raster --no-table           Google Benchmark cases only
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/dashboard/raster_numpy.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/ui/dashboard/laser_spot.hpp"
#include "zorovuder/ui/dashboard/plot_builders.hpp"

using namespace zorovuder::ui::dashboard;

namespace {

// Times the metric-map rasteriser and the complete map figure on synthetic square grids, first as
// registered Google Benchmark cases and then in a printed table. Both start from make_rows, whose
// rows go straight to build_image_value_graph or through heat_items to rasterize_heat_items. The
// table also checks grid size, covered nodes and value sum against the reference script, so a
// speed ratio comes with evidence of equal output. It then weighs the figure's own text against
// plain number lists by time, size and compressed size. The registered cases hold pointers into
// kScenarios, which therefore has to stay alive and unchanged while they run.
struct Scenario {
    std::string name;
    double width_mm;     // square sample
    double margin_mm;
    const char* laser;   // laser_single text
};

// The first and last entries share the same 2 500 positions and differ only in laser area, so
// comparing them shows what a larger spot costs.
const std::vector<Scenario> kScenarios{
    {"wafer100_r2.081", 100, 8, "0.1 cm²"},
    {"module50_r0.399", 50, 4, "0.01 cm²"},
    {"wafer100_r5.027", 100, 8, "1.0 cm²"},
};

// The seed is fixed, so repeated calls for a scenario return identical rows and the separate cases
// measure the same input. Dividing by n - 1 puts the outer points exactly on the margins: a 100 mm
// sample with 8 mm margins has a pitch of 84 / 49 = 1.714 mm, running from 8 to 92 mm.
Row make_rows(const Scenario& s) {
    Row rows = Row::array();
    const int n = 50;
    const double pitch = (s.width_mm - 2 * s.margin_mm) / (n - 1);
    unsigned seed = 12345;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
            // Odd rows run backwards, a serpentine scan: j = 1, k = 0 gives i = 49, so the path
            // steps to the next row without changing x.
            const int i = (j % 2 == 0) ? k : n - 1 - k;
            // Three decimals make the spacing slightly uneven: on the 100 mm grid the x values 8,
            // 9.714 and 11.429 are 1.714 and 1.715 apart.
            const double x = std::round((s.margin_mm + i * pitch) * 1000) / 1000;
            const double y = std::round((s.margin_mm + j * pitch) * 1000) / 1000;
            // Unsigned overflow wraps by definition, which this linear congruential step relies
            // on.
            seed = seed * 1103515245u + 12345u;
            // The low eight bits are dropped because they repeat with short periods in such a
            // generator; the next sixteen are scaled to -0.5 to 0.5.
            const double noise = double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5;
            const double plqy = 5 + 3 * std::sin(x / 10) * std::cos(y / 13) + 0.2 * noise;
            rows.push_back(Row{{"point_id", std::to_string(100000 + j * n + k)},
                               {"measurement_no", j * n + k + 1},
                               {"x_coord", x},
                               {"y_coord", y},
                               {"results_plqy", plqy},
                               {"results_qfls", 1.1 + 0.01 * noise},
                               {"results_peak", 1.55 + 0.002 * noise},
                               {"results_nid", 1.3 + 0.05 * noise},
                               {"laser_single", s.laser},
                               {"laser_sweep", nullptr},
                               {"subcell_area_real", nullptr}});
        }
    return rows;
}

struct Items {
    std::vector<HeatItem> items;
    RasterExtent extent;
};
Items heat_items(const Row& rows) {
    Items out;
    for (const auto& r : rows) {
        const double x = r["x_coord"], y = r["y_coord"];
        // The optional is dereferenced directly, so a new scenario needs a laser text that yields
        // a radius.
        const double rad = *radius_mm_from_laser(r["laser_single"], r["laser_sweep"], r["subcell_area_real"]);
        out.items.push_back({x, y, rad, r["results_plqy"].get<double>()});
        out.extent.add(x, y, rad);
    }
    return out;
}

// The value field is the one heat_items reads, so the figure and the bare raster work on the same
// quantity.
ImageValueGraphConfig config_for(const Scenario& s) {
    ImageValueGraphConfig c{"results_plqy", "PLQY",
                            make_image_geometry("/image/m1", 14.5, 0, 0, s.width_mm, s.width_mm)};
    return c;
}

// Rows and spots are prepared before the loop, which leaves only the rasterisation in the measured
// time.
void BM_Rasterize(benchmark::State& st, const Scenario* s) {
    const Items it = heat_items(make_rows(*s));
    std::size_t nodes = 0;
    for (auto _ : st) {
        Raster r = rasterize_heat_items(it.items, it.extent);
        nodes = r.values.size();
        benchmark::DoNotOptimize(r.values.data());
    }
    st.counters["nodes"] = double(nodes);
}

// Building the figure and writing its text are both timed; row generation is not.
void BM_MapFigure(benchmark::State& st, const Scenario* s) {
    const Row rows = make_rows(*s);
    const auto cfg = config_for(*s);
    std::size_t bytes = 0;
    for (auto _ : st) {
        const Json fig = build_image_value_graph(rows, cfg);
        const std::string body = fig.dump();
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    st.counters["payload_bytes"] = double(bytes);
}

// Takes the minimum because interruptions can only lengthen a run. With repeat at 0 the start
// value 1e300 would come back.
double best_ms(int repeat, const std::function<void()>& f) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

std::size_t gz_size(const std::string& s) {
    // compressBound gives the worst-case length, so the buffer suffices even for incompressible
    // text. n enters compress2 as capacity and leaves as the compressed length.
    uLongf n = compressBound(uLong(s.size()));
    std::vector<Bytef> buf(n);
    if (compress2(buf.data(), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 6) != Z_OK) return 0;
    return n;
}

// The same figure with the raster and coordinates as plain JSON number lists (NaN → null).
std::string list_figure_dump(const Row& rows, const ImageValueGraphConfig& cfg, const Raster& raster) {
    // Starting from the real figure keeps everything but z, x and y identical, so size differences
    // come from the number encoding alone. The raster must stem from the same rows.
    Json fig = build_image_value_graph(rows, cfg);
    for (auto& t : fig["data"]) {
        if (t["type"] == "heatmap") {
            Json z = Json::array();
            for (std::size_t j = 0; j < raster.ny; ++j) {
                Json row = Json::array();
                for (std::size_t i = 0; i < raster.nx; ++i) {
                    // Values lie row by row: with nx = 300, node i = 2 of row j = 1 is at index
                    // 302.
                    const float v = raster.values[j * raster.nx + i];
                    row.push_back(std::isfinite(v) ? Json(double(v)) : Json(nullptr));
                }
                z.push_back(std::move(row));
            }
            t["z"] = std::move(z);
            t["x"] = std::vector<double>(raster.xs.begin(), raster.xs.end());
            t["y"] = std::vector<double>(raster.ys.begin(), raster.ys.end());
        }
    }
    return fig.dump();
}

void comparison_table(bool with_numpy) {
    std::printf("\n%-18s %9s %8s %9s %8s %8s %6s %9s %9s %10s %10s %9s %9s\n", "scenario", "nodes", "cpp_ms",
                "numpy_ms", "ratio", "same", "build", "build+dump", "lists+dump", "typed_B", "lists_B", "typed_gz",
                "lists_gz");
    for (const auto& s : kScenarios) {
        const Row rows = make_rows(s);
        const Items it = heat_items(rows);
        const auto cfg = config_for(s);
        Raster raster;
        // The raster of the last run is kept for the list figure and the checks below.
        const double cpp = best_ms(15, [&] { raster = rasterize_heat_items(it.items, it.extent); });
        const double build_only_ms = best_ms(7, [&] { benchmark::DoNotOptimize(build_image_value_graph(rows, cfg)); });
        std::string typed;
        const double fig_ms = best_ms(7, [&] { typed = build_image_value_graph(rows, cfg).dump(); });
        std::string lists;
        // This time includes a full figure build as well as the list conversion, so its
        // counterpart is fig_ms, not build_only_ms.
        const double lists_ms = best_ms(3, [&] { lists = list_figure_dump(rows, cfg, raster); });
        std::size_t covered = 0;
        double sum = 0;
        for (float v : raster.values)
            if (std::isfinite(v)) ++covered, sum += double(v);
        // Stays NaN when the reference is off or fails, so the ratio prints as NaN too and the row
        // still appears.
        double np_ms = NAN;
        std::string same = "-";
        if (with_numpy) {
            const std::string out = run_raster_numpy(it.items, 5, "halvex_raster_items_");
            // With exceptions disabled, error text from the script parses to a discarded value,
            // which is not an object and ends in the else branch.
            const Json res = Json::parse(out, nullptr, false);
            if (res.is_object()) {
                np_ms = res["best_ms"];
                // Grid size and coverage must match exactly; the sum may differ by rounding, for
                // example by 0.0001 on a sum of 100 000.
                const bool eq = res["nx"] == raster.nx && res["ny"] == raster.ny && res["covered"] == covered &&
                                std::fabs(res["sum"].get<double>() - sum) <= 1e-9 * std::fabs(sum);
                same = eq ? "yes" : "NO";
            } else {
                std::fprintf(stderr, "numpy reference failed: %s\n", out.c_str());
            }
        }
        std::printf("%-18s %9zu %8.2f %9.1f %8.1f %8s %6.1f %9.1f %9.1f %10zu %10zu %9zu %9zu\n", s.name.c_str(),
                    raster.values.size(), cpp, np_ms, np_ms / cpp, same.c_str(), build_only_ms, fig_ms, lists_ms,
                    typed.size(), lists.size(), gz_size(typed), gz_size(lists));
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool with_numpy = true, with_table = true;
    std::vector<char*> args;
    // Starts at 0 to keep the program name, which Initialize expects first, and withholds this
    // program's own flags from the library.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-numpy") == 0) with_numpy = false;
        else if (std::strcmp(argv[i], "--no-table") == 0) with_table = false;
        else args.push_back(argv[i]);
    }
    zorovuder::core::utils::set_root_level(spdlog::level::err);
    for (const auto& s : kScenarios) {
        benchmark::RegisterBenchmark(("rasterize/" + s.name).c_str(), BM_Rasterize, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("map_figure/" + s.name).c_str(), BM_MapFigure, &s)->Unit(benchmark::kMillisecond);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (with_table) comparison_table(with_numpy);
    return 0;
}
