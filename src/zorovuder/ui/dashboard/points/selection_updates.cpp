/*
 * Turns one click or a template change into new selection stores, a debounce record and row
 * updates for the points grids. update_stores works on copies of the two stores, switches on the
 * trigger kind and changes the copies through the selection model. It needs a point's spectra
 * totals for the tri-state box, taken from a loaded grid row or else from the fetcher. Row updates
 * are computed from the stores after their change, so that step comes last in each branch. Outputs
 * left as nullopt stay unchanged on the page.
 */
#include "zorovuder/ui/dashboard/points/selection_updates.hpp"

#include <cmath>

#include "zorovuder/ui/dashboard/selection_model.hpp"

namespace zorovuder::ui::dashboard::points {

namespace {

std::string text(const Json& v) { return v.is_null() ? std::string() : text_of(v); }

// A missing, unreadable, infinite, zero or negative value counts as 0 and a fraction is cut, so
// 3.9 gives 3. The finite check must come before the cast, because converting infinity or NaN to
// an integer is undefined.
std::int64_t count_of(const Json& row, const char* key) {
    if (!row.contains(key)) return 0;
    const auto v = read_number(row[key]);
    return v && std::isfinite(*v) && *v > 0 ? std::int64_t(*v) : 0;
}

// Text is true when it is not empty, so even the text "false" is true; null, arrays and objects
// are false.
bool truthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return false;
}

// One exception is enough to make an entry not full. Pass a normalized entry or null: value()
// throws when "mode" is present but is not text.
bool is_full_all(const Json& entry) {
    return entry.is_object() && entry.value("mode", "") == "all" && entry.value("except", Json::array()).empty();
}

Json object_or_empty(const Json& v) { return v.is_object() ? v : Json::object(); }

// An empty colId falls through to field. The empty result for an unusable event matches no column
// name, so callers stop there before they read further event keys.
std::string event_column(const Json& ev) {
    if (!ev.is_object()) return {};
    if (ev.contains("colId") && ev["colId"].is_string() && !ev["colId"].get_ref<const std::string&>().empty())
        return ev["colId"];
    if (ev.contains("field") && ev["field"].is_string()) return ev["field"];
    return {};
}

// Holds references and borrowed row pointers into the caller's input, so it must not outlive the
// update_stores call that builds it.
struct Context {
    const UpdateStoresInput& in;
    const TotalsFetcher& fetch;
    std::string template_id;
    std::vector<const Json*> grids;

    // The first row of the point in any points grid.
    const Json* point_row(const std::string& pid) const {
        for (const Json* rows : grids) {
            if (!rows || !rows->is_array()) continue;
            for (const auto& r : *rows)
                if (r.is_object() && r.contains("point_id") && text(r["point_id"]) == pid) return &r;
        }
        return nullptr;
    }

    // From the grid row when its counts are loaded, else from the lab database.
    PointCounts totals_of(const std::string& pid, const Json* row) const {
        // Without this flag, absent count fields would read as 0 and the point would look as if it
        // had no spectra, so such a row is sent to the fetcher instead.
        if (row && row->contains("_spectra_counts_loaded") && truthy((*row)["_spectra_counts_loaded"]))
            return {count_of(*row, "_total_single"), count_of(*row, "_total_sweep")};
        auto got = fetch(template_id, {pid});
        if (auto it = got.find(pid); it != got.end()) return it->second;
        return {};
    }
};

}  // namespace

// Expects the stores as they are after the change. With totals of 5 single and 3 sweep, a single
// entry "all" with 2 exceptions and no sweep entry, the result is 3 selected of 8, so the box is
// "indeterminate". The loaded flag goes into the row as well, which lets a later click use these
// totals without a fetch.
Json compute_parent_update(const std::string& point_id, const Json& single_store, const Json& sweep_store,
                           PointCounts totals) {
    const Json pid = point_id;
    const std::int64_t selected = selected_count(get_point_sel(single_store, pid), totals.single) +
                                  selected_count(get_point_sel(sweep_store, pid), totals.sweep);
    const std::int64_t total = totals.single + totals.sweep;
    return Json{{"point_id", point_id},
                {"_total_single", totals.single},
                {"_total_sweep", totals.sweep},
                {"_spectra_counts_loaded", true},
                {"selected_count", selected},
                {"total_count", total},
                {"sel_state", tri_state(selected, total)}};
}

