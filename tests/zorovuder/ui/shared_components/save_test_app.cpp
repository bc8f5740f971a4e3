// A page with two graphs, their save buttons and the toast area, wired with the shared save
// callbacks, for the browser journey. Serves on 127.0.0.1:<port> with guest access on and the
// internal database in $HALVEX_APPDATA_DIR; prints "listening on <port>".
//   save_test_app [--port N]
// GET /test/inbox lists the guest's inbox (id, title, source, mime, PNG width and height).
#include <cstdio>
#include <cstring>
#include <string>

#include "webui/server.hpp"
#include "webui/webui.hpp"
#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/repo.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/services/render/figure_guard.hpp"
#include "zorovuder/ui/shared_components/report_save_ui.hpp"

using namespace webui;
using namespace zorovuder::ui::shared_components;
namespace rr = zorovuder::services::internal_db::reports_repo;

namespace {

Json scatter() {
    return {{"data", Json::array({Json{{"type", "scatter"}, {"mode", "lines+markers"}, {"x", {1, 2, 3, 4, 5}}, {"y", {3, 1, 4, 1, 5}}}})},
            {"layout", {{"title", {{"text", "Test scatter"}}}, {"margin", {{"t", 40}}}}}};
}

// The two null cells are gaps in the map, so saving also has to cope with missing values.
Json heatmap() {
    return {{"data", Json::array({Json{{"type", "heatmap"}, {"z", {{1, 2, nullptr}, {3, nullptr, 4}, {5, 6, 7}}}}})},
            {"layout", {{"title", {{"text", "Test map"}}}, {"margin", {{"t", 40}}}}}};
}

// Builds one graph with its save button. The button id carries the graph id, and its type starts
// with "dash", the prefix of the save callback registered in main. Relative positioning makes the
// tile the reference box for absolutely placed children.
Component tile(const std::string& graph_id, Json figure, const std::string& tooltip) {
    return html::Div({core::Graph({{"figure", std::move(figure)}, {"style", {{"height", "320px"}}}}).id(graph_id),
                      report_save_button(Id{{"type", "dash-save-inbox"}, {"graph", graph_id}}, tooltip)})
        .style({{"position", "relative"}, {"width", "600px"}, {"display", "inline-block"}});
}

}  // namespace

