/*
 * Builds the dashboard's plot card and connects its controls to the figures. build_plot_card lays
 * out the component tree, and register_plot_callbacks binds handlers to the ids used in that tree,
 * so an id has to be changed in both places. The drawing handlers unpack their inputs by position
 * into a plain struct and pass it to a draw function, which checks the template, finds the
 * selected points, loads rows and returns a figure. Expected gaps, such as no template or no
 * image, come back as message or empty figures. Saving takes a separate route, in which images
 * referred to by address are embedded into the figure.
 */
#include "zorovuder/ui/dashboard/plot_panel.hpp"

#include <exception>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/db_service/pl_images.hpp"
#include "zorovuder/ui/dashboard/colorscales.hpp"
#include "zorovuder/ui/dashboard/plot_builders.hpp"
#include "zorovuder/ui/dashboard/plot_data.hpp"
#include "zorovuder/ui/dashboard/spectra_plot.hpp"
#include "zorovuder/ui/shared_components/report_save_ui.hpp"
#include "zorovuder/ui/shared_components/save_flow.hpp"

namespace zorovuder::ui::dashboard {

using namespace webui;
namespace sc = shared_components;

namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto l = zorovuder::core::utils::get_logger("zorovuder.ui.dashboard.plot_panel");
    return l;
}

struct GraphInfo {
    std::string_view id, initial, title, tooltip_name;
};
// Order matters: entry 0 is the image graph, which left_column and draw_image_graph read by index,
// and entry i + 1 belongs to METRIC_MAPS[i]. The initial text is empty for the two spectra graphs,
// because they start from empty_spectra_fig instead.
constexpr std::array<GraphInfo, 7> GRAPHS{{
    {"pl-image-graph", "Select a template to see image.", "Dashboard image map", "image map"},
    {"pl-plqy-graph", "Select a template to see PLQY.", "Dashboard PLQY map", "PLQY map"},
    {"pl-peak-graph", "Select a template to see Peak.", "Dashboard Peak map", "Peak map"},
    {"pl-qfls-graph", "Select a template to see QFLS.", "Dashboard QFLS map", "QFLS map"},
    {"pl-nid-graph", "Select a template to see n_id.", "Dashboard n_id map", "n_id map"},
    {"single-spectra-graph", "", "Dashboard Single spectra", "Single spectra plot"},
    {"sweep-spectra-graph", "", "Dashboard Sweep spectra", "Sweep spectra plot"},
}};

// The pointer leads into the constant table and stays valid for the whole run; an unknown id gives
// nullptr, for which the save texts have a general wording.
const GraphInfo* graph_info(std::string_view id) {
    for (const auto& g : GRAPHS)
        if (g.id == id) return &g;
    return nullptr;
}

// Null and empty text both count as no template chosen; other values are passed on as text, since
// the queries bind the id as a string.
std::optional<std::string> template_text(const Json& v) {
    if (v.is_null()) return std::nullopt;
    std::string t = text_of(v);
    if (t.empty()) return std::nullopt;
    return t;
}

// Switch and input values arrive as loose JSON. Null, false, 0, an empty string and an empty list
// or object count as off; a non-empty string counts as on whatever it says, so "0" and "false" are
// true.
bool truthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

Json message(std::string_view text) { return empty_points_fig(text); }

// The measurement and its image geometry, or the message figure of the step that failed.
struct Located {
    // locate_image fills exactly one of the two. Callers have to test failure first and may
    // dereference geom after that.
    std::optional<ImageGeometry> geom;
    std::optional<Json> failure;
};
// The two steps have their own try blocks, so the user can see whether the template lookup or the
// image geometry failed, and the log names the id that was in use.
Located locate_image(const std::string& template_id) {
    std::optional<std::string> mid;
    try {
        mid = fetch_template_measurement_id(template_id);
    } catch (const std::exception& e) {
        log()->error("Dashboard database error while loading template metadata for template_id={}. ({})",
                     template_id, e.what());
        return {std::nullopt, message(MSG_TEMPLATE_DB_ERROR)};
    }
    if (!mid) return {std::nullopt, message(MSG_NO_IMAGE)};
    try {
        return {get_pl_image_geom(*mid), std::nullopt};
    } catch (const std::exception& e) {
        log()->error("Dashboard error while loading PL image geometry for measurement_id={}. ({})", *mid, e.what());
        return {std::nullopt, message(MSG_GEOMETRY_ERROR)};
    }
}

