// update_stores over browser values: every branch with the cases that break selections in practice.
#include <gtest/gtest.h>

#include "zorovuder/ui/dashboard/points/selection_updates.hpp"

using namespace zorovuder::ui::dashboard;
using namespace zorovuder::ui::dashboard::points;

namespace {

// EXPECT_EQ compares whole JSON values, so the except array is written even when it is empty. An
// entry lacking the key would be unequal to the one expected.
Json all_entry(Json except = Json::array()) { return Json{{"mode", "all"}, {"except", std::move(except)}}; }
Json some_entry(Json ids) { return Json{{"mode", "some"}, {"ids", std::move(ids)}}; }

// A grid row as load_points_rowdata delivers it, counts loaded.
Json point_row(const std::string& pid, int single, int sweep, bool loaded = true) {
    // The loaded flag is independent of the counts: point_row("P1", 0, 0, false) is a row whose
    // zeros mean "not counted yet" rather than "no spectra".
    return Json{{"point_id", pid},          {"measurement_no", 1},          {"_total_single", single},
                {"_total_sweep", sweep},    {"_spectra_counts_loaded", loaded}, {"selected_count", 0},
                {"total_count", single + sweep}, {"sel_state", "unchecked"}};
}

// Stands in for the browser between callbacks. A test sets a trigger, calls run() and reads the
// result; run() leaves the stores, debounce state and rows in `in` as they were, so apply() has to
// follow before a second click can see the effect of the first.
struct Fixture {
    UpdateStoresInput in;
    std::vector<std::vector<std::string>> fetched;  // point-id lists the database was asked for
    std::unordered_map<std::string, PointCounts> db_totals;

    Fixture() {
        in.template_id = "T1";
        in.points_grid_tpls = {"T1"};
        // The expected counts below come from these rows: P1 has 3 + 2 = 5 spectra, P2 has 1 + 0 =
        // 1 and P3 has 0 + 4 = 4.
        in.points_grid_rows = {Json::array({point_row("P1", 3, 2), point_row("P2", 1, 0), point_row("P3", 0, 4)})};
        in.points_toggle_tpls = {"T1"};
        in.single_store = Json::object();
        in.sweep_store = Json::object();
        // The template named here is the one the stores belong to. It equals in.template_id, so a
        // fresh fixture starts with matching stores.
        in.debounce = Json{{"ts", 0}, {"key", ""}, {"template_id", "T1"}};
    }
    UpdateStoresResult run() {
        return update_stores(in, [this](const std::string&, const std::vector<std::string>& ids) {
            // Logged before the answer is built, so a test can check both how many queries ran and
            // which points each one asked for.
            fetched.push_back(ids);
            std::unordered_map<std::string, PointCounts> out;
            // A point unknown to db_totals is left out of the answer instead of being returned
            // with zeros, as a grouped count query does for a point without rows.
            for (const auto& id : ids)
                if (auto it = db_totals.find(id); it != db_totals.end()) out[id] = it->second;
            return out;
        });
    }
    // The timestamp is in milliseconds and is what the debounce compares, so tests choose it
    // freely and need no real clock.
    void click_tri(const std::string& pid, double ts) {
        in.trigger = {TriggerKind::points_cell, "T1",
                      Json{{"colId", "sel_state"}, {"rowId", pid}, {"data", {{"point_id", pid}}}, {"timestamp", ts}}};
    }
    // The trigger's own id is the point that owns the detail grid, while rowId is the spectrum.
    // Both ids also travel in the row data.
    void click_spectrum(bool sweep, const std::string& pid, const std::string& sid, double ts) {
        in.trigger = {sweep ? TriggerKind::sweep_cell : TriggerKind::spec_cell, pid,
                      Json{{"colId", "__select__"}, {"field", "selected"}, {"rowId", sid},
                           {"data", {{"spectrum_id", sid}, {"point_id", pid}}}, {"timestamp", ts}}};
    }
    // Applies a result as the browser would: stores, debounce, and the grid's rows folded.
    void apply(const UpdateStoresResult& r) {
        // An absent optional means "no change", which differs from an empty object: the empty
        // object clears the store.
        if (r.single_store) in.single_store = *r.single_store;
        if (r.sweep_store) in.sweep_store = *r.sweep_store;
        if (r.debounce) in.debounce = *r.debounce;
        for (std::size_t g = 0; g < r.transactions.size(); ++g) {
            // There is one slot per points grid, in grid order, and an empty slot means that grid
            // receives nothing.
            if (!r.transactions[g]) continue;
            // The matching row is replaced as a whole, so an update must carry the full row. One
            // holding just the changed fields would lose total_count and the rest for the next
            // run.
            for (const auto& u : (*r.transactions[g])["update"])
                for (auto& row : in.points_grid_rows[g])
                    if (row["point_id"] == u["point_id"]) row = u;
        }
    }
    const Json& row(const std::string& pid) const {
        for (const auto& r : in.points_grid_rows[0])
            if (r["point_id"] == pid) return r;
        // Throwing with the id makes a wrong test row show up by name, where a null value would
        // give a confusing comparison failure.
        throw std::runtime_error("no row " + pid);
    }
};

}  // namespace

