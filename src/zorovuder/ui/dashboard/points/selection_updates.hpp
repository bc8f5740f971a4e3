#pragma once
// The spectra selection's answers to the user's clicks (select or clear all points, a point's tri-state
// box, select or clear all spectra of a detail table, one spectrum's box, another template), and the
// row transactions that keep the points grid's counts and boxes current without reloading it.
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorovuder/ui/dashboard/points/points_grid.hpp"

namespace zorovuder::ui::dashboard::points {

// Spectra totals of points read from the lab database; points it does not return count (0, 0).
using TotalsFetcher =
    std::function<std::unordered_map<std::string, PointCounts>(const std::string& template_id,
                                                              const std::vector<std::string>& point_ids)>;

enum class TriggerKind { none, template_changed, points_toggle, single_toggle, sweep_toggle, points_cell, spec_cell,
                         sweep_cell };

// What fired, with the concrete identifier's key (tpl or pid) and, for cell clicks, the event.
struct StoreTrigger {
    TriggerKind kind = TriggerKind::none;
    Json id_key;  // tpl of a points toggle or grid, pid of a detail button or grid
    Json event;   // cellClicked
};

struct UpdateStoresInput {
    Json template_id;  // selected-template-id
    StoreTrigger trigger;
    std::vector<Json> points_grid_tpls;     // tpl of each points grid, in layout order
    std::vector<Json> points_grid_rows;     // their row data, paired by position
    // Or, when not empty, views of the row data held elsewhere (the callback's states: thousands of
    // rows are not copied).
    std::vector<const Json*> points_grid_views;
    std::vector<Json> points_toggle_tpls;   // tpl of each select-all button of the points card
    std::vector<Json> single_toggle_pids;   // pid of each btn-single-toggle
    std::vector<Json> sweep_toggle_pids;    // pid of each btn-sweep-toggle
    std::vector<Json> spec_grid_rows;       // row data of each point-spec-grid
    std::vector<Json> sweep_grid_rows;      // row data of each point-sweep-grid
    Json single_store, sweep_store, debounce;
};

// nullopt: the output is left unchanged.
struct UpdateStoresResult {
    std::optional<Json> single_store, sweep_store, debounce;
    std::vector<std::optional<Json>> transactions;  // one per points grid
};

UpdateStoresResult update_stores(const UpdateStoresInput& in, const TotalsFetcher& fetch_totals);

// Row update of a point from the new stores and its totals (_compute_parent_update).
Json compute_parent_update(const std::string& point_id, const Json& single_store, const Json& sweep_store,
                           PointCounts totals);
// One transaction per grid ({update: [merged rows]}) or nullopt for a grid none of whose rows changed.
std::vector<std::optional<Json>> build_parent_tx(const std::vector<Json>& grid_rows,
                                                 const std::unordered_map<std::string, Json>& updates);
std::vector<std::optional<Json>> build_parent_tx(const std::vector<const Json*>& grid_rows,
                                                 const std::unordered_map<std::string, Json>& updates);

}  // namespace zorovuder::ui::dashboard::points
