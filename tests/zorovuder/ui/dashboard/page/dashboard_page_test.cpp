// The dashboard's callbacks on the demo lab database, on SQLite and PostgreSQL: tree paging and
// filters, single selection, map redraw rules, image geometry, spectra limit and order, failures
// turned into their messages, and the layout images inlined for saving.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "memory_store.hpp"
#include "support/test_servers.hpp"
#include "tools/demo_lab/generator.hpp"
#include "tools/demo_lab/writer.hpp"
#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/pl_images.hpp"
#include "zorovuder/services/db_service/text_util.hpp"
#include "zorovuder/ui/dashboard/plot_data.hpp"
#include "zorovuder/ui/dashboard/plot_panel.hpp"
#include "zorovuder/ui/dashboard/tree_panel.hpp"

namespace db = zorovuder::services::db_service;
namespace dl = tools::demo_lab;
using namespace zorovuder::ui::dashboard;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;
using webui::Json;

namespace {

// One demo lab database per dialect, written once per test process.
struct DemoLab {
    std::string dialect;
    std::string url;
    std::unique_ptr<TempDir> dir;
    // Filled only for PostgreSQL; a non-empty schema is what tells the destructor that there is
    // something to drop on the server.
    std::string schema, admin_url;
    // The SQLite lab needs no step here. The catch matters because an exception leaving a
    // destructor would end the process.
    ~DemoLab() {
        if (!schema.empty()) {
            try {
                db::open_session(admin_url).execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
            } catch (const std::exception& e) {
                std::cerr << "demo lab cleanup: " << e.what() << "\n";
            }
        }
    }
};

// The map owns the labs until the process exits, and its destruction then runs the schema cleanup.
std::map<std::string, std::unique_ptr<DemoLab>>& labs() {
    static std::map<std::string, std::unique_ptr<DemoLab>> m;
    return m;
}

// Returns the cached lab or builds and fills a new one. Null means there is no PostgreSQL server;
// that result is not cached, so each test asks again. The pointer stays owned by labs().
DemoLab* demo_lab(const std::string& dialect) {
    auto& m = labs();
    if (auto it = m.find(dialect); it != m.end()) return it->second.get();
    auto lab = std::make_unique<DemoLab>();
    lab->dialect = dialect;
    lab->dir = std::make_unique<TempDir>("dash-page");
    dl::GeneratorOptions gen;
    gen.size = dl::DemoSize::small;
    // The fixed seed keeps the generator's input the same from run to run.
    gen.seed = 1;
    // SetUp points the image repository root at this same folder, so the two paths must change
    // together.
    gen.image_dir = lab->dir->path() / "images";
    dl::Target target;
    if (dialect == "sqlite") {
        const auto file = lab->dir->path() / "lab.db";
        target = dl::target_for_sqlite_file(file);
        lab->url = "sqlite:///" + file.string();
    } else {
        auto pg = halvex::testing::require_pg();
        if (!pg) return nullptr;
        lab->admin_url = pg->url;
        // The name is stored before the schema is created, so if a later step throws, the lab's
        // destructor still drops whatever was made.
        lab->schema = halvex::testing::unique_name("dash");
        db::open_session(pg->url).execute("CREATE SCHEMA " + lab->schema);
        target = dl::target_from_url(pg->url);
        // The writer and the tested code connect separately, and both must land in the new schema:
        // here through the connection options, below through the URL.
        target.connect += " options='-csearch_path=" + lab->schema + "'";
        // The value holds an equals sign of its own, hence the encoding. Appending "?options="
        // relies on the server URL having no query part yet.
        lab->url = pg->url + "?options=" + db::text::form_encode("-csearch_path=" + lab->schema);
    }
    dl::LabDbWriter writer(target, dl::WriterOptions{});
    writer.open();
    dl::generate_lab(gen, writer);
    writer.commit();
    // The raw pointer is taken before the move, which leaves lab null. Registering only after the
    // commit means that a lab whose writing threw is never handed to a later test.
    DemoLab* out = lab.get();
    m[dialect] = std::move(lab);
    return out;
}

std::string text(const db::Value& v) { return db::to_text(v); }

// Every node of a component tree (JSON) for which pred holds.
void walk(const Json& node, const std::function<void(const Json&)>& fn) {
    // Arrays are not nodes themselves; their elements are visited in order. Strings, numbers and
    // nulls end the recursion.
    if (node.is_array()) {
        for (const auto& c : node) walk(c, fn);
        return;
    }
    if (!node.is_object()) return;
    // The parent is visited before its children. Any object found inside props arrives here, plain
    // ones such as an id included, so callbacks must cope with a missing "type" or "props".
    fn(node);
    // Every property is searched, not just "children", because a component can sit in any of them.
    if (auto p = node.find("props"); p != node.end() && p->is_object())
        for (auto it = p->begin(); it != p->end(); ++it) walk(it.value(), fn);
}

// The nodes are copied out, so the result stays valid after the tree it came from is gone.
std::vector<Json> nodes_of_type(const Json& tree, const std::string& type) {
    std::vector<Json> out;
    walk(tree, [&](const Json& n) {
        if (n.value("type", "") == type) out.push_back(n);
    });
    return out;
}

bool has_text(const Json& tree, const std::string& t) {
    bool found = false;
    walk(tree, [&](const Json& n) {
        const Json& p = n.value("props", Json::object());
        // Matches only when children is one string equal to t; a partial match, or a string inside
        // a list of children, does not count.
        if (p.contains("children") && p["children"].is_string() && p["children"].get<std::string>() == t) found = true;
    });
    return found;
}

// Message figures carry their text as the first annotation. An empty list gives "", so a
// comparison fails with readable output.
std::string annotation(const Json& fig) {
    const auto& a = fig["layout"]["annotations"];
    return a.is_array() && !a.empty() ? a[0].value("text", "") : "";
}

// The result points into fig and must not outlive it. Null means that no trace has this type,
// which the tests also use to show that a layer was left out.
const Json* trace_of(const Json& fig, const std::string& type) {
    for (const auto& t : fig["data"])
        if (t.value("type", "") == type) return &t;
    return nullptr;
}

}  // namespace