// The id is a type and graph pair instead of plain text, so the save buttons share one type and
// are told apart by the graph they belong to.
Component save_button(std::string_view graph_id) {
    return sc::report_save_button(Id{{"type", "dash-save-inbox"}, {"graph", std::string(graph_id)}},
                                  dash_save_tooltip(graph_id));
}

Component graph_tile(std::string_view graph_id, Json figure) {
    // The relative position makes the tile the reference box for absolutely placed children, and
    // the sizes of 100% let the responsive graph follow the space its column gives it.
    return html::Div(
               {
                   webui::core::Graph({{"figure", std::move(figure)},
                                {"config", {{"displaylogo", false}, {"responsive", true}}},
                                {"className", "dash-graph-fill"},
                                {"style", {{"width", "100%"}, {"height", "100%"}}}})
                       .id(std::string(graph_id)),
                   save_button(graph_id),
               },
               {{"style", {{"position", "relative"}, {"height", "100%"}, {"width", "100%"}}}})
        .className("dash-graph-tile");
}

Component left_column() {
    // The second text of a pair is the tab value. It has to equal the tab of the matching
    // METRIC_MAPS entry, because the panels below are keyed by that and draw_metric_map compares
    // the open tab with it.
    const Json tab_names = Json::array({Json::array({"PLQY", "plqy"}), Json::array({"Peak", "peak"}),
                                        Json::array({"QFLS", "qfls"}), Json::array({"n_id", "nid"})});
    std::vector<Component> tabs;
    for (const auto& t : tab_names)
        tabs.push_back(kit::TabsTab(t[0].get<std::string>(), {{"value", t[1]}}));
    std::vector<Component> tab_children = {kit::TabsList(tabs).className("dash-plot-tablist")};
    tab_children.push_back(
        kit::TabsPanel(graph_tile("pl-image-graph", message(GRAPHS[0].initial)), {{"value", "image"}}));
    // Index i + 1 steps over the image graph in GRAPHS: i = 0 gives the PLQY text, i = 3 the n_id
    // text.
    for (std::size_t i = 0; i < METRIC_MAPS.size(); ++i)
        tab_children.push_back(kit::TabsPanel(graph_tile(METRIC_MAPS[i].graph, message(GRAPHS[i + 1].initial)),
                                              {{"value", std::string(METRIC_MAPS[i].tab)}}));

    Json scales = Json::array();
    for (auto s : HEATMAP_COLOR_SCALES) scales.push_back({{"value", std::string(s)}, {"label", std::string(s)}});

    // keepMounted leaves the controls in the page while the popover is closed, which matters
    // because their values are inputs of the map callbacks. withinPortal false keeps the colour
    // list inside the popover, so that picking an entry does not count as a click outside and
    // close it. The starting values match what reset_heatmap_settings writes; empty Min and Max
    // mean that the range comes from the data.
    Component settings = html::Div(
        kit::Popover(
            {
                kit::PopoverTarget(html::Button("⚙", {{"n_clicks", 0},
                                                       {"type", "button"},
                                                       {"title", "Heatmap settings"},
                                                       {"aria-label", "Heatmap settings"},
                                                       {"style", sc::report_save_button_style(
                                                                     18, {{"position", "static"}, {"lineHeight", 1}})}})
                                       .id("heatmap-settings-btn")),
                kit::PopoverDropdown(kit::Stack(
                    {
                        kit::Group(
                            {
                                kit::Text("Heatmap", {{"fw", 600}, {"size", "sm"}}),
                                kit::Button("Reset",
                                            {{"n_clicks", 0}, {"size", "compact-xs"}, {"variant", "subtle"}, {"color", "orange"}})
                                    .id("heatmap-reset"),
                            },
                            {{"justify", "space-between"}}),
                        kit::Select({{"label", "Color scale"},
                                     {"data", scales},
                                     {"value", "Inferno"},
                                     {"allowDeselect", false},
                                     {"clearable", false},
                                     {"size", "xs"},
                                     {"comboboxProps", {{"withinPortal", false}}}})
                            .id("heatmap-colorscale"),
                        kit::Switch({{"label", "Reverse colors"}, {"checked", false}, {"size", "sm"}, {"color", "orange"}})
                            .id("heatmap-reverse"),
                        kit::Switch({{"label", "Log color"}, {"checked", false}, {"size", "sm"}, {"color", "orange"}})
                            .id("heatmap-log"),
                        kit::Group(
                            {
                                kit::NumberInput(
                                    {{"label", "Min"}, {"value", ""}, {"decimalScale", 6}, {"step", 0.1}, {"size", "xs"}})
                                    .id("heatmap-zmin")
                                    .style({{"flex", 1}}),
                                kit::NumberInput(
                                    {{"label", "Max"}, {"value", ""}, {"decimalScale", 6}, {"step", 0.1}, {"size", "xs"}})
                                    .id("heatmap-zmax")
                                    .style({{"flex", 1}}),
                            },
                            {{"gap", "xs"}, {"grow", true}, {"wrap", "nowrap"}}),
                    },
                    {{"gap", "xs"}})).className("heatmap-settings-dropdown"),
            },
            {{"width", 260}, {"position", "bottom-start"}, {"withArrow", true}, {"keepMounted", true}, {"shadow", "md"}}),
        {{"style", {{"position", "absolute"}, {"left", 10}, {"bottom", 10}, {"zIndex", 10}}}});

    // The relative position at the end anchors the settings button, which is placed 10 px from the
    // lower left corner. The slider reports on mouse release, so a drag triggers the maps once and
    // not at every step. The tabs keep their panels mounted, so graphs on hidden tabs still exist
    // as callback outputs and as sources of selections.
    return kit::Stack(
               {
                   kit::Group(
                       {
                           kit::Switch({{"label", "PL"}, {"checked", true}, {"size", "sm"}, {"color", "orange"}})
                               .id("pl-image-toggle"),
                           kit::Stack(
                               {
                                   kit::Text("PLQY opacity", {{"size", "xs"}, {"ta", "center"}, {"c", "dimmed"}})
                                       .id("opacity-label"),
                                   kit::Slider({{"min", 0.0},
                                                {"max", 1.0},
                                                {"step", 0.05},
                                                {"value", 0.45},
                                                {"marks", Json::array()},
                                                {"size", "sm"},
                                                {"color", "orange"},
                                                {"updatemode", "mouseup"},
                                                {"labelTransitionProps", {{"transition", "fade"}}}})
                                       .id("plqy2-opacity")
                                       .className("pl-opacity-slider"),
                               },
                               {{"gap", 2}, {"miw", 260}}),
                           kit::Switch({{"label", "Overlay"}, {"checked", true}, {"size", "sm"}, {"color", "orange"}})
                               .id("overlay-centers-toggle"),
                       },
                       {{"gap", "md"}, {"wrap", "nowrap"}, {"align", "center"}})
                       .className("dash-plot-controls"),
                   kit::Tabs(tab_children, {{"value", "plqy"}, {"keepMounted", true}, {"color", "orange"}})
                       .id("pl-left-tabs")
                       .className("dash-plot-tabs"),
                   settings,
               },
               {{"gap", "xs"}})
        .className("dash-plot-col")
        .style({{"position", "relative"}});
}

