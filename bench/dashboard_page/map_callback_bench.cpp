// The dashboard's whole callbacks on the medium demo lab database: the PLQY map of a 2 500-point
// template with every point selected (selection counts, image geometry, metric rows, raster, figure,
// response text), its parts, the image graph, the spectra plots and a tree page; and the NumPy
// rasterisation reference (bench/dashboard/raster_numpy.py) on the same rows in the same run.
//
//   bench_dashboard_map_callback [--db FILE.db] [--no-numpy]
// Without --db the medium demo lab (seed 1) is written to a temporary folder first (about 15 s).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/dashboard/raster_numpy.hpp"
#include "tools/demo_lab/generator.hpp"
#include "tools/demo_lab/writer.hpp"
#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/ui/dashboard/laser_spot.hpp"
#include "zorovuder/ui/dashboard/plot_builders.hpp"
#include "zorovuder/ui/dashboard/plot_data.hpp"
#include "zorovuder/ui/dashboard/plot_panel.hpp"
#include "zorovuder/ui/dashboard/tree_panel.hpp"

namespace db = zorovuder::services::db_service;
namespace dl = tools::demo_lab;
using namespace zorovuder::ui::dashboard;
using Json = nlohmann::json;

namespace {

// Times whole dashboard callbacks against one lab database, then the separate parts of the map
// callback, printing the best and median of repeated runs. The environment variables for the
// database, images and application data are set before the first query. One query then picks a
// template with exactly 2 500 points, whose ids fill the selection store for the map, image and
// spectra calls. In the second half, steps use what earlier ones leave behind: the geometry feeds
// the figure configuration, and the metric rows feed both the figure and the spots to rasterise.
// The same spots finally go to the NumPy script for comparison.
struct Stat {
    double best = 0, median = 0;
};
// n must be at least 1, since an empty list has no front element. After sorting, nine runs give
// index 0 as the best and index 4, the fifth, as the median; an even n takes the upper of the two
// middle runs.
Stat measure(int n, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        const auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2]};
}
void line(const char* what, Stat s) { std::printf("  %-46s best %8.1f ms   median %8.1f ms\n", what, s.best, s.median); }

}  // namespace