int main(int argc, char** argv) {
    // Port 0 lets the system choose a free port; the chosen one is printed after bind.
    int port = 0;
    // The loop stops one short of the end, so a --port without a value is ignored instead of
    // reading past the arguments.
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--port")) port = std::stoi(argv[++i]);

    // The database must be open before the setting is written and before a request can reach the
    // store.
    zorovuder::services::internal_db::init_internal_db();
    // Lets the browser save without signing in; the pictures then belong to "guest", the user that
    // the inbox route reads.
    zorovuder::services::internal_db::set_setting_bool("guest_access_enabled", true);

    App app({.title = "Save test", .assets_dir = std::string(HALVEX_SOURCE_DIR) + "/assets",
             .session_secret = "save-test-app-secret-not-for-production"});
    app.set_layout([] {
        // The user store starts as null, meaning nobody is signed in.
        std::vector<Component> kids = {core::Store("user-store", nullptr, core::Storage::local),
                                       tile("test-scatter", scatter(), "Save scatter to Report Inbox"),
                                       tile("test-map", heatmap(), "Save map to Report Inbox")};
        for (auto& c : toast_components("dash")) kids.push_back(std::move(c));
        // A builder card (from the browser's artifact list) and an analytics graph with its status text.
        Json card = {{"id", "c1"}, {"title", "PLQY by sample"}, {"figure", scatter()},
                     {"filters", {{"step3", "Samples: S-001"}, {"step4", "none"}}}};
        // The card is in this store and its figure is also drawn below. The id "c1" has to be the
        // same in the store, the graph and the button, since it is the only link between them.
        kids.push_back(core::Store("b-artifacts-store", Json::array({card})));
        kids.push_back(html::Div({core::Graph({{"figure", card["figure"]}, {"style", {{"height", "320px"}}}})
                                      .id(Id{{"type", "b-artifact-graph"}, {"id", "c1"}}),
                                  report_save_button(Id{{"type", "b-save-inbox"}, {"id", "c1"}}, "Save card image to Report Inbox")})
                           .style({{"position", "relative"}, {"width", "600px"}, {"display", "inline-block"}}));
        for (auto& c : toast_components("b")) kids.push_back(std::move(c));
        // "stats-plqy-graph" appears here, in the button id and in the callback's graph list, and
        // "stats-save-status" must equal the callback's status_id.
        kids.push_back(html::Div({core::Graph({{"figure", scatter()}, {"style", {{"height", "320px"}}}}).id("stats-plqy-graph"),
                                 report_save_button(Id{{"type", "stats-save-inbox"}, {"graph", "stats-plqy-graph"}},
                                                    "Save current graph state to Report Inbox"),
                                 kit::Text("").id("stats-save-status")})
                           .style({{"position", "relative"}, {"width", "600px"}, {"display", "inline-block"}}));
        for (auto& c : toast_components("stats")) kids.push_back(std::move(c));
        return html::Div(std::move(kids)).id("root");
    });
    // The prefix ties these callbacks to the toast components that the layout added for "dash";
    // "b" and "stats" work the same way.
    register_toast_callbacks(app, "dash", "render_dash_toast", "hide_dash_toast");
    // The graph list maps each graph id to the title of the saved picture. The status id is empty
    // because these tiles have no status text.
    register_graph_save_callback(app, {.prefix = "dash",
                                       .callback_name = "save_dashboard_graph_to_inbox",
                                       .page = SavePage::dashboard,
                                       .graphs = {{"test-scatter", "Test scatter"}, {"test-map", "Test map"}},
                                       .source_prefix = "dashboard:",
                                       .status_id = ""});
    register_toast_callbacks(app, "b", "render_builder_toast", "hide_builder_toast");
    // Default options: the ids beginning with "b-" in the layout have to fit the defaults.
    register_artifact_save_callback(app, {});
    register_toast_callbacks(app, "stats", "render_stats_toast", "hide_stats_toast");
    register_graph_save_callback(app, {.prefix = "stats",
                                       .callback_name = "save_analytics_snapshot",
                                       .page = SavePage::analytics,
                                       .graphs = {{"stats-plqy-graph", "Analytics PLQY histogram"}},
                                       .source_prefix = "analytics:",
                                       .status_id = "stats-save-status"});
    // Lets the browser test check what was stored without going through the UI.
    app.route("GET", "/test/inbox", [](Request&) {
        Json out = Json::array();
        for (const auto& e : rr::list_images("guest")) {
            Json item = rr::to_json(e);
            // An entry whose record does not load is still listed, but without mime type and size.
            if (auto rec = rr::load_image("guest", e.id)) {
                item["mime"] = (*rec)["mime"];
                auto png = zorovuder::services::render::base64_decode((*rec)["b64"].get<std::string>());
                // The size is read from the image bytes. Bad base64 or unreadable bytes leave
                // width and height out.
                if (auto size = png ? zorovuder::services::render::image_size_from_bytes(*png) : std::nullopt) {
                    item["width"] = size->width;
                    item["height"] = size->height;
                }
            }
            out.push_back(item);
        }
        return Response::json(out);
    });

    Server server(app, {.host = "127.0.0.1", .port = port});
    // Binding is separate from listening, so the port is known and can be announced before the
    // blocking call below.
    if (!server.bind()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::printf("listening on %d\n", server.port());
    // Output to a pipe is buffered; without the flush a test that waits for this line would not
    // see it.
    std::fflush(stdout);
    return server.listen() ? 0 : 1;
}