Component right_column() {
    Json max_opts = Json::array();
    for (auto o : SPECTRA_MAX_TRACE_OPTIONS) max_opts.push_back(std::string(o));
    // Both tabs stay mounted, since update_spectra_plots fills the two figures in one run,
    // whichever tab is open.
    return kit::Stack(
               {
                   kit::Group(
                       {
                           kit::Text("Spectra", {{"fw", 600}, {"size", "sm"}}).className("dash-plot-heading"),
                           kit::Group(
                               {
                                   kit::Button("Show all", {{"n_clicks", 0}, {"size", "xs"}, {"color", "gray"}, {"variant", "light"}})
                                       .id("spectra-show-all"),
                                   kit::Switch({{"label", "Log"}, {"checked", false}, {"size", "sm"}, {"color", "orange"}})
                                       .id("spectra-ylog"),
                                   kit::Text("Max spectra", {{"size", "xs"}, {"c", "dimmed"}}),
                                   kit::Select({{"data", max_opts},
                                                {"value", "100"},
                                                {"w", 110},
                                                {"size", "xs"},
                                                {"allowDeselect", false},
                                                {"clearable", false}})
                                       .id("spectra-max-traces"),
                               },
                               {{"gap", "sm"}, {"wrap", "nowrap"}, {"align", "center"}}),
                       },
                       {{"justify", "space-between"}, {"wrap", "nowrap"}, {"align", "center"}})
                       .className("dash-plot-controls"),
                   kit::Tabs(
                       {
                           kit::TabsList({kit::TabsTab("Single", {{"value", "single"}}),
                                          kit::TabsTab("Sweep", {{"value", "sweep"}})})
                               .className("dash-plot-tablist"),
                           kit::TabsPanel(graph_tile("single-spectra-graph", empty_spectra_fig()), {{"value", "single"}}),
                           kit::TabsPanel(graph_tile("sweep-spectra-graph", empty_spectra_fig()), {{"value", "sweep"}}),
                       },
                       {{"value", "single"}, {"keepMounted", true}, {"color", "orange"}})
                       .id("spectra-plots-tabs")
                       .className("dash-plot-tabs"),
               },
               {{"gap", "xs"}})
        .className("dash-plot-col");
}

