// The save flow end to end below the UI: real renders in headless Chromium, real report store on a
// throwaway internal database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "services/render/render_test_support.hpp"
#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/repo.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/ui/shared_components/report_png.hpp"
#include "zorovuder/ui/shared_components/save_flow.hpp"

using namespace zorovuder::ui::shared_components;
namespace rr = zorovuder::services::internal_db::reports_repo;
namespace idb = zorovuder::services::internal_db;
using nlohmann::json;

namespace {

// Runs each test on a fresh database in a temporary folder. The tests call run_save or the store
// directly and then read the pictures back through stored_png.
class SaveFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HALVEX_APPDATA_DIR", dir_.path().c_str(), 1);
        // Drop an engine left by an earlier test, so the next line opens this test's own file.
        idb::reset_internal_engine();
        idb::init_internal_db((dir_.path() / "internal.db").string());
    }
    void TearDown() override { idb::reset_internal_engine(); }

    // Reads a picture of "ana" back from the store and decodes it, so the tests check what was
    // really stored. Gives nullopt for an unknown id or bad base64. A copy goes to the test output
    // under the picture's source, which keeps runs with different sources apart.
    std::optional<halvex::testing::DecodedPng> stored_png(const std::string& id) {
        auto rec = rr::load_image("ana", id);
        if (!rec) return std::nullopt;
        auto bytes = zorovuder::core::utils::base64_decode((*rec)["b64"].get<std::string>());
        if (!bytes) return std::nullopt;
        std::string s(bytes->begin(), bytes->end());
        halvex::testing::save_output("saved-" + (*rec)["source"].get<std::string>() + ".png", s);
        return halvex::testing::decode_png(s);
    }

    halvex::testing::TempDir dir_{"halvex-saveflow"};
};

// The plot area is light grey while the paper keeps its default colour, which lets a test tell the
// two apart by one pixel.
json line_figure() {
    return {{"data", json::array({json{{"type", "scatter"}, {"x", {1, 2, 3, 4}}, {"y", {2, 1, 3, 2}}}})},
            {"layout", {{"title", {{"text", "Single spectra"}}}, {"plot_bgcolor", "#f4f4f4"}}}};
}

// A widening spiral of 300 points: radius and height both grow from 0 to 29.9. It has no symmetry
// that would make two camera positions look alike.
json spiral3d() {
    std::vector<double> x, y, z;
    for (int i = 0; i < 300; ++i) {
        double t = i * 0.1;
        x.push_back(std::cos(t) * t);
        y.push_back(std::sin(t) * t);
        z.push_back(t);
    }
    return {{"data", json::array({json{{"type", "scatter3d"}, {"mode", "markers"}, {"x", x}, {"y", y}, {"z", z},
                                       {"marker", {{"size", 3}, {"color", z}}}}})},
            {"layout", json::object()}};
}

}  // namespace

