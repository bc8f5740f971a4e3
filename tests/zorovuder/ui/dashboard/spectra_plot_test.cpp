/*
 * Follows spectra from a stored selection to a drawn plot. A plan settles which points are shown
 * and which one is highlighted, then SQL statements are built from the store entries, split so
 * that each stays within a parameter budget. The rows of several statements are merged into one
 * order and cut to the limit, and the figure turns them into traces, reading wavelengths and
 * values from stored text. The tests work on plain values and statement text, so no database is
 * needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zorovuder/ui/dashboard/spectra_plot.hpp"

using namespace zorovuder::ui::dashboard;

namespace {
Json some(std::vector<std::string> ids) { return Json{{"mode", "some"}, {"ids", ids}}; }
Json all(std::vector<std::string> ex = {}) { return Json{{"mode", "all"}, {"except", ex}}; }

// All rows share one time unless a test gives another, so time does not affect the order by
// accident.
Row spectrum(Json sid, Json pid, Json mno, Json sidx, Json wl, Json sp, Json time = "2024-01-01 10:00:00") {
    return Row{{"spectrum_id", sid}, {"point_id", pid},  {"spectrum_index", sidx},  {"wavelength_nm", wl},
               {"spectra", sp},      {"_time_sort", time}, {"measurement_no", mno}};
}

// The parameters are an object with one member per named placeholder, so its size is the number of
// bound values.
std::size_t count_params(const SqlStatement& s) { return s.params.size(); }
}  // namespace

TEST(SpectraLimit, Values) {
    EXPECT_EQ(spectra_limit(nullptr), 100);
    EXPECT_EQ(spectra_limit("50"), 50);
    EXPECT_EQ(spectra_limit(" 200 "), 200);
    EXPECT_EQ(spectra_limit("abc"), 100);
    // Text must be a whole number, otherwise the default of 100 applies. A real number such as
    // 300.7 below is cut to 300 instead.
    EXPECT_EQ(spectra_limit("50.5"), 100);
    EXPECT_EQ(spectra_limit(0), 100);
    EXPECT_EQ(spectra_limit(-5), 100);
    EXPECT_EQ(spectra_limit(5000), 1000);
    EXPECT_EQ(spectra_limit(300.7), 300);
}

TEST(ToFloatList, StoredTextForms) {
    using V = std::vector<double>;
    EXPECT_EQ(to_float_list(Row()), V{});
    EXPECT_EQ(to_float_list(Row("")), V{});
    EXPECT_EQ(to_float_list(Row("  ")), V{});
    EXPECT_EQ(to_float_list(Row("[400, 401, 402]")), (V{400, 401, 402}));
    EXPECT_EQ(to_float_list(Row("1,2")), (V{1, 2}));
    // Brackets are stripped and the text is split at commas. The blank piece and "x" are skipped,
    // and 3e1 reads as 30.
    EXPECT_EQ(to_float_list(Row("(1.5, 2.5 ,, x, 3e1)")), (V{1.5, 2.5, 30}));
    EXPECT_EQ(to_float_list(Row("{ 7, 8 }")), (V{7, 8}));
    EXPECT_EQ(to_float_list(Row("[1, null, 3]")), (V{1, 3}));  // not all numbers: split path
    EXPECT_EQ(to_float_list(Row("[1, \"x\", \"3\"]")), (V{1}));  // quoted pieces do not read
    // Here each element converts, so the quoted "1.5" is read from the parsed list. In the case
    // above "x" fails, the text is split instead, and "3" with its quotes still on is lost.
    EXPECT_EQ(to_float_list(Row("[\"1.5\", 2]")), (V{1.5, 2}));
    EXPECT_EQ(to_float_list(Row::array({1, "2", nullptr, "x", 3.5})), (V{1, 2, 3.5}));
    EXPECT_EQ(to_float_list(Row::binary({'[', '1', ',', 0xff, '2', ']'})), (V{1, 2}));  // stray byte dropped
    EXPECT_EQ(to_float_list(Row::binary({'1', ',', '2'})), (V{1, 2}));
    // NaN is not valid JSON but must survive as a value. It is unequal to itself, so the list
    // cannot be compared as a whole.
    const auto nan_list = to_float_list(Row("[400, NaN]"));
    ASSERT_EQ(nan_list.size(), 2u);
    EXPECT_TRUE(std::isnan(nan_list[1]));
}

TEST(SpectraFigure, RowsBecomeTraces) {
    Row rows = Row::array();
    rows.push_back(spectrum(1, "p1", 3, 12, "[400, 401, 402]", "1,2"));  // two points
    rows.push_back(spectrum(2, "p1", 3, 13, "[400]", "[5]"));           // one value: not drawn
    rows.push_back(spectrum(1, "p1", 3, 12, "[400, 401]", "1,2"));      // repeat id
    rows.push_back(spectrum(nullptr, "p2", nullptr, 1, "1,2,3", "4,5,6"));
    rows.push_back(spectrum(nullptr, "p2", 4, 1, "1,2,3", "4,5,6"));     // no id: never a repeat
    rows.push_back(spectrum(5, "p2", 4, 2, "", "4,5,6"));
    rows.push_back(Row(3));
    const Json fig = build_spectra_figure(rows, 100, std::nullopt);
    // Seven rows leave three traces: the first, and the two p2 rows without an id. The one-value
    // row, the repeated id, the row without wavelengths and the plain number are passed over.
    ASSERT_EQ(fig["data"].size(), 3u);
    EXPECT_EQ(fig["data"][0]["name"], "3-12");
    EXPECT_EQ(fig["data"][0]["mode"], "lines");
    EXPECT_EQ(fig["data"][0]["line"]["width"], 1.5);
    // Without a measurement number the name is left empty rather than showing a half-filled "-1".
    EXPECT_EQ(fig["data"][1]["name"], "");
    EXPECT_EQ(fig["data"][2]["name"], "4-1");
    const std::string b = fig["data"][0]["x"]["bdata"];
    EXPECT_EQ(fig["data"][0]["x"]["dtype"], "f8");
    // Three wavelengths against two values are cut to two pairs. Two doubles are 16 bytes, which
    // base64 writes as 24 characters.
    EXPECT_EQ(b.size(), 24u);  // two doubles
    EXPECT_FALSE(fig["layout"].contains("annotations"));
    EXPECT_EQ(fig["layout"]["xaxis"]["title"]["text"], "Wavelength (nm)");
}

TEST(SpectraFigure, HighlightLimitAndEmptyNotes) {
    Row rows = Row::array();
    // Odd numbers belong to p1 and even ones to p2. With a limit of 3 the traces are p2, p1, p2,
    // so the highlighted one is in the middle.
    for (int i = 0; i < 5; ++i) rows.push_back(spectrum(i, i % 2 ? "p1" : "p2", i, 0, "1,2", "3,4"));
    Json fig = build_spectra_figure(rows, 3, std::string("p1"));
    ASSERT_EQ(fig["data"].size(), 3u);
    EXPECT_EQ(fig["data"][0]["opacity"], 0.15);
    EXPECT_EQ(fig["data"][1]["opacity"], 1.0);
    EXPECT_EQ(fig["data"][1]["line"]["width"], 2.5);
    EXPECT_EQ(fig["data"][0]["line"]["width"], 1.0);
    EXPECT_EQ(build_spectra_figure(rows, 0, std::nullopt)["data"].size(), 1u);  // at least one trace

    EXPECT_EQ(build_spectra_figure(Row::array(), 10, std::nullopt)["layout"]["annotations"][0]["text"],
              "Select spectra rows in the table.");
    // There is a row here, but its single value draws no line. The note must then say that nothing
    // can be plotted, not ask for a selection.
    Row junk = Row::array({spectrum(1, "p", 1, 1, "[1]", "[2]")});
    EXPECT_EQ(build_spectra_figure(junk, 10, std::nullopt)["layout"]["annotations"][0]["text"],
              "No plottable spectra found for current selection.");
    set_spectra_log_y(fig, true);
    EXPECT_EQ(fig["layout"]["yaxis"]["type"], "log");
    // Switching back has to write "linear" explicitly, because the same figure object is edited
    // and would otherwise keep "log".
    set_spectra_log_y(fig, false);
    EXPECT_EQ(fig["layout"]["yaxis"]["type"], "linear");
}

TEST(SpectraRows, MergeOrdersAndCuts) {
    Row rows = Row::array();
    rows.push_back(spectrum("b", "p", 10, 2, "", ""));
    rows.push_back(spectrum("a", "p", 9, 5, "", ""));
    rows.push_back(spectrum("c", "p", "x", 1, "", ""));   // text measurement numbers after numbers
    rows.push_back(spectrum("d", "p", "10", 1, "", ""));  // numeric text compares as a number
    rows.push_back(spectrum("f", "p", 10, 2, "", "", "2024-01-01 09:00:00"));
    rows.push_back(spectrum("e", "p", nullptr, 1, "", ""));  // absent: empty text, first of the texts
    const Row merged = merge_spectra_rows(rows, 5);
    std::vector<std::string> order;
    for (const auto& r : merged) order.push_back(r["spectrum_id"]);
    // Measurement 9 comes first. Among the 10s, index 1 puts d ahead, and f beats b by its earlier
    // time. The texts follow with the empty one first, so the cut at 5 drops c with its "x".
    EXPECT_EQ(order, (std::vector<std::string>{"a", "d", "f", "b", "e"}));
    Row dropped = rows;
    drop_spectra_rows(dropped, {"a", "b"});
    EXPECT_EQ(dropped.size(), 4u);
}

TEST(SpectraRows, StatementsForEntries) {
    const Json store{{"p1", some({"11", "12", "13"})}, {"p2", all({"21"})}};
    // With a limit of 2, just the first two of the three listed ids of p1 are bound. p3 has no
    // entry and the blank id is skipped, so neither appears in the SQL.
    auto st = spectra_row_statements("Spectra", "T1", store, {"p1", "p2", "p3", ""}, 2, false);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_NE(st[0].sql.find("FROM Spectra s JOIN Measurement_Points mp ON mp.point_id = s.point_id"),
              std::string::npos);
    EXPECT_NE(st[0].sql.find("WHERE mp.template_id = :template_id AND (s.spectrum_id IN (:sid_0_0, :sid_0_1) OR "
                             "(s.point_id IN (:pid_0_0) AND s.spectrum_id NOT IN (:ex_0_0)))"),
              std::string::npos)
        << st[0].sql;
    EXPECT_NE(st[0].sql.find("s.time AS _time_sort"), std::string::npos);
    EXPECT_NE(st[0].sql.find("ORDER BY mp.measurement_no, s.spectrum_index, s.time LIMIT :_lim"), std::string::npos);
    EXPECT_EQ(st[0].params["sid_0_1"], "12");
    EXPECT_EQ(st[0].params["pid_0_0"], "p2");
    EXPECT_EQ(st[0].params["ex_0_0"], "21");
    EXPECT_EQ(st[0].params["_lim"], 2);
    EXPECT_EQ(st[0].params["template_id"], "T1");

    // no entry for any point: nothing, unless the map selection asks for all of their spectra
    EXPECT_TRUE(spectra_row_statements("Spectra_Sweep", "T1", store, {"p3"}, 10, false).empty());
    st = spectra_row_statements("Spectra_Sweep", "T1", store, {"p3", "p4"}, 10, true);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_NE(st[0].sql.find("FROM Spectra_Sweep s"), std::string::npos);
    EXPECT_NE(st[0].sql.find("(s.point_id IN (:pid_0_0, :pid_0_1))"), std::string::npos) << st[0].sql;
    EXPECT_TRUE(spectra_row_statements("Spectra", "", store, {"p1"}, 10, true).empty());
    // The table name becomes part of the SQL text and cannot be a bound value, so a name like
    // Users is refused with an exception.
    EXPECT_THROW(spectra_row_statements("Users", "T1", store, {"p1"}, 10, true), std::invalid_argument);
}

TEST(SpectraRows, LargeSelectionsStayWithinTheParameterBudget) {
    Json store = Json::object();
    std::vector<std::string> pids;
    for (int p = 0; p < 2000; ++p) {
        const std::string pid = "p" + std::to_string(p);
        pids.push_back(pid);
        std::vector<std::string> ex;
        for (int k = 0; k < 3; ++k) ex.push_back(pid + "s" + std::to_string(k));
        // Each point needs one parameter for its id and three for its exceptions, about 8000 in
        // all, which forces a split over several statements.
        store[pid] = all(ex);
    }
    std::vector<std::string> big;
    for (int k = 0; k < 5000; ++k) big.push_back("q" + std::to_string(k));
    store["p5"] = all(big);  // one point with 5 000 exclusions

    const auto st = spectra_row_statements("Spectra", "T1", store, pids, 100, false);
    std::size_t points = 0, solo = 0;
    for (const auto& s : st) {
        EXPECT_LE(count_params(s), SPECTRA_MAX_PARAMS_PER_STATEMENT);
        // Summing the pid_ parameters over all statements must give 2000, which shows that the
        // split neither loses a point nor asks for one twice.
        for (const auto& [k, _] : s.params.items()) points += k.rfind("pid_", 0) == 0;
        if (!s.drop_spectrum_ids.empty()) {
            ++solo;
            EXPECT_EQ(s.drop_spectrum_ids.size(), 5000u);
            // The 5000 exclusions are not bound but handed back for dropping after the fetch. The
            // limit grows to 100 + 5000, so 100 wanted rows remain even if the excluded ones all
            // come first.
            EXPECT_EQ(s.params["_lim"], 5100);
            EXPECT_EQ(s.sql.find("NOT IN"), std::string::npos);
        }
    }
    EXPECT_EQ(points, 2000u);
    EXPECT_EQ(solo, 1u);
}

TEST(SpectraPlan, SelectionNarrowsAndHoverHighlights) {
    const std::vector<std::string> store_points{"p2", "p1"};
    const Json none;
    // The point id is either the first item of customdata or customdata itself. The third point
    // has none and adds nothing.
    const Json lasso{{"points", Json::array({{{"customdata", {"p3", 1}}}, {{"customdata", "p1"}}, {{"x", 1}}})}};
    const Json hover_heat{{"points", Json::array({{{"z", 0.5}}})}};
    const Json hover_p2{{"points", Json::array({{{"customdata", {"p2", 4}}}})}};
    const Json hover_p9{{"points", Json::array({{{"customdata", {"p9", 4}}}})}};

    // The heat map hover carries no customdata, so it is passed over and the next hover supplies
    // p2.
    auto plan = plan_spectra_plots(store_points, {none, none, none, none, none}, {none, hover_heat, hover_p2}, false);
    EXPECT_EQ(plan.point_ids, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(plan.highlight, "p2");
    EXPECT_FALSE(plan.fallback);

    plan = plan_spectra_plots(store_points, {none, lasso}, {hover_p2}, true);
    // A map selection replaces the stored points instead of adding to them. p2 is no longer shown,
    // so hovering over it highlights nothing.
    EXPECT_EQ(plan.point_ids, (std::vector<std::string>{"p1", "p3"}));
    EXPECT_TRUE(plan.fallback);
    EXPECT_FALSE(plan.highlight);

    plan = plan_spectra_plots(store_points, {}, {hover_p9}, false);
    EXPECT_FALSE(plan.highlight);  // not among the points
    EXPECT_TRUE(plan_spectra_plots({}, {}, {hover_p2}, false).point_ids.empty());
}