class DashboardPage : public ::testing::TestWithParam<std::string> {
protected:
    // The environment and the store are put in place before the engine is reset, so that the next
    // query connects to this lab. Engine and cache are shared by the whole process and could
    // otherwise still hold the other dialect's data.
    void SetUp() override {
        lab_ = demo_lab(GetParam());
        // A skip here leaves SetUp at once and the test body does not run, but googletest still
        // calls TearDown.
        if (!lab_) GTEST_SKIP() << GetParam() << " server missing";
        // The environment guards are members, not locals, because the settings must last through
        // the test body and TearDown.
        url_ = std::make_unique<ScopedEnv>("DB_URL", lab_->url);
        root_ = std::make_unique<ScopedEnv>("HALVEX_PL_IMAGE_REPOSITORY_ROOT", (lab_->dir->path() / "images").string());
        ttl_ = std::make_unique<ScopedEnv>("HALVEX_METADATA_CACHE_TTL_SECONDS", std::nullopt);
        // The fixture keeps its own handle on the store so that a test can change settings the
        // engine reads, as the failure test does with the table prefix.
        store_ = std::make_shared<MemoryStore>();
        db::set_external_db_store(store_);
        db::reset_engine();
        zorovuder::core::data_engine::clear_metadata_cache();
    }
    // Must also work after a skipped SetUp, so it uses only global resets and touches neither lab_
    // nor store_.
    void TearDown() override {
        db::reset_engine();
        db::set_external_db_store(nullptr);
        zorovuder::core::data_engine::clear_metadata_cache();
    }

    // The template with the most points among those whose measurement has an image, and its points.
    struct Tpl {
        std::string id, measurement_id;
        std::vector<std::string> points;
    };
    Tpl big_template() {
        // Requiring an image and spectra lets one template serve the map, image and spectra tests.
        // The template_id tie-break makes the choice repeatable when several have equally many
        // points.
        auto rows = db::fetch_all(
            "SELECT t.template_id, t.measurement_id, COUNT(*) AS n FROM Templates t "
            "JOIN Measurement_Points mp ON mp.template_id = t.template_id "
            "WHERE t.measurement_id IN (SELECT measurement_id FROM Pl_Images) "
            "AND mp.point_id IN (SELECT point_id FROM Spectra) "
            "GROUP BY t.template_id, t.measurement_id ORDER BY n DESC, t.template_id LIMIT 1");
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(rows.size(), 1u);
        Tpl t{text(rows[0].get("template_id")), text(rows[0].get("measurement_id")), {}};
        for (const auto& r : db::fetch_all("SELECT point_id FROM Measurement_Points WHERE template_id = :t",
                                           {{"t", t.id}}))
            t.points.push_back(text(r.get("point_id")));
        // The query has no ORDER BY, so sorting makes points.front() the same point every time.
        // The ids are compared as text: "10" comes before "9".
        std::sort(t.points.begin(), t.points.end());
        return t;
    }
    static Json all_store(const std::vector<std::string>& points) {
        Json s = Json::object();
        // "all" with an empty "except" list selects every spectrum of the point without naming
        // ids. The other form, "some" with an "ids" list, appears in the coordinate test.
        for (const auto& p : points) s[p] = {{"mode", "all"}, {"except", Json::array()}};
        return s;
    }
    // Selects through the single-spectra store alone; the sweep store is an empty object. Tests
    // that need another tab, template or option change the returned copy.
    MapInputs seeded(const Tpl& t) {
        MapInputs in;
        in.template_id = t.id;
        in.single_store = all_store(t.points);
        in.sweep_store = Json::object();
        in.tab = "plqy";
        return in;
    }