int main(int argc, char** argv) {
    std::string db_file;
    bool numpy = true;
    for (int i = 1; i < argc; ++i) {
        // A trailing --db without a value fails the bounds test, so db_file stays empty and a demo
        // lab is generated.
        if (!std::strcmp(argv[i], "--db") && i + 1 < argc) db_file = argv[++i];
        else if (!std::strcmp(argv[i], "--no-numpy")) numpy = false;
    }
    // Stays empty when --db names a database. The cleanup at the end tests this, so a database
    // supplied by the user is not removed.
    std::filesystem::path tmp;
    if (db_file.empty()) {
        tmp = std::filesystem::temp_directory_path() / ("halvex_bench_medium_" + std::to_string(::getpid()));
        std::filesystem::create_directories(tmp);
        db_file = (tmp / "lab.db").string();
        dl::GeneratorOptions gen;
        gen.size = dl::DemoSize::medium;
        // Size and seed are both fixed so that separate runs generate their lab from the same
        // settings.
        gen.seed = 1;
        gen.image_dir = tmp / "images";
        const auto a = std::chrono::steady_clock::now();
        // The writer lives only inside this block: it has committed and been destroyed before the
        // first query opens the file.
        dl::LabDbWriter w(dl::target_for_sqlite_file(db_file), dl::WriterOptions{});
        w.open();
        dl::generate_lab(gen, w);
        w.commit();
        std::printf("medium demo lab written in %.1f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
        ::setenv("HALVEX_PL_IMAGE_REPOSITORY_ROOT", (tmp / "images").c_str(), 1);
    } else if (!std::getenv("HALVEX_PL_IMAGE_REPOSITORY_ROOT")) {
        // Cuts the three characters of the .db ending, so /data/lab.db leads to /data/lab_images.
        // A folder already set in the environment takes precedence.
        const std::string images = db_file.substr(0, db_file.size() - 3) + "_images";
        ::setenv("HALVEX_PL_IMAGE_REPOSITORY_ROOT", images.c_str(), 1);
    }
    ::setenv("DB_URL", ("sqlite:///" + std::filesystem::absolute(db_file).string()).c_str(), 1);
    // An application data folder chosen by the caller is kept; otherwise the process id separates
    // concurrent runs.
    if (!std::getenv("HALVEX_APPDATA_DIR")) {
        const auto rt = std::filesystem::temp_directory_path() / ("halvex_bench_rt_" + std::to_string(::getpid()));
        ::setenv("HALVEX_APPDATA_DIR", rt.c_str(), 1);
    }

    // The join yields one row per point, so COUNT(*) is the number of points. Images are tested
    // with IN rather than joined, because a measurement with two images would otherwise count 5
    // 000. The ordering makes LIMIT 1 choose the same template on repeated runs.
    const auto pick = db::fetch_all(
        "SELECT t.template_id, t.template_name, COUNT(*) AS n FROM Templates t JOIN Measurement_Points mp "
        "ON mp.template_id = t.template_id WHERE t.measurement_id IN (SELECT measurement_id FROM Pl_Images) "
        "GROUP BY t.template_id, t.template_name HAVING COUNT(*) = 2500 ORDER BY t.template_id LIMIT 1");
    if (pick.empty()) {
        std::fprintf(stderr, "no 2 500-point template with an image in %s\n", db_file.c_str());
        return 1;
    }
    const std::string tid = db::to_text(pick[0].get("template_id"));
    std::printf("template %s \"%s\", %s points\n", tid.c_str(), db::to_text(pick[0].get("template_name")).c_str(),
                db::to_text(pick[0].get("n")).c_str());

    Json store = Json::object();
    std::vector<std::string> points;
    for (const auto& r : db::fetch_all("SELECT point_id FROM Measurement_Points WHERE template_id = :t", {{"t", tid}})) {
        points.push_back(db::to_text(r.get("point_id")));
        // Two-element lists that begin with a string become a JSON object here. Each point is
        // stored with mode "all" and an empty exception list, which leaves nothing deselected.
        store[points.back()] = {{"mode", "all"}, {"except", Json::array()}};
    }
    // The query has no ORDER BY, so the order is fixed here; ids compare as text, not as numbers.
    std::sort(points.begin(), points.end());
    MapInputs in;
    in.template_id = tid;
    in.single_store = store;
    in.sweep_store = Json::object();
    in.tab = "plqy";

    // Warm the connection pool and the file cache.
    (void)draw_metric_map(METRIC_MAPS[0], in);

    std::printf("\nWhole callbacks (best and median of 9):\n");
    std::string text;
    // The last text is kept for the size printed below. Subtracting the figure-only time on the
    // next line shows what writing the text costs.
    const Stat whole = measure(9, [&] { text = draw_metric_map(METRIC_MAPS[0], in)->dump(); });
    line("draw_plqy_graph + response text", whole);
    line("draw_plqy_graph (figure only)", measure(9, [&] { (void)draw_metric_map(METRIC_MAPS[0], in); }));
    line("draw_image_graph + text", measure(9, [&] { (void)draw_image_graph(in).dump(); }));
    SpectraInputs sp;
    sp.template_id = tid;
    sp.single_store = store;
    sp.sweep_store = Json::object();
    sp.selected_data.assign(5, nullptr);
    sp.hover_data.assign(5, nullptr);
    line("update_spectra_plots (100 spectra) + text", measure(9, [&] {
             auto f = update_spectra_plots(sp);
             (void)f.first.dump();
         }));
    TreeUpdateInput tree;
    // Makes the first of the nine runs start without cached metadata. One slow run cannot be the
    // best and hardly moves the median, so both figures describe the cached page.
    zorovuder::core::data_engine::clear_metadata_cache();
    line("update_tree (page of 20, cached after the first)", measure(9, [&] { (void)update_tree(tree); }));
    std::printf("  response text of the PLQY map: %.1f MB\n", text.size() / 1e6);

    std::printf("\nParts of the PLQY map callback:\n");
    line("points on the maps (counts query)",
         measure(9, [&] { (void)selected_point_ids_from_stores(tid, store, Json::object()); }));
    // The template query demanded a measurement with an image, which is why the optional is
    // dereferenced below without a test.
    const auto mid = fetch_template_measurement_id(tid);
    line("template measurement + image geometry", measure(9, [&] {
             (void)fetch_template_measurement_id(tid);
             (void)get_pl_image_geom(*mid);
         }));
    // Filled by the timed call itself; the last result then serves the figure and the spots.
    Row rows;
    line("metric rows (2 500 rows)", measure(9, [&] { rows = fetch_metric_rows(tid, points); }));
    ImageValueGraphConfig cfg;
    cfg.value_field = "results_plqy";
    cfg.value_label = "PLQY";
    cfg.geom = get_pl_image_geom(*mid);
    line("build_image_value_graph", measure(9, [&] { (void)build_image_value_graph(rows, cfg); }));

    std::vector<HeatItem> items;
    RasterExtent ext;
    for (const auto& r : rows) {
        const auto x = read_number(r["x_coord"]), y = read_number(r["y_coord"]), v = read_number(r["results_plqy"]);
        const auto rad = radius_mm_from_laser(r["laser_single"], r["laser_sweep"], r["subcell_area_real"]);
        // A spot needs a position and a non-zero radius, so rows without them affect neither the
        // extent nor the raster.
        if (!x || !y || !rad || *rad == 0) continue;
        // The extent grows before the value is tested: a point without a PLQY value still widens
        // the map although it adds no spot.
        ext.add(*x, *y, *rad);
        if (v) items.push_back({*x, *y, *rad, *v});
    }
    Raster raster;
    const Stat cpp = measure(15, [&] { raster = rasterize_heat_items(items, ext); });
    line("rasterize_heat_items", cpp);
    std::printf("  raster %zu x %zu = %zu nodes, %zu spots\n", raster.nx, raster.ny, raster.values.size(), items.size());
    if (numpy) {
        // Parsing without exceptions turns error output into a non-object, so a failed reference
        // is reported and the run goes on.
        const Json res = Json::parse(run_raster_numpy(items, 5, "halvex_map_items_"), nullptr, false);
        if (res.is_object()) {
            // Best times are compared with best times. At 200 ms for NumPy, a 10 ms raster prints
            // as 20.0x faster and a 100 ms callback as 0.50x.
            const double np = res["best_ms"];
            std::printf("\nNumPy reference raster on the same rows: best %.1f ms (%s x %s nodes)\n"
                        "  C++ raster %.1fx faster; the whole C++ callback (queries, image, raster, figure, text) "
                        "takes %.2fx the NumPy raster alone\n",
                        np, res["nx"].dump().c_str(), res["ny"].dump().c_str(), np / cpp.best, whole.best / np);
        } else {
            std::fprintf(stderr, "numpy reference failed\n");
        }
    }
    if (!tmp.empty()) std::filesystem::remove_all(tmp);
    return 0;
}