TEST_F(SaveFlow, MessagesWithoutRendering) {
    // These cases fail before a picture is needed, so the test runs without a browser.
    auto svc = default_save_services();
    struct Case {
        const char* what;
        SaveRequest req;
        std::string message;
        std::optional<std::string> status;
    };
    // A missing user is reported before the figure is looked at. Only the analytics page fills the
    // status text as well as the toast, and its wording for missing data differs between the two.
    // A data array holding just the number 1 counts as no data there.
    const std::vector<Case> cases = {
        {"no user", {SavePage::dashboard, std::nullopt, line_figure(), nullptr, nullptr, "t", "dashboard:g"},
         "Sign in required to save image.", std::nullopt},
        {"no user, analytics", {SavePage::analytics, std::nullopt, line_figure(), nullptr, nullptr, "t", "analytics:g"},
         "Sign in required to save image.", "Sign in required to save image."},
        {"pro dashboard without traces", {SavePage::pro_dashboard, "ana", json{{"data", json::array()}}, nullptr, nullptr, "t", "p"},
         "No data in graph to save.", std::nullopt},
        {"analytics without data", {SavePage::analytics, "ana", json{{"data", json::array({1})}}, nullptr, nullptr, "t", "a"},
         "No data in graph to save.", "No data to save."},
        {"dashboard figure not an object", {SavePage::dashboard, "ana", json("x"), json{{"a", 1}}, nullptr, "t", "d"},
         "Save failed: The figure is not an object.", std::nullopt},
    };
    for (const auto& c : cases) {
        SaveResult r = run_save(c.req, svc);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.toast, toast_record("error", c.message)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
    // None of the refused requests may leave a picture behind.
    EXPECT_TRUE(rr::list_images("ana").empty());
}

TEST_F(SaveFlow, SavesWhatTheUserSeesForEveryPageKind) {
    if (!halvex::testing::require_renderer()) GTEST_SKIP();
    auto svc = default_save_services();

    // Scanner dashboard: the placeholder plot is saved as displayed (no empty check).
    SaveResult d = run_save({SavePage::dashboard, "ana", empty_figure("No selected points"), nullptr, nullptr,
                             "Dashboard PLQY map", "dashboard:pl-plqy-graph"},
                            svc);
    // The toast names the title under which the picture was stored.
    EXPECT_EQ(d.toast, toast_record("success", "Saved: Dashboard PLQY map"));
    ASSERT_TRUE(d.ok());
    auto png = stored_png(*d.image_id);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 3200);
    EXPECT_EQ(png->height, 1960);

    // Analytics: 1920 x 1080 at scale 2 and a status text.
    SaveResult a = run_save({SavePage::analytics, "ana", line_figure(), json{{"xaxis.range[0]", 1.5}, {"xaxis.range[1]", 3}},
                             nullptr, "Analytics PLQY histogram", "analytics:stats-plqy-graph"},
                            svc);
    // The relayout data uses flat Plotly keys such as "xaxis.range[0]", the form a zoom in the
    // browser produces.
    EXPECT_EQ(a.toast, toast_record("success", "Saved: Analytics PLQY histogram"));
    // The dashboard and builder saves report through the toast; the analytics page has this extra
    // text.
    EXPECT_EQ(a.status, "Saved to Inbox images: Analytics PLQY histogram");
    png = stored_png(*a.image_id);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 3840);
    EXPECT_EQ(png->height, 2160);
    // Pixel (2, 2) lies in the margin, outside the grey plot area, so it shows the paper colour.
    EXPECT_EQ(png->at(2, 2)[0], 255);  // white paper

    // Builder card with its caption block.
    json artifact = {{"id", "c1"}, {"title", "PLQY by time"}, {"figure", line_figure()},
                     {"filters", {{"step3", "Samples: S-001"}, {"step4", "plqy ≥ 0.2"}}}};
    // The figure argument is null here: the builder takes its figure, title and filter texts from
    // the artifact.
    SaveResult b = run_save({SavePage::builder, "ana", nullptr, json{{"dragmode", "pan"}}, artifact,
                             builder_inbox_title(artifact, false), "builder-card"},
                            svc);
    EXPECT_EQ(b.toast, toast_record("success", "Saved to Inbox images."));
    png = stored_png(*b.image_id);
    ASSERT_TRUE(png);
    // The height is left open, because the caption block is part of the picture.
    EXPECT_EQ(png->width, 3200);

    auto list = rr::list_images("ana");
    // Three saves, newest first: the builder card, saved last, is at index 0.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].source, "builder-card");
    EXPECT_EQ(list[0].title, "PLQY by time");
    EXPECT_EQ((*rr::load_image("ana", list[0].id))["mime"], "image/png");
}

TEST_F(SaveFlow, RendererErrorTextReachesTheToast) {
    if (!halvex::testing::require_renderer()) GTEST_SKIP();
    // "AAA=" decodes to two bytes, which cannot be an array of 8-byte doubles, so the plot fails
    // inside the browser.
    json bad = {{"data", json::array({json{{"type", "scatter"}, {"y", {{"dtype", "f8"}, {"bdata", "AAA="}}}}})}};
    SaveResult r = run_save({SavePage::pro_dashboard, "ana", bad, nullptr, nullptr, "t", "pro-dashboard:g"},
                            default_save_services());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.toast["kind"], "error");
    // The text after "Save failed: " is the browser's own exception message, so another browser
    // engine could word it differently.
    EXPECT_EQ(r.toast["message"], "Save failed: RangeError: byte length of Float64Array should be a multiple of 8");
    EXPECT_TRUE(rr::list_images("ana").empty());
}