// Reads by position: 0 to 5 follow map_base_inputs, 6 to 11 follow the list of extra inputs in
// register_plot_callbacks. Reordering either list without these numbers would mix up settings with
// no error, for example Min and Max at 9 and 10.
MapInputs map_inputs(Callback& cb) {
    MapInputs in;
    in.template_id = cb.input(0).json();
    in.single_store = cb.input(1).json();
    in.sweep_store = cb.input(2).json();
    in.show_image = truthy(cb.input(3).json());
    in.show_centers = truthy(cb.input(4).json());
    in.tab = cb.input(5).json();
    in.template_triggered = cb.is_triggered("selected-template-id.data");
    // The image graph registers only the six base inputs, so the heatmap settings keep the
    // defaults of MapInputs there; the metric maps bring 12 inputs.
    if (cb.input_count() > 6) {
        in.opacity = cb.input(6).json();
        in.colorscale = cb.input(7).json();
        in.reverse_colors = truthy(cb.input(8).json());
        in.zmin = cb.input(9).json();
        in.zmax = cb.input(10).json();
        in.log_scale = truthy(cb.input(11).json());
    }
    return in;
}

std::vector<Input> map_base_inputs() {
    return {Input("selected-template-id", "data"), Input("single-store", "data"), Input("sweep-store", "data"),
            Input("pl-image-toggle", "checked"), Input("overlay-centers-toggle", "checked"),
            Input("pl-left-tabs", "value")};
}

}  // namespace

std::string dash_save_title(std::string_view graph_id) {
    if (const auto* g = graph_info(graph_id)) return std::string(g->title);
    return "Dashboard graph";
}

std::string dash_save_tooltip(std::string_view graph_id) {
    if (const auto* g = graph_info(graph_id)) return "Save " + std::string(g->tooltip_name) + " to Report Inbox";
    return "Save to Report Inbox";
}

// PLQY also covers null, non-text and unknown tab values, so the label is never blank.
std::string opacity_label(const Json& tab) {
    std::string name = "PLQY";
    if (tab.is_string()) {
        const auto& t = tab.get_ref<const std::string&>();
        if (t == "peak") name = "Peak";
        else if (t == "qfls") name = "QFLS";
        else if (t == "nid") name = "n_id";
    }
    return name + " opacity";
}

