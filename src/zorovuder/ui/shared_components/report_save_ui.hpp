#pragma once
// The UI side of saving plots to the report inbox: the round save button of a graph tile, the toast
// components of a page, and the save, toast-render and toast-hide callbacks a page registers.
//
//   layout:   html::Div({core::Graph().id("pl-plqy-graph"),
//                        report_save_button(Id{{"type", "dash-save-inbox"}, {"graph", "pl-plqy-graph"}},
//                                           "Save PLQY map to Report Inbox")}).style({{"position", "relative"}})
//             … toast_components("dash") …
//   register: register_toast_callbacks(app, "dash", "render_dash_toast", "hide_dash_toast");
//             register_graph_save_callback(app, {.prefix = "dash", .callback_name = "save_dashboard_graph_to_inbox",
//                                                .page = SavePage::dashboard, .graphs = {{"pl-plqy-graph", "Dashboard PLQY map"}},
//                                                .source_prefix = "dashboard:"});
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webui/app.hpp"
#include "webui/component.hpp"
#include "zorovuder/ui/shared_components/save_flow.hpp"

namespace zorovuder::ui::shared_components {

// The button: n_clicks 0, tooltip and accessible label `title`, "📥" as its content.
webui::Component report_save_button(webui::Id button_id, std::string title = "Save to Report",
                                    const webui::Json& style = nullptr, int icon_size = 17);

// <p>-toast-store and <p>-progress-toast-store (memory, null), <p>-toast-hide (2200 ms, disabled)
// and the empty <p>-toast container.
std::vector<webui::Component> toast_components(std::string_view prefix);

// What <p>-toast shows for the two records: one styled box, or nothing (null).
webui::Json toast_children(const webui::Json& progress, const webui::Json& result);

// render_<…>_toast (both stores, also on first load) and hide_<…>_toast (each timer tick: clears
// the result store when it holds anything, always disables the timer).
void register_toast_callbacks(webui::App& app, std::string_view prefix, std::string render_name,
                              std::string hide_name);

struct GraphSaveTarget {
    std::string graph_id;
    std::string title;  // inbox title
};

struct GraphSaveSpec {
    std::string prefix;         // "dash", "pro-dash", "stats", "pro-stats"; buttons are {type: <prefix>-save-inbox, graph}
    std::string callback_name;  // "save_dashboard_graph_to_inbox", …
    SavePage page = SavePage::dashboard;
    std::vector<GraphSaveTarget> graphs;
    std::string source_prefix;  // "dashboard:", "pro-dashboard:", "analytics:", "pro-analytics:"
    std::string status_id = {}; // analytics: "stats-save-status" / "pro-stats-save-status"; else empty
};
// Dashboards and analytics: one callback per listed graph (all named callback_name), triggered by that
// graph's button and reading only that graph's figure and relayout data, and user-store.
void register_graph_save_callback(webui::App& app, GraphSaveSpec spec, SaveServices services = default_save_services());

struct ArtifactSaveSpec {
    std::string prefix = "b";                          // "b" or "pb"; buttons are {type: <prefix>-save-inbox, id}
    std::string callback_name = "save_artifact_to_report_inbox";
    std::string artifacts_store = "b-artifacts-store";  // browser list of cards
    std::string graph_type = "b-artifact-graph";        // {type: <graph_type>, id}
    bool pro = false;
    std::string source = "builder-card";
    // When set, the card is taken from the server's stored copy (username, artifact id) instead of
    // the browser's list; nullopt means not found.
    std::function<std::optional<webui::Json>(const std::string& username, const webui::Json& artifact_id)> stored_artifact;
};
// Builder pages: the card with its captions.
void register_artifact_save_callback(webui::App& app, ArtifactSaveSpec spec,
                                     SaveServices services = default_save_services());

}  // namespace zorovuder::ui::shared_components
