/*
 * Pins down the rules for selection entries, the small JSON values a store keeps under each point
 * id. A some-entry lists the picked spectra, an all-entry stands for all spectra but the excepted
 * ones, and null means nothing is picked. Ids are compared as text, and an entry left with no ids
 * becomes null and loses its key in the store. Counting an entry against the point's total gives
 * the number behind the checkbox state, and toggles build the next entry from the current one.
 */
#include <gtest/gtest.h>

#include "zorovuder/ui/dashboard/selection_model.hpp"

using namespace zorovuder::ui::dashboard;

namespace {
Json some(std::vector<std::string> ids) { return Json{{"mode", "some"}, {"ids", ids}}; }
Json all(std::vector<std::string> ex = {}) { return Json{{"mode", "all"}, {"except", ex}}; }
}  // namespace

TEST(SelectionModel, Normalize) {
    EXPECT_TRUE(normalize_sel(nullptr).is_null());
    EXPECT_TRUE(normalize_sel(Json::object()).is_null());
    EXPECT_TRUE(normalize_sel(Json{{"mode", "other"}}).is_null());
    EXPECT_TRUE(normalize_sel(Json{{"mode", "some"}, {"ids", Json::array()}}).is_null());
    EXPECT_TRUE(normalize_sel(Json::array({1, 2})).is_null());
    // Numbers become text, so 3 gives "3" and the final 1 repeats "1". Empty and null ids are
    // dropped, and first-seen order is kept rather than sorted.
    EXPECT_EQ(normalize_sel(Json{{"mode", "some"}, {"ids", {3, "1", 3, "", nullptr, 1}}}), some({"3", "1"}));
    EXPECT_EQ(normalize_sel(Json{{"mode", "all"}}), all());
    EXPECT_EQ(normalize_sel(Json{{"mode", "all"}, {"except", {"b", "a", "b"}}}), all({"b", "a"}));
}

TEST(SelectionModel, StoreAccess) {
    // The numeric id 17 is stored under the text key "17", so both forms find the same entry
    // later.
    Json store = set_point_sel(Json::object(), 17, some({"5"}));
    EXPECT_EQ(store, (Json{{"17", some({"5"})}}));
    EXPECT_EQ(get_point_sel(store, "17"), some({"5"}));
    EXPECT_EQ(get_point_sel(store, 17), some({"5"}));
    EXPECT_TRUE(get_point_sel(store, "18").is_null());
    EXPECT_TRUE(get_point_sel(nullptr, "17").is_null());
    // Setting an entry that selects nothing erases the key, so having a key in the store means
    // having a selection.
    store = set_point_sel(store, "17", Json{{"mode", "some"}, {"ids", Json::array()}});
    EXPECT_EQ(store, Json::object());
}

struct CountCase {
    Json entry;
    std::int64_t total, count;
    const char* state;
};
class SelectedCount : public ::testing::TestWithParam<CountCase> {};
TEST_P(SelectedCount, CountsAndTriState) {
    const auto& c = GetParam();
    EXPECT_EQ(selected_count(c.entry, c.total), c.count) << c.entry << " / " << c.total;
    EXPECT_EQ(tri_state(selected_count(c.entry, c.total), c.total), c.state);
}
// An all-entry counts total minus exceptions and stops at 0: 5 - 2 = 3, but 1 - 2 gives 0. A
// some-entry counts its ids whatever the total, so 4 ids against 2 is checked, while a total of 0
// stays unchecked.
INSTANTIATE_TEST_SUITE_P(
    Entries, SelectedCount,
    ::testing::Values(CountCase{nullptr, 5, 0, "unchecked"}, CountCase{all({"a", "b"}), 5, 3, "indeterminate"},
                      CountCase{all({"a", "b"}), 1, 0, "unchecked"}, CountCase{all(), 4, 4, "checked"},
                      CountCase{all(), 0, 0, "unchecked"}, CountCase{all(), -2, 0, "unchecked"},
                      CountCase{some({"1", "2", "3", "4"}), 2, 4, "checked"},
                      CountCase{some({"1", "2", "3", "4"}), 0, 4, "unchecked"},
                      CountCase{some({"1"}), 3, 1, "indeterminate"}));

TEST(SelectionModel, TriState) {
    // Zero of zero is also "all of them", so an empty total has to win over the checked case.
    EXPECT_EQ(tri_state(0, 0), "unchecked");
    EXPECT_EQ(tri_state(3, 3), "checked");
    EXPECT_EQ(tri_state(1, 3), "indeterminate");
    // 3 single + 2 sweep spectra, one selected: 1 of 5
    EXPECT_EQ(tri_state(selected_count(some({"s1"}), 3) + selected_count(nullptr, 2), 3 + 2), "indeterminate");
}

TEST(SelectionModel, ToggleOne) {
    EXPECT_EQ(toggle_one(nullptr, 7), some({"7"}));
    EXPECT_EQ(toggle_one(some({"9"}), "10"), some({"10", "9"}));  // sorted as text
    EXPECT_TRUE(toggle_one(some({"7"}), "7").is_null());
    // In an all-entry a toggle works on the exceptions: unticking adds the id, ticking removes it.
    // An empty except list is still a full selection and not null.
    EXPECT_EQ(toggle_one(all(), "b"), all({"b"}));
    EXPECT_EQ(toggle_one(all({"b"}), "b"), all());
    EXPECT_EQ(toggle_one(all({"c"}), "a"), all({"a", "c"}));
}