// nullopt means that the shown figure is left as it is, while a message figure replaces it. The
// quick checks on template and tab come first, so that the database and the raster are reached
// only when the map is wanted.
std::optional<Json> draw_metric_map(const MetricMap& map, const MapInputs& in) {
    const std::string label(map.value_label);
    const auto tid = template_text(in.template_id);
    // Comes before the tab test, so clearing the template also resets the maps on hidden tabs.
    if (!tid) return message("Select a template to see " + label + ".");
    // Work for hidden tabs is skipped: with tab "peak", the PLQY map returns nullopt when the
    // opacity changes. The tab is an input itself, so opening it later draws the map with the
    // settings of that moment. A change of template bypasses the test, or hidden maps would go on
    // showing the old template. A null or empty tab does not hold a map back.
    if (truthy(in.tab) && !(in.tab.is_string() && in.tab.get<std::string>() == map.tab) && !in.template_triggered)
        return std::nullopt;

    const auto points = selected_point_ids_from_stores(*tid, in.single_store, in.sweep_store);
    if (points.empty()) return message(MSG_NO_SELECTED_POINTS);

    Located where = locate_image(*tid);
    if (where.failure) return *where.failure;

    Row rows;
    try {
        rows = fetch_metric_rows(*tid, points);
    } catch (const std::exception& e) {
        log()->error("Dashboard database error while loading metric rows for template_id={} value_field={}. ({})",
                     *tid, map.value_field, e.what());
        return message(MSG_POINTS_DB_ERROR);
    }
    if (rows.empty()) return message("No " + label + " data for selected points.");

    Json fig;
    try {
        ImageValueGraphConfig cfg;
        cfg.value_field = std::string(map.value_field);
        cfg.value_label = label;
        cfg.geom = *where.geom;
        cfg.show_centers = in.show_centers;
        cfg.opacity = in.opacity;
        cfg.show_image = in.show_image;
        // A value that is not text leaves colorscale unset, and the choice falls to the figure
        // builder.
        if (in.colorscale.is_string()) cfg.colorscale = in.colorscale.get<std::string>();
        cfg.reverse_colors = in.reverse_colors;
        cfg.zmin_value = in.zmin;
        cfg.zmax_value = in.zmax;
        cfg.log_scale = in.log_scale;
        // Exceptions from here, including RasterTooLarge for a map with too many nodes, are logged
        // and become the message below, so one absurd coordinate costs this map and not the whole
        // callback.
        fig = build_image_value_graph(rows, cfg);
    } catch (const std::exception& e) {
        log()->error("Dashboard plot error while rendering {} for template_id={}. ({})", label, *tid, e.what());
        return message("Could not render " + label + ". Check logs.");
    }
    // Plotly keeps the user's zoom and pan across redraws as long as this value is unchanged, so
    // moving the opacity slider does not reset the view.
    fig["layout"]["uirevision"] = std::string(map.view_key);
    return fig;
}

Json draw_image_graph(const MapInputs& in) {
    // Unlike the metric maps, this graph does not look at the open tab, and a lack of selected
    // points is no reason for a message: the image is then shown without markers.
    const auto tid = template_text(in.template_id);
    if (!tid) return message(GRAPHS[0].initial);
    Located where = locate_image(*tid);
    if (where.failure) return *where.failure;

    Json fig = {{"data", Json::array()}, {"layout", Json::object()}};
    if (in.show_image) add_pl_layout_image(fig, *where.geom);
    // Points are looked up only while the overlay is on, which spares the queries when the markers
    // would not be drawn.
    if (in.show_centers) {
        const auto points = selected_point_ids_from_stores(*tid, in.single_store, in.sweep_store);
        if (!points.empty()) {
            Row rows;
            try {
                rows = fetch_center_rows(*tid, points);
            } catch (const std::exception& e) {
                log()->error("Dashboard database error while loading selected point centers for template_id={}. ({})",
                             *tid, e.what());
                return message(MSG_CENTERS_DB_ERROR);
            }
            add_image_center_points(fig, rows);
        }
    }
    fig["layout"]["margin"] = {{"l", 10}, {"r", 10}, {"t", 10}, {"b", 10}};
    fig["layout"]["autosize"] = true;
    // Set whether or not the image is shown: the ranges come from the image geometry in
    // millimetres, so the markers keep their place when the image is switched off.
    apply_pl_axes(fig, *where.geom);
    return fig;
}

std::pair<Json, Json> update_spectra_plots(const SpectraInputs& in) {
    const int limit = spectra_limit(in.max_traces);
    auto both_empty = [] { return std::make_pair(empty_spectra_fig(), empty_spectra_fig()); };
    const auto tid = template_text(in.template_id);
    if (!tid) return both_empty();

    const auto store_points = selected_point_ids_from_stores(*tid, in.single_store, in.sweep_store);
    const SpectraPlotPlan plan = plan_spectra_plots(store_points, in.selected_data, in.hover_data, in.show_all_triggered);
    if (plan.point_ids.empty()) return both_empty();

    // limit applies to the two kinds separately: with 100 there can be 100 single and 100 sweep
    // spectra. The points are the same for both, taken from the plan.
    const Row single = spectra_rows_for_plot("Spectra", *tid, in.single_store, plan.point_ids, limit, plan.fallback);
    const Row sweep = spectra_rows_for_plot("Spectra_Sweep", *tid, in.sweep_store, plan.point_ids, limit, plan.fallback);
    if (single.empty() && sweep.empty()) return both_empty();

    Json a = build_spectra_figure(single, limit, plan.highlight);
    Json b = build_spectra_figure(sweep, limit, plan.highlight);
    set_spectra_log_y(a, in.log_y);
    set_spectra_log_y(b, in.log_y);
    return {std::move(a), std::move(b)};
}