TEST(UpdateStores, TemplateChangeEmptiesAndSameTemplateKeeps) {
    Fixture f;
    f.in.single_store = Json{{"P1", all_entry()}};
    f.in.trigger = {TriggerKind::template_changed, nullptr, nullptr};
    // Same template as the stores belong to: nothing is emptied.
    auto same = f.run();
    EXPECT_FALSE(same.single_store.has_value());
    EXPECT_FALSE(same.sweep_store.has_value());

    // Just the chosen template moves; the debounce state still says T1, and that mismatch is what
    // empties the stores.
    f.in.template_id = "T2";
    auto other = f.run();
    ASSERT_TRUE(other.single_store && other.sweep_store && other.debounce);
    EXPECT_EQ(*other.single_store, Json::object());
    EXPECT_EQ(*other.sweep_store, Json::object());
    // The reset state names the new template, so the next run for T2 finds a match and keeps its
    // stores.
    EXPECT_EQ(*other.debounce, (Json{{"ts", 0}, {"key", ""}, {"template_id", "T2"}}));

    // First pick after the page was built: the state names no template yet, so the stores empty.
    f.in.debounce = Json{{"ts", 0}, {"key", ""}, {"template_id", nullptr}};
    f.in.template_id = "T1";
    EXPECT_TRUE(f.run().single_store.has_value());
    // A missing state counts the same way.
    f.in.debounce = nullptr;
    EXPECT_TRUE(f.run().single_store.has_value());
}

TEST(UpdateStores, SelectAllPointsTwiceClearsAndUpdatesBoxes) {
    Fixture f;
    f.in.trigger = {TriggerKind::points_toggle, "T1", nullptr};
    auto first = f.run();
    ASSERT_TRUE(first.single_store && first.sweep_store);
    // P2 has no sweep spectra and P3 no single ones, yet both kinds get an all-entry. Select all
    // does not look at whether a kind has spectra.
    for (const char* p : {"P1", "P2", "P3"}) {
        EXPECT_EQ((*first.single_store)[p], all_entry()) << p;
        EXPECT_EQ((*first.sweep_store)[p], all_entry()) << p;
    }
    ASSERT_EQ(first.transactions.size(), 1u);
    ASSERT_TRUE(first.transactions[0]);
    EXPECT_EQ((*first.transactions[0])["update"].size(), 3u);
    f.apply(first);
    EXPECT_EQ(f.row("P1")["sel_state"], "checked");
    EXPECT_EQ(f.row("P1")["selected_count"], 5);
    EXPECT_EQ(f.row("P3")["sel_state"], "checked");
    EXPECT_TRUE(f.fetched.empty()) << "counts came from the grid rows";

    // The trigger is unchanged, but the applied stores now hold full entries for the three points,
    // so the same button clears. Without the apply above it would select again.
    auto second = f.run();
    f.apply(second);
    EXPECT_EQ(f.in.single_store, Json::object());
    EXPECT_EQ(f.in.sweep_store, Json::object());
    for (const char* p : {"P1", "P2", "P3"}) EXPECT_EQ(f.row(p)["sel_state"], "unchecked") << p;
}

TEST(UpdateStoresSelectAll, OneClearedKindStillSelectsEverything) {
    Fixture f;
    // One gap among the six entries is enough to count as "not everything selected". The click
    // must therefore fill the gap and not clear the other five.
    f.in.single_store = Json{{"P1", all_entry()}, {"P3", all_entry()}};  // P2's single entry cleared
    f.in.sweep_store = Json{{"P1", all_entry()}, {"P2", all_entry()}, {"P3", all_entry()}};
    f.in.trigger = {TriggerKind::points_toggle, "T1", nullptr};
    auto r = f.run();
    for (const char* p : {"P1", "P2", "P3"}) {
        EXPECT_EQ((*r.single_store)[p], all_entry()) << p;
        EXPECT_EQ((*r.sweep_store)[p], all_entry()) << p;
    }
}