    // Not owned: the lab belongs to labs() and is used again by the next test of the same dialect.
    DemoLab* lab_ = nullptr;
    std::unique_ptr<ScopedEnv> url_, root_, ttl_;
    std::shared_ptr<MemoryStore> store_;
};

TEST_P(DashboardPage, TreePagingFiltersAndStalePages) {
    // The second part of the result is the sample count over all pages, taken straight from the
    // data engine as the reference for the panel.
    const long long total = zorovuder::core::data_engine::sample_tree_samples_page({}, 0, 20).second;
    ASSERT_GT(total, 20) << "the demo lab needs more than one tree page";
    // Zero-based index of the last page: 40 samples give 1, 41 give 2.
    const long long last = (total - 1) / 20;

    TreeUpdateInput in;
    in.page_size = "20";
    auto r = update_tree(in);
    EXPECT_EQ(r.page, 0);
    // The page is zero-based in the result but one-based in the status text.
    EXPECT_EQ(r.status, "Samples 1-20 of " + std::to_string(total) + " (page 1/" + std::to_string(last + 1) + ")");
    EXPECT_TRUE(r.prev_disabled);
    EXPECT_FALSE(r.next_disabled);
    EXPECT_EQ(nodes_of_type(r.tree.json(), "AccordionItem").size(), 20u);

    in.stored_page = 0;
    in.next_triggered = true;
    r = update_tree(in);
    EXPECT_EQ(r.page, 1);
    // rfind with position 0 is a starts-with test. The end of the range is left open, as the
    // second page may not be full.
    EXPECT_EQ(r.status.rfind("Samples 21-", 0), 0u) << r.status;
    EXPECT_FALSE(r.prev_disabled);

    // A stale page beyond the end (kept by a selection change) is pulled back in the same update.
    in.next_triggered = false;
    in.stored_page = 99;
    r = update_tree(in);
    EXPECT_EQ(r.page, last);
    EXPECT_TRUE(r.next_disabled);
    // Only the total and the page number are compared, because the size of the last page depends
    // on the lab.
    EXPECT_NE(r.status.find("of " + std::to_string(total) + " (page " + std::to_string(last + 1)), std::string::npos);

    // Any filter or page-size change goes back to the first page; an unknown size counts as 20.
    in.stored_page = 1;
    in.filter_triggered = true;
    in.page_size = "abc";
    r = update_tree(in);
    EXPECT_EQ(r.page, 0);
    EXPECT_EQ(r.status.rfind("Samples 1-20 of", 0), 0u) << r.status;
    in.page_size = "50";
    // filter_triggered is still set and stored_page is still 1, so this again starts from the
    // first page, now with 50 rows or all samples if there are fewer.
    r = update_tree(in);
    EXPECT_EQ(r.status.rfind("Samples 1-" + std::to_string(std::min<long long>(50, total)) + " of", 0), 0u) << r.status;

    // Prev on the first page stays there.
    in.filter_triggered = false;
    in.prev_triggered = true;
    in.stored_page = 0;
    EXPECT_EQ(update_tree(in).page, 0);

    // Nothing matches: the message, the status and both buttons off.
    TreeUpdateInput none;
    none.filters.sample = "no sample is called like this";
    none.filter_triggered = true;
    r = update_tree(none);
    EXPECT_EQ(r.status, "No samples found.");
    EXPECT_TRUE(r.prev_disabled && r.next_disabled);
    EXPECT_TRUE(has_text(r.tree.json(), "No samples match filters."));

    // The filters reach the queries: a template-name filter keeps only matching radios.
    TreeUpdateInput tf;
    // The padding is deliberate: the labels hold "Center 3x3" without it, so the filter has to
    // trim its text to find anything.
    tf.filters.template_name = "  Center 3x3 ";
    tf.filter_triggered = true;
    r = update_tree(tf);
    const auto radios = nodes_of_type(r.tree.json(), "Radio");
    // Without this check an empty tree would pass the loop below with nothing compared.
    ASSERT_FALSE(radios.empty());
    for (const auto& radio : radios)
        EXPECT_NE(radio["props"]["label"].get<std::string>().find("Center 3x3"), std::string::npos);
    // Unparsable dates are ignored; a date range far in the future matches nothing.
    TreeUpdateInput dates;
    dates.filters.start = "not a date";
    EXPECT_EQ(update_tree(dates).total, total);
    dates.filters.start = "2999-01-01T00:00:00";
    EXPECT_EQ(update_tree(dates).status, "No samples found.");
}

