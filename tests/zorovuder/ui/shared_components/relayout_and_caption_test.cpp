/*
 * Tests the steps that turn an on-screen plot into a saved report image or builder entry.
 * find_artifact pairs an artifact with its recorded view changes, apply_relayout_snapshot writes
 * such changes into the figure's layout, and the report functions add a white background and a
 * caption block below the plot. Toast and button helpers supply what the user sees meanwhile.
 * Figures and records travel as plain JSON, so the tests compare whole JSON values, and the two
 * constant fixtures are shared by the relayout tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorovuder/ui/shared_components/relayout_snapshot.hpp"
#include "zorovuder/ui/shared_components/report_png.hpp"
#include "zorovuder/ui/shared_components/save_flow.hpp"

using namespace zorovuder::ui::shared_components;
using nlohmann::json;

namespace {
// The starting range of 0 to 10 shows whether a partial range change was ignored, and the text
// value under yaxis.type serves the case where a path runs through something that is not an
// object.
const json kFigure = {
    {"data", json::array({json{{"type", "scatter"}, {"x", {1, 2, 3}}, {"y", {4, 5, 6}}}})},
    {"layout", {{"xaxis", {{"title", {{"text", "E"}}}, {"range", {0, 10}}}}, {"yaxis", {{"type", "log"}}}}}};

const json kCamera = {{"eye", {{"x", 1.2}, {"y", 0.4}, {"z", 2}}}, {"up", {{"x", 0}, {"y", 0}, {"z", 1}}},
                      {"center", {{"x", 0}, {"y", 0}, {"z", 0}}}};
}  // namespace

TEST(RelayoutSnapshot, Table) {
    struct Case {
        const char* what;
        json relayout;
        json expected_layout;  // null: the figure comes back unchanged
    };
    json base = kFigure["layout"];
    // Builds an expected layout from a fresh copy of the base with one value set. The JSON pointer
    // creates missing parents, so axes absent from the base, such as yaxis2, can be named
    // directly.
    auto with = [&](const std::string& path, json v) {
        json l = base;
        l[json::json_pointer(path)] = std::move(v);
        return l;
    };
    // Keys are dotted paths into the layout. Range ends arrive as separate keys and are applied
    // only as a complete pair: 1 and 5 replace [0, 10] by [1, 5], while a lone or null end leaves
    // [0, 10]. Ends may be date texts as well as numbers.
    const std::vector<Case> cases = {
        {"both range ends", {{"xaxis.range[0]", 1}, {"xaxis.range[1]", 5}}, with("/xaxis/range", {1, 5})},
        {"one range end only", {{"xaxis.range[0]", 1}}, base},
        {"a null range end", {{"xaxis.range[0]", 1}, {"xaxis.range[1]", nullptr}}, base},
        {"autorange keeps other axis properties", {{"xaxis.autorange", true}}, with("/xaxis/autorange", true)},
        {"second axis range", {{"yaxis2.range[0]", -1}, {"yaxis2.range[1]", 1}}, with("/yaxis2", {{"range", {-1, 1}}})},
        {"3D camera object", {{"scene.camera", kCamera}}, with("/scene", {{"camera", kCamera}})},
        {"plain keys", {{"dragmode", "pan"}, {"autosize", true}}, [&] {
             json l = base;
             l["dragmode"] = "pan";
             l["autosize"] = true;
             return l;
         }()},
        {"empty path segments are ignored", {{"..xaxis..showgrid", false}}, with("/xaxis/showgrid", false)},
        {"a non-object on the path is replaced", {{"yaxis.type.deep", 1}}, with("/yaxis/type", {{"deep", 1}})},
        {"date range ends", {{"xaxis.range[0]", "2024-01-01"}, {"xaxis.range[1]", "2024-02-01"}},
         with("/xaxis/range", {"2024-01-01", "2024-02-01"})},
        {"empty relayout", json::object(), nullptr},
        {"no relayout", nullptr, nullptr},
        {"relayout not an object", json::array({1}), nullptr},
    };
    for (const auto& c : cases) {
        json out = apply_relayout_snapshot(kFigure, c.relayout);
        if (c.expected_layout.is_null()) {
            EXPECT_EQ(out, kFigure) << c.what;
        } else {
            EXPECT_EQ(out["layout"], c.expected_layout) << c.what << "\n" << out["layout"].dump();
        }
        // The traces must survive whatever happens to the layout.
        EXPECT_EQ(out["data"], kFigure["data"]) << c.what;
    }
}

TEST(RelayoutSnapshot, AbsentFigureAndLayout) {
    // A null figure counts as an empty object, so the result is {} and not null. A layout of the
    // wrong type is replaced, but a figure of the wrong type throws.
    EXPECT_EQ(apply_relayout_snapshot(nullptr, nullptr), json::object());
    EXPECT_EQ(apply_relayout_snapshot(nullptr, {{"xaxis.autorange", true}}),
              (json{{"layout", {{"xaxis", {{"autorange", true}}}}}}));
    json fig = {{"data", json::array()}, {"layout", "broken"}};
    EXPECT_EQ(apply_relayout_snapshot(fig, {{"dragmode", "zoom"}})["layout"], (json{{"dragmode", "zoom"}}));
    EXPECT_THROW(apply_relayout_snapshot(json::array(), {{"a", 1}}), std::invalid_argument);
}

TEST(RelayoutSnapshot, FilteredVariantSkipsUnsafeValues) {
    struct Case {
        const char* what;
        json relayout;
        bool changes;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The filtered variant passes finite numbers, booleans and non-blank text only. One bad range
    // end discards the pair: NaN with 5 leaves the old range in place, not half a new one.
    const std::vector<Case> cases = {
        {"camera object skipped", {{"scene.camera", kCamera}}, false},
        {"NaN range end drops the range", {{"xaxis.range[0]", nan}, {"xaxis.range[1]", 5}}, false},
        {"infinite number skipped", {{"xaxis.dtick", std::numeric_limits<double>::infinity()}}, false},
        {"list skipped", {{"xaxis.range", {1, 2}}}, false},
        {"null skipped", {{"xaxis.autorange", nullptr}}, false},
        {"blank text skipped", {{"dragmode", "  "}}, false},
        {"finite range applied", {{"xaxis.range[0]", 1}, {"xaxis.range[1]", 5}}, true},
        {"boolean applied", {{"xaxis.autorange", true}}, true},
        {"text applied", {{"dragmode", "pan"}}, true},
    };
    for (const auto& c : cases) {
        json filtered = apply_relayout_snapshot_filtered(kFigure, c.relayout);
        EXPECT_EQ(filtered != kFigure, c.changes) << c.what << "\n" << filtered.dump();
        if (c.changes) {
            // For values that pass the filter, both variants must give the same figure.
            EXPECT_EQ(filtered, apply_relayout_snapshot(kFigure, c.relayout)) << c.what;
        }
    }
    // The common variant applies the camera the filtered one skips.
    EXPECT_EQ(apply_relayout_snapshot(kFigure, {{"scene.camera", kCamera}})["layout"]["scene"]["camera"], kCamera);
}

TEST(ReportFigures, EmptyFigure) {
    json f = empty_figure("Nothing to plot");
    EXPECT_EQ(f["data"], json::array());
    EXPECT_EQ(f["layout"]["title"]["text"], "Nothing to plot");
    EXPECT_EQ(f["layout"]["paper_bgcolor"], "white");
    EXPECT_EQ(f["layout"]["plot_bgcolor"], "white");
    EXPECT_EQ(f["layout"]["margin"], (json{{"l", 10}, {"r", 10}, {"t", 30}, {"b", 10}}));
    EXPECT_EQ(f["layout"]["font"]["color"], "#111");
    EXPECT_EQ(f["layout"]["xaxis"]["visible"], false);
    EXPECT_EQ(f["layout"]["yaxis"]["visible"], false);
}

TEST(ReportFigures, WhiteBackgroundKeepsAnOwnPlotBackground) {
    // The paper colour is overwritten even when set, but a plot colour is replaced only when
    // missing or empty.
    EXPECT_EQ(with_white_background(json{{"layout", {{"paper_bgcolor", "#000"}}}})["layout"],
              (json{{"paper_bgcolor", "#ffffff"}, {"plot_bgcolor", "#ffffff"}}));
    EXPECT_EQ(with_white_background(json{{"layout", {{"plot_bgcolor", "#eef"}}}})["layout"]["plot_bgcolor"], "#eef");
    EXPECT_EQ(with_white_background(json{{"layout", {{"plot_bgcolor", ""}}}})["layout"]["plot_bgcolor"], "#ffffff");
    EXPECT_THROW(with_white_background(json(3)), std::invalid_argument);
}

TEST(ReportFigures, CaptionBlockTable) {
    struct Case {
        const char* what;
        json artifact;
        std::string title, filter, adv;
        json margin;
    };
    json fig_with_margin = {{"data", json::array()}, {"layout", {{"title", {{"text", "T"}}}, {"margin", {{"l", 60}, {"b", 10}, {"pad", 4}}}}}};
    // Missing or empty titles become "Plot", and the number 7 becomes the text "7". The step3
    // summary fills the filter line and step4 the advanced one, with "none" in place of an absent
    // summary. A bottom margin of 200 grows by 90 to 290, whereas 10, 100 or none at all end at
    // 218. The other margins keep their own values, extra keys such as pad included, and are
    // filled in only where absent.
    const std::vector<Case> cases = {
        {"no filters", {{"title", "PLQY vs time"}, {"figure", {{"data", json::array()}}}}, "PLQY vs time", "none", "none",
         {{"l", 40}, {"r", 20}, {"t", 40}, {"b", 218}}},
        {"filters not an object", {{"filters", "x"}}, "Plot", "none", "none", {{"l", 40}, {"r", 20}, {"t", 40}, {"b", 218}}},
        {"filter summaries", {{"title", ""}, {"filters", {{"step3", "samples: A, B"}, {"step4", "plqy 0.1–0.5"}}}},
         "Plot", "samples: A, B", "plqy 0.1–0.5", {{"l", 40}, {"r", 20}, {"t", 40}, {"b", 218}}},
        {"own margins, small bottom", {{"title", 7}, {"figure", fig_with_margin}}, "7", "none", "none",
         {{"l", 60}, {"r", 20}, {"t", 40}, {"b", 218}, {"pad", 4}}},
        {"bottom margin widened until the last line fits", {{"figure", {{"layout", {{"margin", {{"b", 100}}}}}}}}, "Plot",
         "none", "none", {{"l", 40}, {"r", 20}, {"t", 40}, {"b", 218}}},
        {"large bottom margin", {{"figure", {{"layout", {{"margin", {{"b", 200}}}}}}}}, "Plot", "none", "none",
         {{"l", 40}, {"r", 20}, {"t", 40}, {"b", 290}}},
    };
    for (const auto& c : cases) {
        json f = artifact_report_figure(c.artifact);
        const json& layout = f["layout"];
        // The title moves into the first caption line; left in the layout as well, it would be
        // drawn twice.
        EXPECT_FALSE(layout.contains("title")) << c.what;
        EXPECT_EQ(layout["margin"], c.margin) << c.what;
        // Stops the test before the indexing below, since reading past the end of a const JSON
        // array is undefined.
        ASSERT_EQ(layout["annotations"].size(), 3u) << c.what;
        const json& a = layout["annotations"];
        EXPECT_EQ(a[0]["text"], c.title) << c.what;
        EXPECT_EQ(a[1]["text"], "Filter: " + c.filter) << c.what;
        EXPECT_EQ(a[2]["text"], "Advanced filters: " + c.adv) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a[i]["xref"], "paper");
            EXPECT_EQ(a[i]["yref"], "paper");
            EXPECT_EQ(a[i]["x"], 0.0);
            EXPECT_EQ(a[i]["xanchor"], "left");
            EXPECT_EQ(a[i]["yanchor"], "top");
            EXPECT_EQ(a[i]["align"], "left");
            EXPECT_EQ(a[i]["showarrow"], false);
            EXPECT_EQ(a[i]["font"]["family"], "Arial");
        }
        // In paper coordinates 0 is the bottom edge of the plot area, so the negative values place
        // the lines in the bottom margin, in reading order. With a top anchor the text hangs down
        // from its y, which is why the margin has to be widened.
        EXPECT_EQ(a[0]["y"], -0.12);
        EXPECT_EQ(a[1]["y"], -0.2);
        EXPECT_EQ(a[2]["y"], -0.27);
        EXPECT_EQ(a[0]["font"]["size"], 13);
        EXPECT_EQ(a[0]["font"]["color"], "#111");
        EXPECT_EQ(a[1]["font"]["size"], 11);
        EXPECT_EQ(a[2]["font"]["color"], "#333");
    }
    // Existing annotations stay first.
    json art = {{"figure", {{"layout", {{"annotations", json::array({json{{"text", "mine"}}})}}}}}};
    json f = artifact_report_figure(art);
    // One annotation of its own plus the three caption lines.
    ASSERT_EQ(f["layout"]["annotations"].size(), 4u);
    EXPECT_EQ(f["layout"]["annotations"][0]["text"], "mine");
}

TEST(Toasts, ActiveToastTable) {
    struct Case {
        const char* what;
        json progress, result;
        std::optional<std::pair<std::string, std::string>> shown;  // kind, message
    };
    // A progress toast hides any stored result. A result is shown only if it is an object with a
    // non-blank message, and a kind that is not recognised, such as "warning", is shown as
    // success.
    const std::vector<Case> cases = {
        {"nothing", nullptr, nullptr, std::nullopt},
        {"result only", nullptr, toast_record("success", "Saved: x"), std::pair{std::string("success"), std::string("Saved: x")}},
        {"progress wins", progress_toast(), toast_record("error", "old"), std::pair{std::string("info"), std::string("Saving image...")}},
        {"blank message", nullptr, toast_record("error", "   "), std::nullopt},
        {"unknown kind shown as success", nullptr, toast_record("warning", "hm"), std::pair{std::string("success"), std::string("hm")}},
        {"result not an object", nullptr, json("Saved"), std::nullopt},
        {"error", json(), toast_record("error", "Save failed: x"), std::pair{std::string("error"), std::string("Save failed: x")}},
    };
    for (const auto& c : cases) {
        auto v = active_toast(c.progress, c.result);
        ASSERT_EQ(v.has_value(), c.shown.has_value()) << c.what;
        // Both sides are known to agree on presence by now, so past this point the two
        // dereferences below are valid.
        if (!v) continue;
        EXPECT_EQ(v->kind, c.shown->first) << c.what;
        EXPECT_EQ(v->message, c.shown->second) << c.what;
        EXPECT_EQ(v->style["position"], "fixed");
        EXPECT_EQ(v->style["top"], "86px");
        EXPECT_EQ(v->style["zIndex"], 5000);
    }
    EXPECT_EQ(toast_style("error")["background"], "#fff4f4");
    EXPECT_EQ(toast_style("info")["color"], "#7a3e00");
    EXPECT_EQ(toast_style("anything")["border"], "1px solid rgba(239,80,0,0.45)");
}

TEST(SaveButton, StyleAndOverrides) {
    json s = report_save_button_style();
    EXPECT_EQ(s["fontSize"], "17px");
    EXPECT_EQ(s["width"], "36px");
    EXPECT_EQ(s["borderRadius"], "999px");
    EXPECT_EQ(s["zIndex"], 12);
    // The first argument sets the font size and the second is merged over the defaults: right and
    // opacity take the given values, while bottom keeps its 10px.
    json o = report_save_button_style(20, {{"right", "50px"}, {"opacity", 0.5}});
    EXPECT_EQ(o["fontSize"], "20px");
    EXPECT_EQ(o["right"], "50px");
    EXPECT_EQ(o["opacity"], 0.5);
    EXPECT_EQ(o["bottom"], "10px");
}

TEST(SaveFlow, FindArtifactAndTitles) {
    json artifacts = json::array({json{{"id", 17}, {"title", "A"}}, json{{"id", "x2"}, {"title", ""}}});
    // The graph ids are deliberately in the opposite order to the artifacts. Relayouts line up
    // with the graph ids by position, so "17" sits at index 1 and must receive the autorange
    // entry, not the pan entry at index 0.
    json graph_ids = json::array({json{{"type", "b-artifact-graph"}, {"id", "x2"}}, json{{"type", "b-artifact-graph"}, {"id", "17"}}});
    json relayouts = json::array({json{{"dragmode", "pan"}}, json{{"xaxis.autorange", true}}});
    // The stored id is the number 17, so ids are matched by their text form.
    auto a = find_artifact(artifacts, "17", graph_ids, relayouts);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->artifact["title"], "A");
    EXPECT_EQ(a->relayout, (json{{"xaxis.autorange", true}}));
    // With no relayout at the graph's position the artifact is still found, and its relayout is
    // null.
    auto b = find_artifact(artifacts, "x2", graph_ids, json::array());
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->relayout.is_null());
    EXPECT_FALSE(find_artifact(artifacts, "nope", graph_ids, relayouts));
    EXPECT_EQ(builder_inbox_title(a->artifact, false), "A");
    // An empty title falls back to a default name, and the flag selects the Pro wording of it.
    EXPECT_EQ(builder_inbox_title(b->artifact, false), "Builder plot");
    EXPECT_EQ(builder_inbox_title(b->artifact, true), "Orvy Pro Builder plot");
}