TEST(UpdateStoresSelectAll, TotalsOfRowsWithoutCountsComeFromOneQuery) {
    Fixture f;
    // P2 has its counts loaded, so the lookup is expected to ask for P1 and P3 in a single call,
    // in grid order.
    f.in.points_grid_rows = {Json::array({point_row("P1", 0, 0, false), point_row("P2", 1, 0), point_row("P3", 0, 0, false)})};
    f.db_totals = {{"P1", {3, 2}}};  // P3 has no spectra rows at all
    f.in.trigger = {TriggerKind::points_toggle, "T1", nullptr};
    auto r = f.run();
    ASSERT_EQ(f.fetched.size(), 1u);
    EXPECT_EQ(f.fetched[0], (std::vector<std::string>{"P1", "P3"}));
    f.apply(r);
    EXPECT_EQ(f.row("P1")["total_count"], 5);
    EXPECT_EQ(f.row("P1")["_spectra_counts_loaded"], true);
    // P3 is missing from the answer and is taken as 0 spectra. With a total of 0 the box stays
    // unchecked, even right after select all.
    EXPECT_EQ(f.row("P3")["total_count"], 0);
    EXPECT_EQ(f.row("P3")["sel_state"], "unchecked");
}

TEST(UpdateStoresSelectAll, ButtonOfAnotherTemplateOrEmptyGridChangesNothing) {
    Fixture f;
    // T9 is not among the toggle templates, so the button has no grid to act on. The second half
    // uses the known T1 with a grid of no rows.
    f.in.trigger = {TriggerKind::points_toggle, "T9", nullptr};
    auto r = f.run();
    EXPECT_FALSE(r.single_store || r.sweep_store);
    f.in.points_grid_rows = {Json::array()};
    f.in.trigger = {TriggerKind::points_toggle, "T1", nullptr};
    r = f.run();
    EXPECT_FALSE(r.single_store || r.sweep_store);
}

TEST(UpdateStoresSpectrum, OneSingleOfFiveGivesIndeterminate) {
    Fixture f;
    // P1 has 5 spectra over both kinds, so one ticked single spectrum gives 1 of 5. The sweep
    // store is not touched by a single box.
    f.click_spectrum(false, "P1", "S1", 1000);
    auto r = f.run();
    ASSERT_TRUE(r.single_store);
    EXPECT_FALSE(r.sweep_store);
    EXPECT_EQ((*r.single_store)["P1"], some_entry({"S1"}));
    f.apply(r);
    EXPECT_EQ(f.row("P1")["selected_count"], 1);
    EXPECT_EQ(f.row("P1")["total_count"], 5);
    EXPECT_EQ(f.row("P1")["sel_state"], "indeterminate");
    // Only the clicked point's row travels.
    EXPECT_EQ((*r.transactions[0])["update"].size(), 1u);
    // The same box again 100 ms later counts once; 300 ms later it unticks and the entry goes away.
    f.click_spectrum(false, "P1", "S1", 1100);
    // The applied state holds S1 at 1000, and 1100 is 100 ms later with the same key, so the click
    // is dropped and S1 stays ticked.
    auto skipped = f.run();
    EXPECT_FALSE(skipped.single_store);
    f.click_spectrum(false, "P1", "S2", 1150);  // another box is never held back
    f.apply(f.run());
    EXPECT_EQ(f.in.single_store["P1"], some_entry({"S1", "S2"}));
    // By now the debounce state holds S2 at 1150, so this click differs in key as well as being
    // late enough. It leaves ["S2"], and the click at 1700 removes that last id; an empty
    // some-entry is erased with its point key.
    f.click_spectrum(false, "P1", "S1", 1400);
    f.apply(f.run());
    f.click_spectrum(false, "P1", "S2", 1700);
    f.apply(f.run());
    EXPECT_FALSE(f.in.single_store.contains("P1"));
    EXPECT_EQ(f.row("P1")["sel_state"], "unchecked");
}

