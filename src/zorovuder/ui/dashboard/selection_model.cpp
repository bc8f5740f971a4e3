/*
 * Models which spectra of a point are selected, as a JSON entry in a store keyed by point id. Mode
 * "some" lists the selected ids, mode "all" lists the exceptions, and null means nothing is
 * selected. Entries pass through normalize_sel before they are read, so malformed ones behave like
 * null. Changes return new values and leave the arguments untouched; the caller writes them back
 * with set_point_sel. The rest is a click debounce and the search for points that have a
 * selection.
 */
#include "zorovuder/ui/dashboard/selection_model.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace zorovuder::ui::dashboard {

namespace {

// Drops nulls, empty texts and repeats but keeps the first-seen order: ["b", "a", "b", ""] gives
// ["b", "a"].
std::vector<std::string> id_list(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    std::unordered_set<std::string> seen;
    for (const Json& v : list) {
        if (v.is_null()) continue;
        std::string s = text_of(v);
        if (s.empty()) continue;
        if (seen.insert(s).second) out.push_back(std::move(s));
    }
    return out;
}

// An empty "some" becomes null, so that "nothing selected" has one form; an empty exception list
// in make_all means the opposite, everything.
Json make_some(std::vector<std::string> ids) {
    if (ids.empty()) return nullptr;
    return Json{{"mode", "some"}, {"ids", std::move(ids)}};
}
Json make_all(std::vector<std::string> except) { return Json{{"mode", "all"}, {"except", std::move(except)}}; }

bool is_mode(const Json& e, const char* mode) {
    return e.is_object() && e.contains("mode") && e["mode"].is_string() && e["mode"].get_ref<const std::string&>() == mode;
}


// Call it on a normalized entry of the matching mode; otherwise the key may be missing or hold
// values that are not text.
std::vector<std::string> list_of(const Json& e, const char* key) { return e[key].get<std::vector<std::string>>(); }

std::vector<std::string> sorted_set(std::set<std::string> s) { return {s.begin(), s.end()}; }

}  // namespace

// A list of the wrong type reads as empty, so a broken "some" becomes null while a broken "all"
// selects everything.
Json normalize_sel(const Json& entry) {
    if (!entry.is_object() || entry.empty() || !entry.contains("mode") || !entry["mode"].is_string()) return nullptr;
    const auto& mode = entry["mode"].get_ref<const std::string&>();
    if (mode == "some") return make_some(id_list(entry.value("ids", Json::array())));
    if (mode == "all") return make_all(id_list(entry.value("except", Json::array())));
    return nullptr;
}

Json get_point_sel(const Json& store, const Json& point_id) {
    if (!store.is_object()) return nullptr;
    const auto it = store.find(text_of(point_id));
    return it == store.end() ? Json(nullptr) : normalize_sel(*it);
}

// Storing null removes the key, so points without a selection leave nothing behind in the store.
Json set_point_sel(const Json& store, const Json& point_id, const Json& entry) {
    Json out = store.is_object() ? store : Json::object();
    const std::string key = text_of(point_id);
    Json e = normalize_sel(entry);
    if (e.is_null()) out.erase(key);
    else out[key] = std::move(e);
    return out;
}

// "some" counts its ids without looking at the total and may exceed it. For "all", a total of 10
// with 3 exceptions gives 7, and 12 exceptions give 0 rather than a negative count.
std::int64_t selected_count(const Json& entry, std::int64_t total) {
    const Json e = normalize_sel(entry);
    if (is_mode(e, "some")) return std::int64_t(e["ids"].size());
    if (is_mode(e, "all")) return std::max<std::int64_t>(0, std::min(total, total - std::int64_t(e["except"].size())));
    return 0;
}

std::string tri_state(std::int64_t count, std::int64_t total) {
    if (total <= 0 || count <= 0) return "unchecked";
    if (count >= total) return "checked";
    return "indeterminate";
}

// Just drops entries that select nothing; a "some" that lists all ids is not rewritten as "all".
Json compact_sel_for_total(const Json& entry, std::int64_t total) {
    Json e = normalize_sel(entry);
    if (e.is_null() || selected_count(e, total) <= 0) return nullptr;
    return e;
}

bool is_selected(const Json& entry, const Json& spectrum_id) {
    const Json e = normalize_sel(entry);
    const std::string sid = text_of(spectrum_id);
    if (is_mode(e, "some")) {
        const auto ids = list_of(e, "ids");
        return std::find(ids.begin(), ids.end(), sid) != ids.end();
    }
    if (is_mode(e, "all")) {
        const auto ex = list_of(e, "except");
        return std::find(ex.begin(), ex.end(), sid) == ex.end();
    }
    return false;
}