// The pointers refer to the caller's vector and are needed just for the duration of the call.
std::vector<std::optional<Json>> build_parent_tx(const std::vector<Json>& grid_rows,
                                                 const std::unordered_map<std::string, Json>& updates) {
    std::vector<const Json*> views;
    for (const auto& g : grid_rows) views.push_back(&g);
    return build_parent_tx(views, updates);
}

std::vector<std::optional<Json>> build_parent_tx(const std::vector<const Json*>& grid_rows,
                                                 const std::unordered_map<std::string, Json>& updates) {
    // Sized up front so that position g always belongs to grid g, even when grids before it are
    // null, not a list or without a match.
    std::vector<std::optional<Json>> out(grid_rows.size());
    if (updates.empty()) return out;
    for (std::size_t g = 0; g < grid_rows.size(); ++g) {
        if (!grid_rows[g]) continue;
        const Json& rows = *grid_rows[g];
        if (!rows.is_array()) continue;
        Json merged = Json::array();
        for (const auto& r : rows) {
            if (!r.is_object() || !r.contains("point_id")) continue;
            // A point that appears in several rows or grids is updated in each of them.
            auto it = updates.find(text(r["point_id"]));
            if (it == updates.end()) continue;
            // The whole row is copied first and then overlaid, so the transaction keeps the fields
            // that the update does not name.
            Json m = r;
            for (auto f = it->second.begin(); f != it->second.end(); ++f) m[f.key()] = f.value();
            merged.push_back(std::move(m));
        }
        if (!merged.empty()) out[g] = Json{{"update", std::move(merged)}};
    }
    return out;
}