TEST_P(DashboardPage, TreeMarksOnlyTheSelectedGroupAndKeepsOpenItems) {
    TreeUpdateInput in;
    auto first = update_tree(in);
    const auto groups = nodes_of_type(first.tree.json(), "RadioGroup");
    // Two groups are needed because the pick comes from the second, which shows that the mark
    // follows the selection and not the first position.
    ASSERT_GE(groups.size(), 2u);
    for (const auto& g : groups) EXPECT_TRUE(g["props"]["value"].is_null());
    const auto radios = nodes_of_type(groups[1], "Radio");
    ASSERT_FALSE(radios.empty());
    const std::string picked = radios[0]["props"]["value"].get<std::string>();

    const auto items = nodes_of_type(first.tree.json(), "AccordionItem");
    const std::string open_sample = items[0]["props"]["value"].get<std::string>();
    in.selected_template_id = picked;
    // One real and one unknown sample: only the real one may come back in the accordion's value.
    in.open_samples = {open_sample, "no-such-sample"};
    auto r = update_tree(in);
    int with_value = 0;
    for (const auto& g : nodes_of_type(r.tree.json(), "RadioGroup")) {
        const auto& key = g["props"]["id"]["key"].get<std::string>();
        EXPECT_NE(key.find(':'), std::string::npos) << "key is sample:measurement";
        // Each measurement has its own radio group, so a single selection across the tree means
        // that every other group must carry null.
        if (!g["props"]["value"].is_null()) {
            ++with_value;
            EXPECT_EQ(g["props"]["value"], picked);
        }
    }
    EXPECT_EQ(with_value, 1);
    const auto acc = nodes_of_type(r.tree.json(), "Accordion");
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0]["props"]["value"], Json::array({open_sample}));

    // pick_single_template: the triggering group's value, unless empty or already selected.
    const std::vector<Json> values = {nullptr, picked, nullptr};
    EXPECT_EQ(pick_single_template(values, 1, nullptr), picked);
    // Returning nothing for the value already selected keeps a repeated event from counting as a
    // new choice.
    EXPECT_EQ(pick_single_template(values, 1, picked), std::nullopt);
    EXPECT_EQ(pick_single_template(values, 0, nullptr), std::nullopt);
    // Index -1 stands for no triggering group and must not be used to index the list.
    EXPECT_EQ(pick_single_template(values, -1, nullptr), std::nullopt);
    // A numeric radio value is turned into text before it is compared and returned, so 42 against
    // "41" gives "42".
    EXPECT_EQ(pick_single_template({Json(42)}, 0, "41"), "42");
}