// Flipping membership serves both modes: in "some" a listed id is selected, in "all" it is an
// exception. Toggling b in "all" except [a] gives except [a, b], which deselects b.
Json toggle_one(const Json& entry, const Json& spectrum_id) {
    const Json e = normalize_sel(entry);
    const std::string sid = text_of(spectrum_id);
    if (e.is_null()) return sid.empty() ? Json(nullptr) : make_some({sid});
    const bool some = is_mode(e, "some");
    const auto v = list_of(e, some ? "ids" : "except");
    std::set<std::string> s(v.begin(), v.end());
    if (!sid.empty() && !s.erase(sid)) s.insert(sid);
    return some ? make_some(sorted_set(std::move(s))) : make_all(sorted_set(std::move(s)));
}

// A partial selection is completed first: 4 of 5 becomes "all", 5 of 5 becomes null.
Json set_all_or_none(const Json& entry, std::int64_t total) {
    if (total > 0 && selected_count(entry, total) >= total) return nullptr;
    return make_all({});
}

bool are_all_ids_selected(const Json& entry, const Json& ids) {
    const auto want = id_list(ids);
    if (want.empty()) return true;
    const Json e = normalize_sel(entry);
    if (e.is_null()) return false;
    const bool some = is_mode(e, "some");
    const auto v = list_of(e, some ? "ids" : "except");
    const std::unordered_set<std::string> s(v.begin(), v.end());
    for (const auto& id : want) {
        const bool listed = s.count(id) > 0;
        // In "some" each wanted id must be listed; in "all" none of them may be.
        if (some != listed) return false;
    }
    return true;
}

// Adding to the list means selecting in "some" but deselecting in "all". From "all" except [a],
// deselecting [b, c] gives except [a, b, c], and selecting [a] leaves no exception.
Json apply_subset(const Json& entry, const Json& ids, bool make_selected) {
    const Json e = normalize_sel(entry);
    const auto sub = id_list(ids);
    if (sub.empty()) return e;
    if (e.is_null()) return make_selected ? make_some(sorted_set({sub.begin(), sub.end()})) : Json(nullptr);
    const bool some = is_mode(e, "some");
    const auto v = list_of(e, some ? "ids" : "except");
    std::set<std::string> s(v.begin(), v.end());
    // some: selecting adds ids; all: selecting removes exceptions.
    const bool add = (some == make_selected);
    for (const auto& id : sub) {
        if (add) s.insert(id);
        else s.erase(id);
    }
    return some ? make_some(sorted_set(std::move(s))) : make_all(sorted_set(std::move(s)));
}

DebounceResult debounce_should_skip(const Json& state, const Json& key, const Json& ts, double ms) {
    DebounceResult r;
    r.state = state;
    const auto now = read_number(ts);
    // Without a readable time the click is let through and not recorded.
    if (ts.is_null() || !now) return r;
    if (state.is_object() && state.contains("key") && state["key"] == key) {
        // A skipped click keeps the old time, so the window runs from the last accepted one. With
        // ms at 200, clicks at 1000, 1150 and 1210 are accepted, skipped and accepted.
        if (const auto prev = read_number(state.value("ts", Json())); prev && (*now - *prev) < ms) {
            r.skip = true;
            return r;
        }
    }
    Json next = state.is_object() ? state : Json::object();
    next["ts"] = ts;
    next["key"] = key;
    r.state = std::move(next);
    return r;
}

// Keys alone make a candidate, even if the entry selects nothing; points_with_selection does the
// real check.
std::vector<std::string> store_candidate_point_ids(const Json& single_store, const Json& sweep_store) {
    std::set<std::string> ids;
    for (const Json* store : {&single_store, &sweep_store}) {
        if (!store->is_object()) continue;
        for (const auto& [k, _] : store->items())
            if (!k.empty()) ids.insert(k);
    }
    return {ids.begin(), ids.end()};
}

std::vector<std::string> points_with_selection(const std::vector<std::string>& candidates,
                                               const std::map<std::string, SpectraTotals>& totals,
                                               const Json& single_store, const Json& sweep_store) {
    std::vector<std::string> out;
    for (const auto& pid : candidates) {
        // Missing totals stay at zero, so an "all" entry counts nothing there while a "some" entry
        // still counts its ids.
        SpectraTotals t;
        if (const auto it = totals.find(pid); it != totals.end()) t = it->second;
        const Json key = pid;
        const auto n = selected_count(get_point_sel(single_store, key), t.single) +
                       selected_count(get_point_sel(sweep_store, key), t.sweep);
        if (n > 0) out.push_back(pid);
    }
    return out;
}

}  // namespace zorovuder::ui::dashboard