Json embed_dashboard_layout_images(const Json& figure) {
    // Works on a copy, so the caller's figure keeps its image addresses. An address needs the
    // running application to resolve, while a data URI carries the picture inside the saved
    // figure. A figure without a layout or a list of images comes back unchanged.
    Json out = figure;
    if (!out.is_object()) return out;
    auto layout = out.find("layout");
    if (layout == out.end() || !layout->is_object()) return out;
    auto images = layout->find("images");
    if (images == layout->end() || !images->is_array()) return out;
    for (auto& img : *images) {
        if (!img.is_object()) continue;
        auto src = img.find("source");
        if (src == img.end() || !src->is_string()) continue;
        const std::string s = src->get<std::string>();
        // Skips pictures that are embedded already and addresses that do not lead to a PL image;
        // rfind with position 0 tests just the start of the text.
        if (s.rfind("data:image/", 0) == 0 || s.find("/image/") == std::string::npos) continue;
        const auto mid = measurement_id_from_image_src(s);
        if (!mid) continue;
        // A failure concerns one image: it keeps its address, and the loop goes on with the next.
        try {
            const auto loaded = services::db_service::load_pl_image(*mid);
            if (!loaded.data || loaded.data->empty()) continue;
            *src = "data:" + loaded.mime + ";base64," +
                   zorovuder::core::utils::base64_encode(std::span<const unsigned char>(loaded.data->data(), loaded.data->size()));
        } catch (const std::exception& e) {
            log()->warn("Could not inline PL image of measurement_id={} for saving. ({})", *mid, e.what());
        }
    }
    return out;
}

SaveOutcome save_dashboard_graph(std::string_view graph_id, const Json& figure, const Json& relayout,
                                 const std::optional<std::string>& username) {
    sc::SaveRequest req;
    req.page = sc::SavePage::dashboard;
    req.username = username;
    req.figure = figure;
    req.relayout = relayout;
    req.title = dash_save_title(graph_id);
    // Gives for example dashboard:pl-plqy-graph. The prefix is repeated as source_prefix in
    // register_plot_callbacks, and the two have to agree if saves from either route are to carry
    // the same source.
    req.source = "dashboard:" + std::string(graph_id);
    sc::SaveServices services = sc::default_save_services();
    services.inline_layout_images = embed_dashboard_layout_images;
    const sc::SaveResult r = sc::run_save(req, services);
    return {r.toast, r.ok()};
}

Component build_plot_card() {
    return kit::Card(html::Div(
                         {
                             html::Div(left_column()).id("dash-plot-left").className("dash-plot-left"),
                             html::Div().id("dash-plot-splitter").className("dash-plot-splitter"),
                             html::Div(right_column()).id("dash-plot-right").className("dash-plot-right"),
                         })
                         .className("dash-plot-split"),
                     {{"withBorder", true}, {"shadow", "sm"}, {"radius", "md"}, {"padding", "md"}})
        .className("dash-plot-card");
}

