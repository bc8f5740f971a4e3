/*
 * Assembles the dashboard page and connects its controls to the functions that compute their new
 * state. The page is nested from the plot and points cards outwards into the shared shell, and the
 * callbacks find its elements by id, so ids here and in register_callbacks must stay in step.
 * State between callbacks lives in stores on the page: a picked template is written to
 * selected-template-id, which in turn triggers the tree update. The lambdas mostly unpack
 * arguments by position and pack results in the order of the declared outputs.
 */
#include "zorovuder/ui/dashboard/page.hpp"

#include "zorovuder/ui/dashboard/plot_panel.hpp"
#include "zorovuder/ui/dashboard/points/points_card.hpp"
#include "zorovuder/ui/dashboard/tree_panel.hpp"
#include "zorovuder/ui/shared_components/save_flow.hpp"

namespace zorovuder::ui::dashboard {

using namespace webui;

// The toggle callback reads and writes a store named sb-open that the shell does not create
// itself. The caller supplies it in shell_stores, as build_dashboard_page does.
Component build_page_shell(Component left_panel, Component main_content, std::vector<Component> shell_stores) {
    std::vector<Component> children = std::move(shell_stores);
    // A native tooltip: a kit tooltip would replace the button's class, which the toggle rewrites.
    children.push_back(
        html::Button("<", {{"n_clicks", 0}, {"type", "button"}, {"title", "Toggle sidebar"}, {"aria-label", "Toggle sidebar"}})
            .id("sb-toggle")
            .className("sidebar-toggle open"));
    children.push_back(html::Div(std::move(left_panel)).id("left-sidebar").className("left-sidebar"));
    children.push_back(html::Div(std::move(main_content)).id("main").className("main"));
    return html::Div(children).className("shell");
}

Component build_points_card() { return points::build_points_card(); }

Component build_dashboard_page() {
    Component main = html::Div(
                         {
                             html::Div().className("dash-header-spacer").style({{"height", 70}}),
                             html::Div(
                                 {
                                     html::Div(build_plot_card()).id("dash-top").className("dash-top"),
                                     html::Div().id("dash-splitter").className("dash-splitter"),
                                     html::Div(build_points_card()).id("dash-bottom").className("dash-bottom"),
                                 })
                                 .className("dash-split"),
                         })
                         .className("dash-main-inner")
                         .style({{"width", "100%"}});
    // sb-open starts as true to agree with the "open" class that build_page_shell gives the toggle
    // button.
    std::vector<Component> stores = {
        webui::core::Store("sb-open", true, webui::core::Storage::memory),
        webui::core::Store("dash-toast-store", nullptr, webui::core::Storage::memory),
        webui::core::Store("dash-progress-toast-store", nullptr, webui::core::Storage::memory),
        webui::core::Interval("dash-toast-hide", shared_components::TOAST_HIDE_INTERVAL_MS, true),
    };
    Component shell = build_page_shell(build_left_panel(), std::move(main), std::move(stores));
    // The toast container sits beside the shell rather than inside it, so it is not a child of the
    // sidebar or the main area.
    return html::Div({std::move(shell), html::Div().id("dash-toast")}).className("dash-page");
}

void register_callbacks(App& app) {
    // sb-open is state and not an input because this callback also writes it; as an input it would
    // trigger its own callback. The five returned values must keep the order of the outputs.
    app.callback({.name = "toggle_left_sidebar",
                  .outputs = {Output("left-sidebar", "className"), Output("main", "className"), Output("sb-open", "data"),
                              Output("sb-toggle", "children"), Output("sb-toggle", "className")},
                  .inputs = {Input("sb-toggle", "n_clicks")},
                  .state = {State("sb-open", "data")},
                  .prevent_initial_call = true},
                 [](Callback& cb) -> Outputs {
                     const SidebarState s = toggle_left_sidebar(cb.state(0).json());
                     return {s.sidebar_class, s.main_class, s.open, s.button_text, s.button_class};
                 });

    // The first run is not suppressed here, unlike in the toggle and the template picker. cb.input
    // and cb.state count from 0 in the order listed, so adding an input in the middle shifts the
    // indices used below.
    app.callback(
        {.name = "update_tree",
         .outputs = {Output("db-tree-page", "data"), Output("samples-tree", "children"), Output("db-page-status", "children"),
                     Output("db-page-prev", "disabled"), Output("db-page-next", "disabled")},
         .inputs = {Input("db-page-prev", "n_clicks"), Input("db-page-next", "n_clicks"), Input("db-page-size", "value"),
                    Input("db-start", "value"), Input("db-end", "value"), Input("db-comment", "value"),
                    Input("db-sample", "value"), Input("db-template", "value"), Input("selected-template-id", "data")},
         .state = {State("db-tree-page", "data"), State(Id{{"type", "samples-accordion"}, {"key", ALL}}, "value")}},
        [](Callback& cb) -> Outputs {
            TreeUpdateInput in;
            in.stored_page = cb.state(0).json();
            in.page_size = cb.input(2).json();
            // The order is start, end, sample, comment, template, while the inputs list the
            // comment (5) before the sample (6); hence the swapped indices.
            in.filters = {cb.input(3).json(), cb.input(4).json(), cb.input(6).json(), cb.input(5).json(),
                          cb.input(7).json()};
            in.selected_template_id = cb.input(8).json();
            // A new page size counts as a filter change. A run caused by selected-template-id
            // alone sets none of the three trigger flags.
            for (const char* f : {"db-start", "db-end", "db-sample", "db-comment", "db-template", "db-page-size"})
                in.filter_triggered = in.filter_triggered || cb.is_triggered(f);
            in.prev_triggered = cb.is_triggered("db-page-prev");
            in.next_triggered = cb.is_triggered("db-page-next");
            // The tree is replaced by this callback's output, so the keys of the open accordions
            // are collected from the page and handed to update_tree. Values that are not arrays or
            // strings are skipped.
            for (const auto& item : cb.state(1).items())
                if (item.value.is_array())
                    for (const auto& v : item.value)
                        if (v.is_string()) in.open_samples.push_back(v.get<std::string>());
            TreeUpdateResult r = update_tree(in);
            return {r.page, std::move(r.tree), r.status, r.prev_disabled, r.next_disabled};
        });

    app.callback({.name = "pick_single_template",
                  .outputs = {Output("selected-template-id", "data")},
                  .inputs = {Input(Id{{"type", "tpl-group"}, {"key", ALL}}, "value")},
                  .state = {State(Id{{"type", "tpl-group"}, {"key", ALL}}, "id"), State("selected-template-id", "data")},
                  .prevent_initial_call = true},
                 [](Callback& cb) -> Outputs {
                     const Arg& groups = cb.input(0);
                     // The index is the position of the first triggered group among all matched
                     // groups, and it stays -1 when no group triggered the call.
                     int index = -1;
                     for (const auto& t : cb.triggered())
                         if (t.id.is_pattern() && t.id.type() == "tpl-group") {
                             index = groups.index_of(t.id);
                             break;
                         }
                     auto picked = pick_single_template(groups.values(), index, cb.state(1).json());
                     // An empty result leaves the store untouched, so it does not set off another
                     // tree update.
                     if (!picked) return no_update;
                     return *picked;
                 });

    register_plot_callbacks(app);
    points::register_points_callbacks(app);
}

// The body is built inside the guard's callback, not at registration, so a fresh page is made for
// each call.
void register_page(App& app, auth_access::PageGuards& guards) {
    guards.set_body("dashboard-content",
                    [](Callback&, const auth_access::Viewer&) { return build_dashboard_page(); });
    register_callbacks(app);
}

}  // namespace zorovuder::ui::dashboard