TEST(UpdateStoresSpectrum, SweepBoxOfAPointWithoutGridRowWritesOnlyItsStore) {
    Fixture f;
    // P9 is in no points grid, so there is no parent row to update and the transaction slot stays
    // empty. The store and the debounce state still change.
    f.db_totals = {{"P9", {0, 2}}};
    f.click_spectrum(true, "P9", "W1", 500);
    auto r = f.run();
    ASSERT_TRUE(r.sweep_store);
    EXPECT_EQ((*r.sweep_store)["P9"], some_entry({"W1"}));
    EXPECT_FALSE(r.single_store);
    EXPECT_TRUE(r.debounce);
    EXPECT_FALSE(r.transactions[0]);
    // The key joins kind, point and spectrum, which lets clicks on different boxes pass however
    // close together they are.
    EXPECT_EQ((*r.debounce)["key"], "child-sweep-P9-W1");
}

TEST(UpdateStoresSpectrum, OtherColumnsAndMissingIdsChangeNothing) {
    Fixture f;
    f.in.trigger = {TriggerKind::spec_cell, "P1", Json{{"colId", "orvy_percent"}, {"rowId", "S1"}, {"timestamp", 1}}};
    EXPECT_FALSE(f.run().single_store);
    // Here the column is right but the trigger names no point and the payload has no row data, so
    // nothing tells which store key to change.
    f.in.trigger = {TriggerKind::spec_cell, nullptr, Json{{"colId", "__select__"}, {"rowId", "S1"}, {"timestamp", 1}}};
    EXPECT_FALSE(f.run().single_store);
}

TEST(UpdateStoresTriState, KindsToggleOnTheirOwn) {
    Fixture f;
    // All single spectra of P1 selected, no sweep spectra: the box clears single and selects sweep.
    f.in.single_store = Json{{"P1", all_entry()}};
    // Single is full (3 of 3) and turns off, sweep is empty (0 of 2) and turns on. The row goes
    // from 3 to 2 of 5, so it is indeterminate both before and after.
    f.click_tri("P1", 1000);
    auto r = f.run();
    f.apply(r);
    EXPECT_FALSE(f.in.single_store.contains("P1"));
    EXPECT_EQ(f.in.sweep_store["P1"], all_entry());
    EXPECT_EQ(f.row("P1")["selected_count"], 2);
    EXPECT_EQ(f.row("P1")["sel_state"], "indeterminate");
    EXPECT_EQ(f.in.debounce["key"], "points-tri-P1");
    EXPECT_EQ(f.in.debounce["template_id"], "T1");
    // Again: back to 3 of 5.
    f.click_tri("P1", 1400);
    f.apply(f.run());
    EXPECT_EQ(f.row("P1")["selected_count"], 3);
    EXPECT_EQ(f.row("P1")["sel_state"], "indeterminate");
}

TEST(UpdateStoresTriState, PointWithSingleSpectraOnlyBecomesChecked) {
    Fixture f;
    // The sweep kind has no spectra, so its all-entry adds 0. The sum is 1 + 0 of 1, which is
    // checked.
    f.click_tri("P2", 1000);  // 1 single, 0 sweep
    f.apply(f.run());
    EXPECT_EQ(f.in.single_store["P2"], all_entry());
    EXPECT_EQ(f.in.sweep_store["P2"], all_entry());
    EXPECT_EQ(f.row("P2")["selected_count"], 1);
    EXPECT_EQ(f.row("P2")["sel_state"], "checked");
    // Next click clears both kinds (the sweep kind selects nothing of nothing).
    f.click_tri("P2", 2000);
    f.apply(f.run());
    EXPECT_FALSE(f.in.single_store.contains("P2"));
    EXPECT_EQ(f.row("P2")["sel_state"], "unchecked");
}

TEST(UpdateStoresTriState, DoubleClickWithin250msCountsOnceAndOtherColumnsNothing) {
    Fixture f;
    f.click_tri("P1", 1000);
    f.apply(f.run());
    const Json after_first = f.in.single_store;
    // 1249 - 1000 = 249 ms, the last millisecond inside the window.
    f.click_tri("P1", 1249);
    auto skipped = f.run();
    EXPECT_FALSE(skipped.single_store);
    ASSERT_TRUE(skipped.debounce);
    // Keeping the old time means a run of quick clicks does not push the window forward.
    EXPECT_EQ((*skipped.debounce)["ts"], 1000) << "the old state is written back";
    // The late timestamp rules out the debounce as the reason why nothing changes; the column
    // alone decides.
    f.in.trigger = {TriggerKind::points_cell, "T1", Json{{"colId", "comment"}, {"rowId", "P1"}, {"timestamp", 5000}}};
    auto other = f.run();
    EXPECT_FALSE(other.single_store);
    EXPECT_FALSE(other.transactions[0]);
    // A point the grid does not hold: only the debounce state moves.
    f.click_tri("P7", 9000);
    auto missing = f.run();
    EXPECT_FALSE(missing.single_store);
    ASSERT_TRUE(missing.debounce);
    EXPECT_EQ((*missing.debounce)["key"], "points-tri-P7");
}

