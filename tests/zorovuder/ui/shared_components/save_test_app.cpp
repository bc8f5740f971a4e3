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

Json heatmap() {
    return {{"data", Json::array({Json{{"type", "heatmap"}, {"z", {{1, 2, nullptr}, {3, nullptr, 4}, {5, 6, 7}}}}})},
            {"layout", {{"title", {{"text", "Test map"}}}, {"margin", {{"t", 40}}}}}};
}

Component tile(const std::string& graph_id, Json figure, const std::string& tooltip) {
    return html::Div({core::Graph({{"figure", std::move(figure)}, {"style", {{"height", "320px"}}}}).id(graph_id),
                      report_save_button(Id{{"type", "dash-save-inbox"}, {"graph", graph_id}}, tooltip)})
        .style({{"position", "relative"}, {"width", "600px"}, {"display", "inline-block"}});
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--port")) port = std::stoi(argv[++i]);

    zorovuder::services::internal_db::init_internal_db();
    zorovuder::services::internal_db::set_setting_bool("guest_access_enabled", true);

    App app({.title = "Save test", .assets_dir = std::string(HALVEX_SOURCE_DIR) + "/assets",
             .session_secret = "save-test-app-secret-not-for-production"});
    app.set_layout([] {
        std::vector<Component> kids = {core::Store("user-store", nullptr, core::Storage::local),
                                       tile("test-scatter", scatter(), "Save scatter to Report Inbox"),
                                       tile("test-map", heatmap(), "Save map to Report Inbox")};
        for (auto& c : toast_components("dash")) kids.push_back(std::move(c));
        return html::Div(std::move(kids)).id("root");
    });
    register_toast_callbacks(app, "dash", "render_dash_toast", "hide_dash_toast");
    register_graph_save_callback(app, {.prefix = "dash",
                                       .callback_name = "save_dashboard_graph_to_inbox",
                                       .page = SavePage::dashboard,
                                       .graphs = {{"test-scatter", "Test scatter"}, {"test-map", "Test map"}},
                                       .source_prefix = "dashboard:",
                                       .status_id = ""});
    app.route("GET", "/test/inbox", [](Request&) {
        Json out = Json::array();
        for (const auto& e : rr::list_images("guest")) {
            Json item = rr::to_json(e);
            if (auto rec = rr::load_image("guest", e.id)) {
                item["mime"] = (*rec)["mime"];
                auto png = zorovuder::services::render::base64_decode((*rec)["b64"].get<std::string>());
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
    if (!server.bind()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::printf("listening on %d\n", server.port());
    std::fflush(stdout);
    return server.listen() ? 0 : 1;
}