TEST_P(DashboardPage, MetricMapsFollowTheRedrawRules) {
    const Tpl t = big_template();
    // The test relies on the order of METRIC_MAPS: PLQY first, Peak second.
    const MetricMap& plqy = METRIC_MAPS[0];
    const MetricMap& peak = METRIC_MAPS[1];

    MapInputs none;
    EXPECT_EQ(annotation(*draw_metric_map(plqy, none)), "Select a template to see PLQY.");
    MapInputs empty_stores;
    // A template alone is not enough. Without selected points the map shows a different note from
    // the one for a missing template.
    empty_stores.template_id = t.id;
    empty_stores.tab = "plqy";
    EXPECT_EQ(annotation(*draw_metric_map(plqy, empty_stores)), "No selected points (check spectra in tables).");

    MapInputs in = seeded(t);
    // draw_metric_map may return no figure, meaning that the one on the page stays, so the result
    // is checked before it is dereferenced.
    const auto fig = draw_metric_map(plqy, in);
    ASSERT_TRUE(fig);
    // Plotly keeps the user's zoom across redraws as long as uirevision stays the same, so the
    // value is tied to the metric.
    EXPECT_EQ((*fig)["layout"]["uirevision"], "plqy");
    const Json* heat = trace_of(*fig, "heatmap");
    ASSERT_NE(heat, nullptr);
    EXPECT_TRUE((*heat)["z"].contains("bdata")) << "z goes as a typed array";
    const Json* centres = trace_of(*fig, "scatter");
    ASSERT_NE(centres, nullptr);
    // One entry per marker: the whole template is selected, so each of its points must be there.
    EXPECT_EQ((*centres)["customdata"].size(), t.points.size());
    EXPECT_EQ((*fig)["layout"]["images"][0]["source"], "/image/" + t.measurement_id);
    // No WebGL traces: they need run-time code generation, which the page's script policy refuses.
    for (const auto& tr : (*fig)["data"]) EXPECT_EQ(tr["type"].get<std::string>().find("gl"), std::string::npos);

    // Another tab is open: option changes leave this map alone, a template change redraws it.
    in.tab = "peak";
    EXPECT_FALSE(draw_metric_map(plqy, in));
    EXPECT_TRUE(draw_metric_map(peak, in));
    // A template change overrides the tab rule, since otherwise a hidden map would still show the
    // previous template when its tab is opened.
    in.template_triggered = true;
    EXPECT_TRUE(draw_metric_map(plqy, in));
    // Without a tab value every map draws.
    in.template_triggered = false;
    in.tab = nullptr;
    EXPECT_TRUE(draw_metric_map(plqy, in));

    // Opacity 0: no heat map, image and markers stay; log colouring labels the hover.
    in.tab = "plqy";
    // Opacity is given as a number here and as text further down; both forms have to work.
    in.opacity = 0;
    auto flat = draw_metric_map(plqy, in);
    EXPECT_EQ(trace_of(*flat, "heatmap"), nullptr);
    EXPECT_NE(trace_of(*flat, "scatter"), nullptr);
    in.opacity = "0.6";
    in.log_scale = true;
    in.colorscale = "Turbo";
    auto logged = draw_metric_map(plqy, in);
    ASSERT_NE(trace_of(*logged, "heatmap"), nullptr);
    EXPECT_NE((*trace_of(*logged, "heatmap"))["hovertemplate"].get<std::string>().find("log10 avg PLQY"),
              std::string::npos);
    EXPECT_TRUE((*trace_of(*logged, "heatmap"))["colorscale"].is_array()) << "Turbo goes as a colour list";

    // Points of another template: "all" entries select nothing there.
    MapInputs other = seeded(t);
    // The stores still hold the points of the old template, as can happen just after a switch.
    // They must not leak into the new one.
    other.template_id = "-1";
    EXPECT_EQ(annotation(*draw_metric_map(plqy, other)), "No selected points (check spectra in tables).");
}