void register_plot_callbacks(App& app) {
    app.callback({.name = "update_opacity_label",
                  .outputs = {Output("opacity-label", "children")},
                  .inputs = {Input("pl-left-tabs", "value")}},
                 [](Callback& cb) -> Outputs { return opacity_label(cb.input(0).json()); });

    // The returned values follow the order of the outputs and repeat the presets from left_column.
    // Writing them changes inputs of the metric maps, so the maps redraw without a direct call.
    // prevent_initial_call ties the reset to a click and not to page load.
    app.callback({.name = "reset_heatmap_settings",
                  .outputs = {Output("heatmap-colorscale", "value"), Output("heatmap-reverse", "checked"),
                              Output("heatmap-log", "checked"), Output("heatmap-zmin", "value"),
                              Output("heatmap-zmax", "value")},
                  .inputs = {Input("heatmap-reset", "n_clicks")},
                  .prevent_initial_call = true},
                 [](Callback&) -> Outputs { return {"Inferno", false, false, "", ""}; });

    app.callback({.name = "draw_image_graph", .outputs = {Output("pl-image-graph", "figure")}, .inputs = map_base_inputs()},
                 [](Callback& cb) -> Outputs { return draw_image_graph(map_inputs(cb)); });

    // One callback per map. m is captured by reference, which works because it refers to the
    // element of METRIC_MAPS and not to a loop copy; with a copy, the handler would be left with a
    // dangling reference once the loop moves on.
    for (const MetricMap& m : METRIC_MAPS) {
        std::vector<Input> inputs = map_base_inputs();
        for (auto [id, prop] : {std::pair{"plqy2-opacity", "value"}, {"heatmap-colorscale", "value"},
                                {"heatmap-reverse", "checked"}, {"heatmap-zmin", "value"},
                                {"heatmap-zmax", "value"}, {"heatmap-log", "checked"}})
            inputs.emplace_back(id, prop);
        app.callback({.name = std::string(m.callback),
                      .outputs = {Output(std::string(m.graph), "figure")},
                      .inputs = std::move(inputs)},
                     [&m](Callback& cb) -> Outputs {
                         auto fig = draw_metric_map(m, map_inputs(cb));
                         // Leaves the figure in the browser untouched, which is how a map on a
                         // hidden tab keeps its last drawing.
                         if (!fig) return no_update;
                         return std::move(*fig);
                     });
    }

    {
        // Positions 0 to 4 are these fixed inputs; from 5 on comes one selectedData per map graph,
        // then Show all and the spectra tab. Another fixed input would move the offset 5 used in
        // the handler.
        std::vector<Input> inputs = {Input("selected-template-id", "data"), Input("single-store", "data"),
                                     Input("sweep-store", "data"), Input("spectra-max-traces", "value"),
                                     Input("spectra-ylog", "checked")};
        std::vector<State> states;
        for (auto g : MAP_GRAPH_IDS) inputs.emplace_back(std::string(g), "selectedData");
        inputs.emplace_back("spectra-show-all", "n_clicks");
        // The handler does not read this value; it is listed so that switching the spectra tab
        // triggers a redraw.
        inputs.emplace_back("spectra-plots-tabs", "value");
        // Hover data is state and not input, so moving the mouse over a map does not run the
        // callback; the last value is read when something else does.
        for (auto g : MAP_GRAPH_IDS) states.emplace_back(std::string(g), "hoverData");
        app.callback({.name = "update_spectra_plots",
                      .outputs = {Output("single-spectra-graph", "figure"), Output("sweep-spectra-graph", "figure")},
                      .inputs = std::move(inputs),
                      .state = std::move(states)},
                     [](Callback& cb) -> Outputs {
                         SpectraInputs in;
                         in.template_id = cb.input(0).json();
                         in.single_store = cb.input(1).json();
                         in.sweep_store = cb.input(2).json();
                         in.max_traces = cb.input(3).json();
                         in.log_y = truthy(cb.input(4).json());
                         // Input 5 + i and state i belong to the same graph, since both lists were
                         // filled in the order of MAP_GRAPH_IDS.
                         for (std::size_t i = 0; i < MAP_GRAPH_IDS.size(); ++i) {
                             in.selected_data.push_back(cb.input(5 + i).json());
                             in.hover_data.push_back(cb.state(i).json());
                         }
                         // Asks what triggered this run, since the click count stays above 0 after
                         // the first click and would keep Show all on for later runs.
                         in.show_all_triggered = cb.is_triggered("spectra-show-all.n_clicks");
                         auto [a, b] = update_spectra_plots(in);
                         return {std::move(a), std::move(b)};
                     });
    }

    sc::register_toast_callbacks(app, "dash", "render_dash_toast", "hide_dash_toast");

    sc::GraphSaveSpec save{.prefix = "dash",
                           .callback_name = "save_dashboard_graph_to_inbox",
                           .page = sc::SavePage::dashboard,
                           .graphs = {},
                           .source_prefix = "dashboard:"};
    for (auto g : DASH_SAVE_GRAPH_IDS) save.graphs.push_back({std::string(g), dash_save_title(g)});
    sc::SaveServices services = sc::default_save_services();
    // The same hook as in save_dashboard_graph, so that saves made through the buttons can embed
    // the PL image too.
    services.inline_layout_images = embed_dashboard_layout_images;
    sc::register_graph_save_callback(app, std::move(save), std::move(services));
}

}  // namespace zorovuder::ui::dashboard
