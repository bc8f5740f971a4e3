#pragma once
// The dashboard's plot card: the PL image with the four metric maps (PLQY, Peak, QFLS, n_id) of the
// selected points on the left, their single and sweep spectra on the right, and a save-to-inbox button
// on every plot. The callback bodies are plain functions over the browser values (tested on real lab
// databases); register_plot_callbacks wires them to the page.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webui/app.hpp"
#include "webui/components.hpp"
#include "webui/json.hpp"

namespace zorovuder::ui::dashboard {

struct MetricMap {
    std::string_view callback;     // draw_plqy_graph
    std::string_view graph;        // pl-plqy-graph
    std::string_view tab;          // plqy
    std::string_view value_field;  // results_plqy
    std::string_view value_label;  // PLQY
    std::string_view view_key;     // uirevision
};
inline constexpr std::array<MetricMap, 4> METRIC_MAPS{{
    {"draw_plqy_graph", "pl-plqy-graph", "plqy", "results_plqy", "PLQY", "plqy"},
    {"draw_peak_graph", "pl-peak-graph", "peak", "results_peak", "Peak", "peak"},
    {"draw_qfls_graph", "pl-qfls-graph", "qfls", "results_qfls", "QFLS", "qfls"},
    {"draw_nid_graph", "pl-nid-graph", "nid", "results_nid", "n_id", "nid"},
}};

inline constexpr std::array<std::string_view, 7> DASH_SAVE_GRAPH_IDS{
    "pl-image-graph", "pl-plqy-graph", "pl-peak-graph", "pl-qfls-graph", "pl-nid-graph", "single-spectra-graph",
    "sweep-spectra-graph"};
// The five maps in the order their selection and hover data are read.
inline constexpr std::array<std::string_view, 5> MAP_GRAPH_IDS{"pl-image-graph", "pl-plqy-graph", "pl-peak-graph",
                                                               "pl-qfls-graph", "pl-nid-graph"};
inline constexpr std::array<std::string_view, 6> SPECTRA_MAX_TRACE_OPTIONS{"50", "100", "200", "300", "500", "1000"};

inline constexpr std::string_view MSG_NO_SELECTED_POINTS = "No selected points (check spectra in tables).";
inline constexpr std::string_view MSG_NO_IMAGE = "No image for this template.";
inline constexpr std::string_view MSG_TEMPLATE_DB_ERROR = "Database error while loading template metadata. Check logs.";
inline constexpr std::string_view MSG_GEOMETRY_ERROR = "Image metadata error for this template. Check logs.";
inline constexpr std::string_view MSG_POINTS_DB_ERROR = "Database error while loading selected points. Check logs.";
inline constexpr std::string_view MSG_CENTERS_DB_ERROR =
    "Database error while loading selected point centers. Check logs.";

// "Dashboard PLQY map" …; "Dashboard graph" for an unknown graph.
std::string dash_save_title(std::string_view graph_id);
// Tooltip of a graph's save button ("Save PLQY map to Report Inbox").
std::string dash_save_tooltip(std::string_view graph_id);
// "PLQY opacity", "Peak opacity", … for the tab value.
std::string opacity_label(const webui::Json& tab);

// The browser values every map callback reads.
struct MapInputs {
    webui::Json template_id;  // selected-template-id
    webui::Json single_store, sweep_store;
    bool show_image = true;    // pl-image-toggle
    bool show_centers = true;  // overlay-centers-toggle
    webui::Json tab;           // pl-left-tabs
    webui::Json opacity = 0.45;
    webui::Json colorscale = "Inferno";
    bool reverse_colors = false;
    webui::Json zmin, zmax;
    bool log_scale = false;
    bool template_triggered = false;  // selected-template-id fired
};

// A metric map, or nullopt to leave it unchanged (another tab is open and the template did not change).
std::optional<webui::Json> draw_metric_map(const MetricMap& map, const MapInputs& in);
webui::Json draw_image_graph(const MapInputs& in);

struct SpectraInputs {
    webui::Json template_id;
    webui::Json single_store, sweep_store;
    webui::Json max_traces = "100";
    bool log_y = false;
    std::vector<webui::Json> selected_data;  // five maps, MAP_GRAPH_IDS order
    std::vector<webui::Json> hover_data;     // five maps
    bool show_all_triggered = false;
};
// (single figure, sweep figure)
std::pair<webui::Json, webui::Json> update_spectra_plots(const SpectraInputs& in);

// A copy of the figure whose /image/<id> layout images are inlined as data addresses, so that the
// server-side PNG shows the PL image; images that cannot be loaded keep their source.
webui::Json embed_dashboard_layout_images(const webui::Json& figure);

struct SaveOutcome {
    webui::Json toast;  // {kind, message}
    bool stored = false;
};
// The save of one graph: user check, relayout snapshot, images inlined, PNG, report inbox.
// `username` is session_or_guest_username of the user store (nullopt: nobody signed in).
SaveOutcome save_dashboard_graph(std::string_view graph_id, const webui::Json& figure, const webui::Json& relayout,
                                 const std::optional<std::string>& username);

webui::Component build_plot_card();
void register_plot_callbacks(webui::App& app);

}  // namespace zorovuder::ui::dashboard
