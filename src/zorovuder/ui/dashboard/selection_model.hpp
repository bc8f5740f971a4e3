#pragma once
// Spectrum selection per point and kind (single / sweep), held compactly in browser stores:
//   {"mode": "all", "except": [ids...]}  every spectrum of the kind except those listed
//   {"mode": "some", "ids": [ids...]}    exactly the listed spectra (non-empty)
//   null                                 nothing selected
// Stores map point id (text) → entry. Point and spectrum ids are compared as text. Every read normalises.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard {

inline constexpr double DEBOUNCE_MS = 250;

// A canonical entry or null: ids and exceptions as text, de-duplicated in first-seen order, empty ids
// dropped; a some-entry without ids and anything that is not an entry become null.
Json normalize_sel(const Json& entry);
Json get_point_sel(const Json& store, const Json& point_id);
// A copy of the store with the entry set, or the point removed when the entry normalises to null.
Json set_point_sel(const Json& store, const Json& point_id, const Json& entry);

std::int64_t selected_count(const Json& entry, std::int64_t total);
// "unchecked", "checked" or "indeterminate"
std::string tri_state(std::int64_t count, std::int64_t total);
Json compact_sel_for_total(const Json& entry, std::int64_t total);
bool is_selected(const Json& entry, const Json& spectrum_id);
Json toggle_one(const Json& entry, const Json& spectrum_id);
Json set_all_or_none(const Json& entry, std::int64_t total);
bool are_all_ids_selected(const Json& entry, const Json& ids);
Json apply_subset(const Json& entry, const Json& ids, bool make_selected);

struct DebounceResult {
    bool skip = false;
    Json state;  // the state to store (unchanged when skipped or without a time stamp)
};
// Same key as the last accepted click and less than `ms` later: skipped. `ts` is the click time in
// milliseconds (null: never skipped, state unchanged).
DebounceResult debounce_should_skip(const Json& state, const Json& key, const Json& ts, double ms = DEBOUNCE_MS);

// Point ids that are keys of either store, as text, empty ones dropped, sorted ascending as text.
std::vector<std::string> store_candidate_point_ids(const Json& single_store, const Json& sweep_store);

struct SpectraTotals {
    std::int64_t single = 0, sweep = 0;
};
// The candidates (in their order) that have at least one selected spectrum given their totals; a point
// missing from `totals` counts with totals 0 (an all-entry then selects nothing, a some-entry its ids).
std::vector<std::string> points_with_selection(const std::vector<std::string>& candidates,
                                               const std::map<std::string, SpectraTotals>& totals,
                                               const Json& single_store, const Json& sweep_store);

}  // namespace zorovuder::ui::dashboard