TEST_P(DashboardPage, ImageGraphGeometryFromCalibrationAndImageSize) {
    const Tpl t = big_template();
    MapInputs in = seeded(t);
    const Json fig = draw_image_graph(in);
    // The expected axis ranges are worked out here from the stored picture and its calibration
    // row, independently of the figure code.
    const auto img = db::load_pl_image(t.measurement_id);
    ASSERT_TRUE(img.data);
    const auto px = image_pixel_size(*img.data);
    ASSERT_TRUE(px);
    const auto cal = db::fetch_one("SELECT px_per_mm, origin_x_mm, origin_y_mm FROM Pl_Images WHERE measurement_id = :m",
                                   {{"m", t.measurement_id}});
    ASSERT_TRUE(cal);
    double scale = db::to_double(cal->get("px_per_mm")).value_or(14.5);
    // Written as a negated comparison so that zero, negative and not-a-number scales all fall back
    // to 14.5 px/mm.
    if (!(scale > 0)) scale = 14.5;
    const double x0 = db::to_double(cal->get("origin_x_mm")).value_or(0), y0 = db::to_double(cal->get("origin_y_mm")).value_or(0);
    const auto& xr = fig["layout"]["xaxis"]["range"];
    const auto& yr = fig["layout"]["yaxis"]["range"];
    EXPECT_NEAR(xr[0].get<double>(), x0, 1e-9);
    // Pixels divided by px/mm give the width in mm: 725 pixels at 14.5 px/mm end 50 mm to the
    // right of x0.
    EXPECT_NEAR(xr[1].get<double>(), x0 + px->width / scale, 1e-9);
    // The y range runs from the larger value to the smaller, so y grows downwards like the rows of
    // the picture.
    EXPECT_NEAR(yr[0].get<double>(), y0 + px->height / scale, 1e-9);
    EXPECT_NEAR(yr[1].get<double>(), y0, 1e-9);
    // Ties the y scale to x, so a millimetre has the same length on both axes.
    EXPECT_EQ(fig["layout"]["yaxis"]["scaleanchor"], "x");
    // The 1:1 ratio shrinks the plot area, never the ranges: otherwise the browser drops the zoom.
    EXPECT_EQ(fig["layout"]["xaxis"]["constrain"], "domain");
    EXPECT_EQ(fig["layout"]["yaxis"]["constrain"], "domain");
    // Unlike the metric maps, this figure gives Plotly no key for carrying a zoom over to the next
    // redraw.
    EXPECT_FALSE(fig["layout"].contains("uirevision"));
    const Json* markers = trace_of(fig, "scatter");
    ASSERT_NE(markers, nullptr);
    EXPECT_EQ((*markers)["customdata"].size(), t.points.size());

    // PL off and Overlay off: axes only.
    in.show_image = false;
    in.show_centers = false;
    const Json bare = draw_image_graph(in);
    EXPECT_TRUE(bare["data"].empty());
    // Both a missing images list and an empty one count as no picture.
    EXPECT_FALSE(bare["layout"].contains("images") && !bare["layout"]["images"].empty());

    // Unknown template: no measurement, no image.
    in.template_id = "987654321";
    EXPECT_EQ(annotation(draw_image_graph(in)), "No image for this template.");
    in.template_id = nullptr;
    EXPECT_EQ(annotation(draw_image_graph(in)), "Select a template to see image.");

    // Saving inlines the image as a data address; other sources stay.
    Json saved = embed_dashboard_layout_images(fig);
    const std::string src = saved["layout"]["images"][0]["source"].get<std::string>();
    EXPECT_EQ(src.rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(fig["layout"]["images"][0]["source"], "/image/" + t.measurement_id) << "the input is not modified";
    Json foreign = fig;
    foreign["layout"]["images"][0]["source"] = "https://example.org/x.png";
    EXPECT_EQ(embed_dashboard_layout_images(foreign)["layout"]["images"][0]["source"], "https://example.org/x.png");
    // This address has the dashboard's own form but names an unknown measurement. The source is
    // then left as it was and the save does not fail.
    foreign["layout"]["images"][0]["source"] = "/image/987654321";
    EXPECT_EQ(embed_dashboard_layout_images(foreign)["layout"]["images"][0]["source"], "/image/987654321");
}

TEST_P(DashboardPage, SpectraPlotsLimitOrderNarrowingAndHighlight) {
    const Tpl t = big_template();
    SpectraInputs in;
    in.template_id = t.id;
    in.single_store = all_store(t.points);
    in.sweep_store = Json::object();
    // One slot per map graph. Index 1 is the PLQY map, used below for both the selection and the
    // hover.
    in.selected_data.assign(5, nullptr);
    in.hover_data.assign(5, nullptr);
    in.max_traces = "50";
    auto [single, sweep] = update_spectra_plots(in);
    // The expected number of traces is counted directly in the database, not taken from the
    // plotting code.
    const auto n_single =
        db::fetch_one("SELECT COUNT(*) AS n FROM Spectra s JOIN Measurement_Points mp ON mp.point_id = s.point_id "
                      "WHERE mp.template_id = :t",
                      {{"t", t.id}});
    const long long total = db::to_int(n_single->get("n")).value_or(0);
    ASSERT_GT(total, 0);
    EXPECT_EQ(single["data"].size(), std::size_t(std::min<long long>(50, total)));
    // No sweep entries: the sweep plot is empty.
    EXPECT_TRUE(sweep["data"].empty());

    // Ordered by measurement number then spectrum index (trace names "meas-index").
    std::vector<std::pair<long, long>> keys;
    for (const auto& tr : single["data"]) {
        const std::string name = tr["name"].get<std::string>();
        const auto dash = name.find('-');
        ASSERT_NE(dash, std::string::npos) << name;
        // A trace named "3-12" gives the pair (3, 12). Comparing numbers matters, since as text
        // "10" would sort before "9".
        keys.emplace_back(std::stol(name.substr(0, dash)), std::stol(name.substr(dash + 1)));
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    // Selecting one marker on the PLQY map narrows both plots to that point; sweep falls back to all of
    // its sweep spectra.
    const std::string pid = t.points.front();
    in.selected_data[1] = {{"points", Json::array({{{"customdata", Json::array({pid, 1})}}})}};
    // The limit is raised because the checks below expect every spectrum of the point; the earlier
    // cap of 50 could cut the count short.
    in.max_traces = "1000";
    auto [narrow, narrow_sweep] = update_spectra_plots(in);
    const auto per_point = db::fetch_one("SELECT COUNT(*) AS n FROM Spectra WHERE point_id = :p", {{"p", pid}});
    EXPECT_EQ(narrow["data"].size(), std::size_t(db::to_int(per_point->get("n")).value_or(0)));
    const auto sweep_count = db::fetch_one("SELECT COUNT(*) AS n FROM Spectra_Sweep WHERE point_id = :p", {{"p", pid}});
    EXPECT_EQ(narrow_sweep["data"].size(), std::size_t(db::to_int(sweep_count->get("n")).value_or(0)));

    // A hovered marker draws its point bold and the others faint; "Show all" drops the highlight.
    in.selected_data.assign(5, nullptr);
    in.max_traces = "100";
    // The event has the shape Plotly sends, with the point id first in customdata. The selection
    // was cleared above, so other points remain to be drawn faint.
    in.hover_data[1] = {{"points", Json::array({{{"customdata", Json::array({pid})}}})}};
    auto [hl, hl_sweep] = update_spectra_plots(in);
    int bold = 0, faint = 0;
    for (const auto& tr : hl["data"]) {
        if (tr["line"]["width"] == 2.5) ++bold;
        if (tr["opacity"] == 0.15) ++faint;
    }
    // Both counts must be above zero: bold alone could mean that all traces were highlighted,
    // faint alone that the hovered point was missing.
    EXPECT_GT(bold, 0);
    EXPECT_GT(faint, 0);
    // hover_data is still set on purpose, to show that "Show all" wins over a marker that is still
    // hovered.
    in.show_all_triggered = true;
    in.log_y = true;
    auto [plain, plain_sweep] = update_spectra_plots(in);
    for (const auto& tr : plain["data"]) EXPECT_EQ(tr["line"]["width"], 1.5);
    EXPECT_EQ(plain["layout"]["yaxis"]["type"], "log");

    // No template or no selection: the note.
    SpectraInputs empty;
    // Everything is left at its default, so missing stores have to lead to the note and not to an
    // error.
    auto [e1, e2] = update_spectra_plots(empty);
    EXPECT_EQ(annotation(e1), "Select spectra rows in the table.");
    EXPECT_EQ(annotation(e2), "Select spectra rows in the table.");
}

TEST_P(DashboardPage, DatabaseFailuresBecomeTheirMessages) {
    // Must run before the prefix is changed, because it queries the real tables through the same
    // engine.
    const Tpl t = big_template();
    MapInputs in = seeded(t);
    // Tables under a prefix that does not exist: the template lookup fails first in the image graph.
    store_->settings[db::TABLE_PREFIX_KEY] = "nosuch_";
    // The reset makes the next query build its engine from the changed setting. TearDown resets it
    // again and detaches the store, so the bad prefix does not reach the next test.
    db::reset_engine();
    EXPECT_EQ(annotation(draw_image_graph(in)), "Database error while loading template metadata. Check logs.");
    // The spectra-count query of the metric maps is not guarded: the callback fails and the page keeps
    // the figure it had.
    EXPECT_ANY_THROW(draw_metric_map(METRIC_MAPS[0], in));
}

TEST_P(DashboardPage, AbsurdCoordinateGivesTheRenderMessageNotAHugeRaster) {
    const Tpl t = big_template();
    // A template of its own (the shared demo data stays as it is): one sane point and one a kilometre off.
    const std::string tid = "990001";
    db::fetch_all("SELECT 1 AS one");  // engine up
    // A separate session writes the rows, while the drawing code reads them through its own
    // engine.
    auto s = db::open_session(lab_->url);
    // Clears rows with these fixed ids before they are inserted again. The points go before their
    // template, the order that a foreign key between them would need.
    s.execute("DELETE FROM Measurement_Points WHERE template_id = 990001");
    s.execute("DELETE FROM Templates WHERE template_id = 990001");
    s.execute("INSERT INTO Templates (template_id, measurement_id, template_name) VALUES (990001, :m, 'absurd')",
              {{"m", t.measurement_id}});
    // Coordinates are in millimetres, so 1000000.0 is one kilometre; a raster spanning both points
    // at map resolution would be enormous.
    s.execute("INSERT INTO Measurement_Points (point_id, template_id, measurement_no, x_coord, y_coord, laser_single, "
              "results_plqy) VALUES (99000101, 990001, 1, 10.0, 10.0, '0.25', 1.5), "
              "(99000102, 990001, 2, 1000000.0, 10.0, '0.25', 2.5)");
    MapInputs in;
    in.template_id = tid;
    in.tab = "plqy";
    // No Spectra rows are inserted for these points, yet a "some" entry with an id is enough for a
    // point to count as selected. That takes the test past the "No selected points" note to the
    // rendering itself.
    in.single_store = {{"99000101", {{"mode", "some"}, {"ids", {"a"}}}}, {"99000102", {{"mode", "some"}, {"ids", {"b"}}}}};
    in.sweep_store = Json::object();
    EXPECT_EQ(annotation(*draw_metric_map(METRIC_MAPS[0], in)), "Could not render PLQY. Check logs.");
    // Without the absurd point the same template draws.
    in.single_store.erase("99000102");
    EXPECT_NE(trace_of(*draw_metric_map(METRIC_MAPS[0], in), "heatmap"), nullptr);
    // The lab is shared by all tests of this dialect, so the extra template has to go.
    // big_template() could not pick it in any case, since its points have no spectra.
    s.execute("DELETE FROM Measurement_Points WHERE template_id = 990001");
    s.execute("DELETE FROM Templates WHERE template_id = 990001");
}

// Runs every TEST_P once per dialect and uses the dialect as the name suffix. The PostgreSQL runs
// are skipped when no server is available.
INSTANTIATE_TEST_SUITE_P(Dialects, DashboardPage, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(DashboardPageLogic, SidebarToggleAlternates) {
    auto closed = toggle_left_sidebar(true);
    EXPECT_EQ(closed.sidebar_class, "left-sidebar closed");
    EXPECT_EQ(closed.main_class, "main full");
    EXPECT_EQ(closed.button_text, ">");
    EXPECT_EQ(closed.button_class, "sidebar-toggle");
    EXPECT_FALSE(closed.open);
    // Feeds the returned state back in, as the page does, to show that two toggles lead back to
    // the open sidebar.
    auto open = toggle_left_sidebar(closed.open);
    EXPECT_EQ(open.sidebar_class, "left-sidebar");
    EXPECT_EQ(open.main_class, "main");
    EXPECT_EQ(open.button_text, "<");
    EXPECT_EQ(open.button_class, "sidebar-toggle open");
    // A state that was never stored counts as closed, so the first toggle opens the sidebar.
    EXPECT_TRUE(toggle_left_sidebar(nullptr).open);
}

TEST(DashboardPageLogic, TextForms) {
    struct Size {
        Json in;
        int out;
    };
    // Only 20, 50 and 100 are accepted, as text, padded text, integer or float. Anything else
    // gives 20, including a plain number such as "30".
    for (const auto& c : std::vector<Size>{{"20", 20}, {"50", 50}, {100, 100}, {"100", 100}, {"30", 20}, {"x", 20},
                                           {nullptr, 20}, {50.0, 50}, {" 50 ", 50}})
        EXPECT_EQ(coerce_page_size(c.in), c.out) << c.in.dump();
    struct Date {
        Json in;
        std::optional<std::string> out;
    };
    // A fraction and a trailing Z are dropped without shifting the time, and missing seconds or a
    // missing time become zeros. 30 February is refused, not rolled over into March.
    for (const auto& c : std::vector<Date>{{"2024-03-05 14:07:09", "2024-03-05 14:07:09"},
                                           {"2024-03-05T14:07:09.123Z", "2024-03-05 14:07:09"},
                                           {"2024-03-05T14:07", "2024-03-05 14:07:00"},
                                           {"2024-03-05", "2024-03-05 00:00:00"},
                                           {"2024-02-30 00:00:00", std::nullopt},
                                           {"", std::nullopt},
                                           {"yesterday", std::nullopt},
                                           {nullptr, std::nullopt}})
        EXPECT_EQ(parse_filter_datetime(c.in), c.out) << c.in.dump();
    // The time is cut to the minute, not rounded: 14:07:59 stays 14:07.
    EXPECT_EQ(format_measurement_time("2024-03-05 14:07:59.250000"), "2024-03-05 14:07");
    // Stricter than the filter parser: a date without a time is shown as "-", not as midnight.
    EXPECT_EQ(format_measurement_time("2024-03-05"), "-");
    EXPECT_EQ(format_measurement_time("soon"), "-");
    EXPECT_EQ(format_measurement_time(nullptr), "-");
    EXPECT_EQ(opacity_label("nid"), "n_id opacity");
    EXPECT_EQ(opacity_label("peak"), "Peak opacity");
    // Null and the image tab, which is not a metric, both fall back to the PLQY label.
    EXPECT_EQ(opacity_label(nullptr), "PLQY opacity");
    EXPECT_EQ(opacity_label("image"), "PLQY opacity");
    EXPECT_EQ(dash_save_title("pl-plqy-graph"), "Dashboard PLQY map");
    EXPECT_EQ(dash_save_title("sweep-spectra-graph"), "Dashboard Sweep spectra");
    // An unknown graph id gets a general title instead of an error.
    EXPECT_EQ(dash_save_title("other"), "Dashboard graph");
    EXPECT_EQ(dash_save_tooltip("single-spectra-graph"), "Save Single spectra plot to Report Inbox");
    EXPECT_EQ(dash_save_tooltip("pl-image-graph"), "Save image map to Report Inbox");
}

TEST(DashboardPageLogic, SaveWithoutViewerAsksToSignIn) {
    // The refusal comes back as an ordinary result with an error toast, so the page can show it
    // without handling an exception, and stored stays false.
    const auto r = save_dashboard_graph("pl-plqy-graph", Json::object(), nullptr, std::nullopt);
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(r.toast, (Json{{"kind", "error"}, {"message", "Sign in required to save image."}}));
}