TEST(SelectionModel, UntickingEveryExceptedSpectrumCompactsAway) {
    Json e = all();
    for (const char* sid : {"1", "2", "3"}) e = toggle_one(e, sid);
    // Toggling does not know the total, so the entry still says "all" with three exceptions.
    // Compaction is given the total and sees 3 - 3 = 0.
    EXPECT_EQ(e, all({"1", "2", "3"}));
    EXPECT_TRUE(compact_sel_for_total(e, 3).is_null());
    EXPECT_EQ(compact_sel_for_total(all({"1"}), 3), all({"1"}));
    EXPECT_EQ(compact_sel_for_total(some({"1"}), 0), some({"1"}));
}

TEST(SelectionModel, IsSelected) {
    EXPECT_FALSE(is_selected(nullptr, "1"));
    EXPECT_TRUE(is_selected(some({"1"}), 1));
    EXPECT_FALSE(is_selected(some({"1"}), "2"));
    EXPECT_TRUE(is_selected(all({"1"}), "2"));
    EXPECT_FALSE(is_selected(all({"1"}), "1"));
}

TEST(SelectionModel, SelectAllTwiceClears) {
    Json e = set_all_or_none(nullptr, 4);
    EXPECT_EQ(e, all());
    EXPECT_TRUE(set_all_or_none(e, 4).is_null());
    EXPECT_EQ(set_all_or_none(all({"x"}), 4), all());          // partial → all
    // Four listed ids out of 4 count as full, just like an all-entry, so the click clears.
    EXPECT_TRUE(set_all_or_none(some({"1", "2", "3", "4"}), 4).is_null());
    EXPECT_EQ(set_all_or_none(all(), 0), all());                // no total known: select
}

TEST(SelectionModel, Subsets) {
    // An empty list counts as fully selected, even without an entry.
    EXPECT_TRUE(are_all_ids_selected(nullptr, Json::array()));
    EXPECT_FALSE(are_all_ids_selected(nullptr, {"1"}));
    EXPECT_TRUE(are_all_ids_selected(some({"1", "2"}), {1, 2}));
    EXPECT_FALSE(are_all_ids_selected(some({"1"}), {"1", "2"}));
    EXPECT_TRUE(are_all_ids_selected(all({"3"}), {"1", "2"}));
    EXPECT_FALSE(are_all_ids_selected(all({"2"}), {"1", "2"}));

    EXPECT_EQ(apply_subset(some({"5"}), Json::array(), false), some({"5"}));
    EXPECT_EQ(apply_subset(nullptr, {"b", "a"}, true), some({"a", "b"}));
    EXPECT_TRUE(apply_subset(nullptr, {"a"}, false).is_null());
    EXPECT_EQ(apply_subset(some({"c"}), {"b", "a"}, true), some({"a", "b", "c"}));
    // The id "z" was not selected and is ignored. Removing "a" empties the list, so the entry
    // becomes null.
    EXPECT_TRUE(apply_subset(some({"a"}), {"a", "z"}, false).is_null());
    EXPECT_EQ(apply_subset(all({"a", "b"}), {"a"}, true), all({"b"}));
    EXPECT_EQ(apply_subset(all(), {"d", "c"}, false), all({"c", "d"}));
}

TEST(SelectionModel, Debounce) {
    Json state{{"template_id", "T1"}};
    auto r = debounce_should_skip(state, "p1:s1", 1000);
    EXPECT_FALSE(r.skip);
    EXPECT_EQ(r.state, (Json{{"template_id", "T1"}, {"ts", 1000}, {"key", "p1:s1"}}));
    auto r2 = debounce_should_skip(r.state, "p1:s1", 1100);  // same box 100 ms later
    EXPECT_TRUE(r2.skip);
    // A skipped click leaves the time at 1000, so the window runs from the last accepted click.
    EXPECT_EQ(r2.state, r.state);
    auto r3 = debounce_should_skip(r.state, "p1:s2", 1100);  // another box
    EXPECT_FALSE(r3.skip);
    EXPECT_EQ(r3.state["key"], "p1:s2");
    // Exactly 250 ms later is already outside the window.
    EXPECT_FALSE(debounce_should_skip(r.state, "p1:s1", 1250).skip);
    // Without a timestamp no distance can be measured, so the click passes and the state stays as
    // it was.
    auto r4 = debounce_should_skip(r.state, "p1:s1", nullptr);
    EXPECT_FALSE(r4.skip);
    EXPECT_EQ(r4.state, r.state);
    EXPECT_FALSE(debounce_should_skip(nullptr, "k", 5).skip);
}

TEST(SelectionModel, PointsOnTheMaps) {
    const Json single{{"p2", all()}, {"p1", some({"9"})}, {"", all()}};
    const Json sweep{{"p3", all()}, {"p2", all({"x"})}};
    const auto cands = store_candidate_point_ids(single, sweep);
    EXPECT_EQ(cands, (std::vector<std::string>{"p1", "p2", "p3"}));
    // p2: all-entry but no single spectra and its only sweep spectrum excepted; p3: other template (no totals)
    const std::map<std::string, SpectraTotals> totals{{"p1", {0, 0}}, {"p2", {0, 1}}};
    // The some-entry of p1 counts 1 even with totals of 0. For p2 the sum is 0 single plus 1 - 1
    // sweep, which is 0, so it drops out.
    EXPECT_EQ(points_with_selection(cands, totals, single, sweep), (std::vector<std::string>{"p1"}));
    const std::map<std::string, SpectraTotals> totals2{{"p2", {2, 1}}};
    // Now p2 has 2 single spectra and counts 2 + 0. p1 has no totals here but keeps its listed id,
    // while the all-entry of p3 has nothing to count.
    EXPECT_EQ(points_with_selection(cands, totals2, single, sweep), (std::vector<std::string>{"p1", "p2"}));
}