UpdateStoresResult update_stores(const UpdateStoresInput& in, const TotalsFetcher& fetch_totals) {
    Context ctx{in, fetch_totals, text(in.template_id), in.points_grid_views};
    // The views take precedence; the copied rows are used just when no views were given. Either
    // way the pointers lead into the input, which must stay alive and unmodified.
    if (ctx.grids.empty())
        for (const auto& g : in.points_grid_rows) ctx.grids.push_back(&g);
    Json single = object_or_empty(in.single_store);
    Json sweep = object_or_empty(in.sweep_store);
    Json state = in.debounce.is_object() ? in.debounce : Json{{"ts", 0}, {"key", ""}, {"template_id", nullptr}};
    // A record without a template takes the current one, so a template_changed trigger then sees
    // no change and keeps the stores. The fresh record above holds null, which compares as empty
    // text, so there a named template counts as a change.
    if (!state.contains("template_id")) state["template_id"] = in.template_id;

    UpdateStoresResult res;
    // Early returns below hand back the incoming record as it stands, with both stores left as
    // nullopt.
    res.debounce = state;
    res.transactions.resize(ctx.grids.size());
    const StoreTrigger& t = in.trigger;

    // Reads the local stores by reference, so call it after the new entry has been written to
    // them; called earlier, it would put the old counts into the row.
    auto with_row_update = [&](const std::string& pid, PointCounts totals) {
        std::unordered_map<std::string, Json> updates;
        updates.emplace(pid, compute_parent_update(pid, single, sweep, totals));
        res.transactions = build_parent_tx(ctx.grids, updates);
    };

    switch (t.kind) {
        case TriggerKind::template_changed: {
            // Compared as text, so a repeated report of the same template does not wipe the
            // selection.
            if (text(state["template_id"]) == text(in.template_id)) return res;
            res.single_store = Json::object();
            res.sweep_store = Json::object();
            res.debounce = Json{{"ts", 0}, {"key", ""}, {"template_id", in.template_id}};
            return res;
        }

        case TriggerKind::points_toggle: {
            const std::string tpl = text(t.id_key);
            const Json* rows = nullptr;
            // Templates and grids are paired by position, and the first grid of the template wins.
            // The second bound guards against lists of different length.
            for (std::size_t i = 0; i < in.points_grid_tpls.size() && i < ctx.grids.size(); ++i)
                if (text(in.points_grid_tpls[i]) == tpl) {
                    rows = ctx.grids[i];
                    break;
                }
            if (!rows || !rows->is_array()) return res;
            std::vector<std::string> pids;
            std::vector<const Json*> pid_rows;
            for (const auto& r : *rows) {
                if (!r.is_object() || !r.contains("point_id")) continue;
                std::string pid = text(r["point_id"]);
                if (pid.empty()) continue;
                pids.push_back(std::move(pid));
                // Both lists grow together, so index i means the same point in each.
                pid_rows.push_back(&r);
            }
            if (pids.empty()) return res;
            // The button clears just when each point is fully selected in both stores. With three
            // points of which two are full, the first click selects all three and the next one
            // clears them.
            bool fully = true;
            for (const auto& pid : pids) {
                auto a = single.find(pid);
                auto b = sweep.find(pid);
                if (a == single.end() || b == sweep.end() || !is_full_all(normalize_sel(*a)) ||
                    !is_full_all(normalize_sel(*b))) {
                    fully = false;
                    break;
                }
            }
            // The stores are changed in place: thousands of points, one pass.
            const Json all_entry = Json{{"mode", "all"}, {"except", Json::array()}};
            for (const auto& pid : pids) {
                if (fully) {
                    single.erase(pid);
                    sweep.erase(pid);
                } else {
                    // Not compacted against the totals, unlike the detail toggles: a point without
                    // spectra keeps its "all" entry. If it were dropped, the check above would
                    // never find all points full and the button could not clear.
                    single[pid] = all_entry;
                    sweep[pid] = all_entry;
                }
            }
            std::unordered_map<std::string, PointCounts> totals;
            std::vector<std::string> missing;
            for (std::size_t i = 0; i < pids.size(); ++i) {
                const Json& r = *pid_rows[i];
                if (r.contains("_spectra_counts_loaded") && truthy(r["_spectra_counts_loaded"]))
                    totals[pids[i]] = {count_of(r, "_total_single"), count_of(r, "_total_sweep")};
                else if (!totals.count(pids[i]))
                    missing.push_back(pids[i]);
            }
            // Points without loaded counts are fetched in one call rather than one by one, and a
            // point missing from the answer gets totals of 0 and 0.
            if (!missing.empty()) {
                auto got = fetch_totals(tpl, missing);
                for (const auto& pid : missing) {
                    auto it = got.find(pid);
                    totals[pid] = it == got.end() ? PointCounts{} : it->second;
                }
            }
            std::unordered_map<std::string, Json> updates;
            // Must run before the stores are moved into the result below, since it reads the
            // selection from them.
            for (const auto& pid : pids) updates[pid] = compute_parent_update(pid, single, sweep, totals[pid]);
            res.transactions = build_parent_tx(ctx.grids, updates);
            res.single_store = std::move(single);
            res.sweep_store = std::move(sweep);
            return res;
        }

        case TriggerKind::single_toggle:
        case TriggerKind::sweep_toggle: {
            const bool is_single = t.kind == TriggerKind::single_toggle;
            const std::string pid = text(t.id_key);
            if (pid.empty()) return res;
            const auto& pids = is_single ? in.single_toggle_pids : in.sweep_toggle_pids;
            const auto& grids = is_single ? in.spec_grid_rows : in.sweep_grid_rows;
            std::size_t pos = pids.size();
            for (std::size_t i = 0; i < pids.size(); ++i)
                if (text(pids[i]) == pid) {
                    pos = i;
                    break;
                }
            if (pos >= grids.size() || !grids[pos].is_array()) return res;
            Json ids = Json::array();
            for (const auto& r : grids[pos])
                if (r.is_object() && r.contains("spectrum_id") && !text(r["spectrum_id"]).empty())
                    ids.push_back(text(r["spectrum_id"]));
            if (ids.empty()) return res;
            Json& store = is_single ? single : sweep;
            const Json entry = get_point_sel(store, pid);
            // A single unselected id among the shown rows makes the click select; it clears just
            // when all of them are selected already.
            const bool select = !are_all_ids_selected(entry, ids);
            // Clearing a full "all" entry drops it whole. Going through apply_subset would list
            // the shown ids as exceptions: with 3 rows shown of a total of 5, 2 spectra would stay
            // selected.
            Json next = (!select && is_full_all(entry)) ? Json(nullptr) : apply_subset(entry, ids, select);
            const Json* row = ctx.point_row(pid);
            const PointCounts totals = ctx.totals_of(pid, row);
            // Removes an entry that selects nothing, such as "all" with 4 exceptions when the
            // total is 4.
            next = compact_sel_for_total(next, is_single ? totals.single : totals.sweep);
            store = set_point_sel(store, pid, next);
            (is_single ? res.single_store : res.sweep_store) = store;
            // Without a points row there is nothing to merge an update into, so just the changed
            // store goes out and the debounce output stays unchanged.
            if (!row) {
                res.debounce.reset();
                return res;
            }
            with_row_update(pid, totals);
            return res;
        }

        case TriggerKind::points_cell: {
            const Json& ev = t.event;
            if (event_column(ev) != "sel_state") return res;
            std::string pid = ev.contains("rowId") ? text(ev["rowId"]) : std::string();
            if (pid.empty() && ev.contains("data") && ev["data"].is_object() && ev["data"].contains("point_id"))
                pid = text(ev["data"]["point_id"]);
            const Json ts = ev.contains("timestamp") ? ev["timestamp"] : Json(nullptr);
            // The key contains the point, so quick clicks on two different points both count,
            // while a repeat on the same box within the window is dropped.
            auto d = debounce_should_skip(state, "points-tri-" + pid, ts, DEBOUNCE_MS);
            if (d.skip) return res;
            d.state["template_id"] = in.template_id;
            res.debounce = d.state;
            const Json* row = pid.empty() ? nullptr : ctx.point_row(pid);
            if (!row) return res;
            const PointCounts totals = ctx.totals_of(pid, row);
            single = set_point_sel(single, pid, set_all_or_none(get_point_sel(single, pid), totals.single));
            sweep = set_point_sel(sweep, pid, set_all_or_none(get_point_sel(sweep, pid), totals.sweep));
            res.single_store = single;
            res.sweep_store = sweep;
            with_row_update(pid, totals);
            return res;
        }

        case TriggerKind::spec_cell:
        case TriggerKind::sweep_cell: {
            const bool is_single = t.kind == TriggerKind::spec_cell;
            const Json& ev = t.event;
            const std::string col = event_column(ev);
            if (col != "selected" && col != "__select__") return res;
            std::string sid;
            if (ev.contains("data") && ev["data"].is_object() && ev["data"].contains("spectrum_id"))
                sid = text(ev["data"]["spectrum_id"]);
            if (sid.empty() && ev.contains("rowId")) sid = text(ev["rowId"]);
            const std::string pid = text(t.id_key);
            if (sid.empty() || pid.empty()) return res;
            const Json ts = ev.contains("timestamp") ? ev["timestamp"] : Json(nullptr);
            // Kind, point and spectrum are all part of the key, so ticking several boxes in quick
            // succession loses none of them.
            auto d = debounce_should_skip(state, std::string(is_single ? "child-spec-" : "child-sweep-") + pid + "-" + sid,
                                          ts, DEBOUNCE_MS);
            if (d.skip) return res;
            d.state["template_id"] = in.template_id;
            res.debounce = d.state;
            const Json* row = ctx.point_row(pid);
            const PointCounts totals = ctx.totals_of(pid, row);
            // A reference to the local copy: the assignment below is what the row update then
            // reads.
            Json& store = is_single ? single : sweep;
            Json next = compact_sel_for_total(toggle_one(get_point_sel(store, pid), sid),
                                              is_single ? totals.single : totals.sweep);
            store = set_point_sel(store, pid, next);
            (is_single ? res.single_store : res.sweep_store) = store;
            // A detail grid may be clicked while its point is in no points grid; the store and
            // debounce changes still go out.
            if (row) with_row_update(pid, totals);
            return res;
        }

        case TriggerKind::none: return res;
    }
    return res;
}

}  // namespace zorovuder::ui::dashboard::points