TEST(UpdateStoresDetailToggle, AllEntrySelectAllRemovesIt) {
    Fixture f;
    f.in.single_toggle_pids = {"P1"};
    f.in.spec_grid_rows = {Json::array({{{"spectrum_id", "S1"}}, {{"spectrum_id", "S2"}}, {{"spectrum_id", "S3"}}})};
    // The three listed rows are all selected through the all-entry, so the button deselects. The
    // entry has to vanish and not stay behind as an all-entry whose except list names S1, S2 and
    // S3.
    f.in.single_store = Json{{"P1", all_entry()}};
    f.in.trigger = {TriggerKind::single_toggle, "P1", nullptr};
    auto r = f.run();
    ASSERT_TRUE(r.single_store);
    EXPECT_FALSE(r.single_store->contains("P1"));
    // A some-entry listing every row: the listed ids are removed, which leaves no entry either.
    f.in.single_store = Json{{"P1", some_entry({"S1", "S2", "S3"})}};
    r = f.run();
    EXPECT_FALSE(r.single_store->contains("P1"));
    // Nothing selected: all rows become a some-entry; the row shows 3 of 5.
    f.in.single_store = Json::object();
    r = f.run();
    // Selecting from a detail grid writes the listed ids, not an all-entry, even though these
    // three are the whole single total of P1.
    EXPECT_EQ((*r.single_store)["P1"], some_entry({"S1", "S2", "S3"}));
    f.apply(r);
    EXPECT_EQ(f.row("P1")["selected_count"], 3);
}

TEST(UpdateStoresDetailToggle, SweepButtonPairsWithTheSweepGridAtItsPosition) {
    Fixture f;
    // P3 is at index 1, so its rows are the second sweep grid, W1 and W2. Taking the first grid
    // would work on X instead.
    f.in.sweep_toggle_pids = {"P0", "P3"};
    f.in.sweep_grid_rows = {Json::array({{{"spectrum_id", "X"}}}),
                            Json::array({{{"spectrum_id", "W1"}}, {{"spectrum_id", "W2"}}})};
    f.in.sweep_store = Json{{"P3", all_entry({"W2"})}};
    f.in.trigger = {TriggerKind::sweep_toggle, "P3", nullptr};
    auto r = f.run();
    ASSERT_TRUE(r.sweep_store);
    // Not every row selected → select: W2 leaves the exceptions.
    EXPECT_EQ((*r.sweep_store)["P3"], all_entry());
    f.apply(r);
    // The grid lists two rows, but an all-entry covers the point's full sweep total, hence 4 of 4.
    EXPECT_EQ(f.row("P3")["selected_count"], 4);
    EXPECT_EQ(f.row("P3")["sel_state"], "checked");
}

TEST(UpdateStoresTx, RowsTheGridDoesNotHoldAreNeverSent) {
    // P9 is in neither grid and P1 just in the first. The first grid gets one update, and the
    // second, which holds P2 alone, gets none.
    std::unordered_map<std::string, Json> updates{{"P1", {{"point_id", "P1"}, {"sel_state", "checked"}}},
                                                  {"P9", {{"point_id", "P9"}, {"sel_state", "checked"}}}};
    std::vector<Json> grids{Json::array({point_row("P1", 1, 1), point_row("P2", 1, 1)}), Json::array({point_row("P2", 1, 1)})};
    auto tx = build_parent_tx(grids, updates);
    ASSERT_EQ(tx.size(), 2u);
    ASSERT_TRUE(tx[0]);
    ASSERT_EQ((*tx[0])["update"].size(), 1u);
    EXPECT_EQ((*tx[0])["update"][0]["sel_state"], "checked");
    EXPECT_EQ((*tx[0])["update"][0]["measurement_no"], 1) << "update fields merge into the row";
    EXPECT_FALSE(tx[1]);
    EXPECT_TRUE(build_parent_tx(std::vector<Json>{}, updates).empty());
    // With no updates the result still has a slot per grid, so callers can index it by grid. With
    // no grids, as above, it is empty.
    auto none = build_parent_tx(grids, {});
    EXPECT_FALSE(none[0] || none[1]);
}