TEST_F(SaveFlow, Scatter3dCameraFromRelayoutIsWhatGetsSaved) {
    if (!halvex::testing::require_renderer()) GTEST_SKIP();
    auto svc = default_save_services();
    // The eye sits almost straight above the origin with y pointing up, far from the default
    // slanted view.
    const json camera = {{"eye", {{"x", 0.1}, {"y", 0.1}, {"z", 2.5}}}, {"up", {{"x", 0}, {"y", 1}, {"z", 0}}},
                         {"center", {{"x", 0}, {"y", 0}, {"z", 0}}}};
    // The two saves have the same figure and title; they differ in the relayout data and in the
    // source.
    SaveResult plain = run_save({SavePage::dashboard, "ana", spiral3d(), nullptr, nullptr, "3D", "dashboard:plain"}, svc);
    SaveResult turned = run_save({SavePage::dashboard, "ana", spiral3d(), json{{"scene.camera", camera}}, nullptr, "3D",
                                  "dashboard:turned"},
                                 svc);
    ASSERT_TRUE(plain.ok()) << plain.toast;
    ASSERT_TRUE(turned.ok()) << turned.toast;
    auto p = stored_png(*plain.image_id);
    auto t = stored_png(*turned.image_id);
    ASSERT_TRUE(p && t);
    // A blank picture would also differ from the first one, so at least one percent of the pixels
    // must show something.
    EXPECT_GT(t->non_background_share(), 0.01);
    EXPECT_NE(p->rgba, t->rgba) << "the relayout camera did not change the saved image";
    // The analytics variant skips the camera object: the picture is the default view.
    SaveResult filtered = run_save({SavePage::analytics, "ana", spiral3d(), json{{"scene.camera", camera}}, nullptr,
                                    "3D", "analytics:filtered"},
                                   svc);
    ASSERT_TRUE(filtered.ok());
}

TEST_F(SaveFlow, StoreFallsBackToFigureJsonWhenRenderingFails) {
    // The report store's own figure save, through the real renderer: a figure over the limits fails
    // to render and is kept as JSON.
    json huge_bins = {{"data", json::array({json{{"type", "histogram"}, {"x", {1, 2}}, {"nbinsx", 100000}}})}};
    // The store gets the renderer as a callback. 100000 bins is over the limit, the callback
    // fails, and the figure itself is stored instead.
    std::string id = rr::save_plot_figure_as_png("ana", huge_bins, "Hist", "test", report_store_png);
    // The mime type tells which form was stored: Plotly JSON here, a PNG for the figure below.
    EXPECT_EQ((*rr::load_image("ana", id))["mime"], "application/plotly+json");
    if (!halvex::testing::require_renderer()) GTEST_SKIP();
    id = rr::save_plot_figure_as_png("ana", line_figure(), "Line", "store", report_store_png);
    auto png = stored_png(id);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 2800);
    EXPECT_EQ(png->height, 1600);
}

TEST_F(SaveFlow, BrowserFromTheSettingAndAClearMessageWhenItIsMissing) {
    // The path is stored with a space on both sides; the error message shows it trimmed.
    idb::set_setting(std::string(zorovuder::services::render::BROWSER_PATH_SETTING_KEY), std::string(" /nonexistent/chromium "));
    // Called again after every change of the setting, here and below, so that the shared renderer
    // picks up the new value.
    configure_shared_renderer(std::filesystem::path(HALVEX_TEST_SOURCE_DIR) / "assets");
    SaveResult r = run_save({SavePage::dashboard, "ana", empty_figure("x"), nullptr, nullptr, "t", "dashboard:g"},
                            default_save_services());
    EXPECT_EQ(r.toast, toast_record("error", "Save failed: The browser set for image rendering (/nonexistent/chromium) is not an executable file."));
    EXPECT_TRUE(rr::list_images("ana").empty());
    // Clearing the setting goes back to PATH.
    idb::set_setting(std::string(zorovuder::services::render::BROWSER_PATH_SETTING_KEY), std::nullopt);
    configure_shared_renderer(std::filesystem::path(HALVEX_TEST_SOURCE_DIR) / "assets");
    if (!halvex::testing::require_renderer()) GTEST_SKIP();
    EXPECT_TRUE(run_save({SavePage::dashboard, "ana", empty_figure("x"), nullptr, nullptr, "t", "dashboard:g"},
                         default_save_services()).ok());
}
