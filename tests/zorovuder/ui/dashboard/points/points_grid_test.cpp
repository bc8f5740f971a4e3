// The points grid and the point detail as pure functions: column choices, row limit and status, rows as
// the grid receives them, CSV columns and file names, the spectra request, detail rows and badges.
#include <gtest/gtest.h>

#include "zorovuder/ui/dashboard/points/point_detail.hpp"
#include "zorovuder/ui/dashboard/points/points_grid.hpp"

using namespace zorovuder::ui::dashboard;
using namespace zorovuder::ui::dashboard::points;
using Cols = std::vector<std::string>;

// An empty or null choice means the defaults. The combined created_at becomes a date column in its
// place, with the time column appended at the end, and a column that results twice is kept once.
TEST(PointsColumns, ChoiceNormalisation) {
    const Cols defaults(DEFAULT_VISIBLE_COLS_UI.begin(), DEFAULT_VISIBLE_COLS_UI.end());
    EXPECT_EQ(normalize_points_visible_cols(Json::array()), defaults);
    EXPECT_EQ(normalize_points_visible_cols(nullptr), defaults);
    EXPECT_EQ(normalize_points_visible_cols(Json::array({"created_at", "comment"})),
              (Cols{"created_date", "comment", "created_time"}));
    EXPECT_EQ(normalize_points_visible_cols(Json::array({"created_date", "created_at", "created_time"})),
              (Cols{"created_date", "created_time"}));
}

TEST(PointsColumns, StateOrderAndHiddenColumns) {
    const Cols visible{"results_plqy", "total_count"};
    const Json initial = initial_points_column_state(visible);
    // The size is asserted before entries are read by index. Hidden columns stay in the state with
    // a hide flag, so its length does not depend on the choice.
    ASSERT_EQ(initial.size(), 17u);
    EXPECT_EQ(initial[2]["colId"], "created_date");
    EXPECT_EQ(initial[3]["colId"], "measurement_no");
    EXPECT_EQ(initial[3]["sort"], "asc");
    // The state after a change uses another order than the initial one: measurement_no moves from
    // index 3 to 4 because the time column now comes before it.
    const Json later = points_column_state(visible);
    ASSERT_EQ(later.size(), 17u);
    EXPECT_EQ(later[0]["colId"], "selected_count");
    EXPECT_EQ(later[0]["hide"], true);
    EXPECT_EQ(later[1]["hide"], false);
    EXPECT_EQ(later[3]["colId"], "created_time") << "Time before Meas # after a change";
    EXPECT_EQ(later[4]["colId"], "measurement_no");
    EXPECT_EQ(later[8]["colId"], "results_plqy");
    EXPECT_EQ(later[8]["hide"], false);
    const Json defs = points_column_defs(visible);
    EXPECT_EQ(defs[0]["cellRenderer"], "TriStateCheckboxRenderer");
    EXPECT_EQ(defs[0]["pinned"], "left");
    EXPECT_EQ(defs[3]["filterParams"]["minValidYear"], 2000);
    EXPECT_EQ(defs[4]["filterParams"]["debounceMs"], 250);  // Time
    EXPECT_EQ(defs[6]["filterParams"]["debounceMs"], 400);  // Comment
}

// Surrounding blanks are ignored, but the rest must be a whole positive number, so "12x" and "-3"
// give the default of 5000. Large values are limited to 200000, including the twenty-digit one
// that no 64-bit integer can hold.
TEST(PointsRowLimit, EnvironmentValues) {
    struct Case {
        std::optional<std::string> env;
        std::int64_t limit;
    } cases[] = {{std::nullopt, 5000}, {"", 5000}, {"  ", 5000}, {"0", 5000}, {"-3", 5000}, {"abc", 5000},
                 {"12x", 5000},        {"750", 750}, {" 42 ", 42}, {"999999", 200000}, {"99999999999999999999", 200000}};
    for (const auto& c : cases) EXPECT_EQ(points_grid_max_rows(c.env), c.limit) << (c.env ? *c.env : "<unset>");
}

TEST(PointsRowLimit, StatusTexts) {
    // The longer text appears when more rows exist than were loaded; otherwise the count stands
    // alone.
    EXPECT_EQ(points_row_status(5000, 7500, 5000), "Rows: 5,000 of 7,500 (limited to 5,000)");
    EXPECT_EQ(points_row_status(0, 0, 5000), "Rows: 0");
    EXPECT_EQ(points_row_status(12, 12, 5000), "Rows: 12");
    EXPECT_EQ(points_row_status(200000, 1234567, 200000), "Rows: 200,000 of 1,234,567 (limited to 200,000)");
    EXPECT_EQ(page_size_from(Json(50)), 50);
    EXPECT_EQ(page_size_from(Json("20")), 20);
    // Zero, unreadable text and null all give the page size of 100, while a number written as text
    // is accepted.
    EXPECT_EQ(page_size_from(Json(0)), 100);
    EXPECT_EQ(page_size_from(Json("x")), 100);
    EXPECT_EQ(page_size_from(nullptr), 100);
}

TEST(PointsRows, DecoratedForTheGrid) {
    Json rows = Json::array({
        {{"point_id", 17}, {"template_id", 3}, {"created_at", "2024-03-05T14:07:09.123Z"}},
        {{"point_id", "P2"}, {"created_at", nullptr}},
    });
    // The point holds one selected id out of 3 + 2 = 5 spectra, which makes its box indeterminate.
    const Json single = {{"17", {{"mode", "some"}, {"ids", {"a"}}}}};
    // P2 is left out of the counts on purpose: with counts supplied, a point absent from them gets
    // a total of 0.
    std::unordered_map<std::string, PointCounts> counts{{"17", {3, 2}}};
    decorate_point_rows(rows, single, Json::object(), &counts);
    EXPECT_EQ(rows[0]["point_id"], "17") << "ids travel as text";
    EXPECT_EQ(rows[0]["template_id"], "3");
    EXPECT_EQ(rows[0]["created_date"], "05.03.2024");
    EXPECT_EQ(rows[0]["created_time"], "14:07:09");
    EXPECT_EQ(rows[0]["created_at"], "2024-03-05 14:07:09.123");
    EXPECT_EQ(rows[0]["selected_count"], 1);
    EXPECT_EQ(rows[0]["total_count"], 5);
    EXPECT_EQ(rows[0]["sel_state"], "indeterminate");
    EXPECT_EQ(rows[0]["_spectra_counts_loaded"], true);
    EXPECT_EQ(rows[1]["total_count"], 0);
    EXPECT_EQ(rows[1]["created_date"], "");

    // Without counts the row keeps its one selected spectrum, but the box is unchecked because
    // there is no total to compare it with.
    Json unloaded = Json::array({{{"point_id", "17"}}});
    decorate_point_rows(unloaded, single, Json::object(), nullptr);
    EXPECT_EQ(unloaded[0]["_spectra_counts_loaded"], false);
    EXPECT_EQ(unloaded[0]["selected_count"], 1) << "a some-entry counts its ids whatever the total";
    EXPECT_EQ(unloaded[0]["sel_state"], "unchecked");

    // Counts are needed when a column shows them or when a selection exists whose box state
    // depends on them. With neither, the counting can be spared.
    EXPECT_FALSE(spectra_counts_needed(Json::object(), Json::object(), {"results_plqy"}));
    EXPECT_TRUE(spectra_counts_needed(Json::object(), Json::object(), {"total_count"}));
    EXPECT_TRUE(spectra_counts_needed(single, Json::object(), {"results_plqy"}));
}

TEST(PointsCsv, ColumnsAndFileName) {
    // Columns come out in the grid's order, not in the order requested.
    const CsvColumns cols = points_csv_columns({"comment", "selected_count", "measurement_no"});
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0], (std::pair<std::string, std::string>{"selected_count", "Selected"}));
    EXPECT_EQ(cols[1], (std::pair<std::string, std::string>{"measurement_no", "Meas #"}));
    EXPECT_EQ(cols[2], (std::pair<std::string, std::string>{"comment", "Comment"}));
    // Characters that are awkward in file names each become an underscore, and the blank stays.
    // Empty parts are replaced by placeholder words, so the name keeps its three parts.
    EXPECT_EQ(points_csv_filename("a/b: c", "x?y", "T1"), "a_b_ c-x_y-T1.csv");
    EXPECT_EQ(points_csv_filename("", "", ""), "Sample-Comment-Template.csv");
    // Bytes of a grid's rows: BOM, CR LF, quoting, full precision, dates as the grid holds them.
    const Json rows = Json::array({{{"measurement_no", 3}, {"comment", "a, \"b\""}, {"selected_count", 0},
                                    {"results_plqy", 0.123456789}, {"created_date", "05.03.2024"}}});
    // The comment holds a comma and quotes, so the field is quoted and each inner quote doubled.
    // The byte order mark comes before the header, and the last line ends with CR LF too.
    EXPECT_EQ(make_csv(rows, points_csv_columns({"measurement_no", "comment", "selected_count", "results_plqy",
                                                 "created_date"})),
              "\xEF\xBB\xBF"
              "Selected,Date,Meas #,Comment,PLQY (%)\r\n"
              "0,05.03.2024,3,\"a, \"\"b\"\"\",0.123456789\r\n");
    const Json visible = Json::array();
    const Json all = Json::array({{{"a", 1}}});
    // The comparison is between addresses: the function returns a pointer to one of the caller's
    // arrays, not a copy, so that array must outlive its use. If both are empty there is nothing
    // to export and the result is null.
    EXPECT_EQ(rows_for_download(visible, all), &all) << "a filter that hides every row falls back to all rows";
    EXPECT_EQ(rows_for_download(visible, Json::array()), nullptr);
}

TEST(PointsRequest, SelectionAndClicks) {
    const Json current = {{"point_id", "P1"}, {"template_id", "T"}, {"measurement_no", 1}};
    const Json row2 = {{"point_id", "P2"}, {"template_id", "T"}, {"measurement_no", 2}, {"comment", "x"}};
    // A selection of another point makes the request.
    auto r = point_spectra_request(current, Json::array({row2}), nullptr);
    ASSERT_TRUE(r);
    // The row's comment is not carried over; the request keeps just the fields that identify the
    // point.
    EXPECT_EQ(*r, (Json{{"point_id", "P2"}, {"template_id", "T"}, {"measurement_no", 2}}));
    // A click in the tri-state column never does.
    EXPECT_FALSE(point_spectra_request(current, nullptr, Json{{"colId", "sel_state"}, {"data", row2}, {"rowId", "P2"}}));
    // A click elsewhere on another row does; on the shown point's row nothing changes.
    EXPECT_TRUE(point_spectra_request(current, nullptr, Json{{"colId", "comment"}, {"data", row2}}));
    // The shown point produces no request even though both the selection and the click name it,
    // which avoids loading the same spectra again.
    EXPECT_FALSE(point_spectra_request(current, Json::array({current}), Json{{"colId", "comment"}, {"data", current}}));
    // Only a row id: the request names just the point.
    auto by_id = point_spectra_request(current, nullptr, Json{{"colId", "x_coord"}, {"rowId", "P5"}});
    ASSERT_TRUE(by_id);
    EXPECT_EQ(*by_id, (Json{{"point_id", "P5"}}));
    // No current point, no selection and no click: the result is empty rather than a request
    // without an id.
    EXPECT_FALSE(point_spectra_request(nullptr, Json::array(), nullptr));
}

TEST(PointDetail, ColumnsRowsAndNames) {
    // As with the points grid, an empty choice gives the defaults, and the combined time is split
    // into a date and a time column.
    EXPECT_EQ(normalize_detail_visible_cols(Json::array()).size(), DEFAULT_DETAIL_VISIBLE_COLS.size());
    EXPECT_EQ(normalize_detail_visible_cols(Json::array({"time", "orvy_percent"})),
              (Cols{"orvy_percent", "time_date", "time_time"}));
    // One row separates date and time with 'T', the other with a blank, and both must give the
    // same date. Mode "all" selects whatever is not listed under "except", so S2 is the row left
    // unticked.
    const Json rows = detail_rows(Json::array({{{"spectrum_id", 9}, {"point_id", 4}, {"time", "2024-03-05T14:07:09"}},
                                               {{"spectrum_id", "S2"}, {"point_id", "4"}, {"time", "2024-03-05 14:07:09"}}}),
                                  Json{{"mode", "all"}, {"except", {"S2"}}});
    EXPECT_EQ(rows[0]["spectrum_id"], "9");
    EXPECT_EQ(rows[0]["time_date"], "05.03.2024");
    EXPECT_EQ(rows[0]["time_time"], "14:07:09");
    EXPECT_EQ(rows[1]["time_date"], "05.03.2024");
    EXPECT_EQ(rows[0]["selected"], true);
    EXPECT_EQ(rows[1]["selected"], false);
    EXPECT_EQ(detail_csv_filename("S1", "Run 2", "T", 7, true), "S1-Run 2-T-7-sweep.csv");
    // Empty names and a missing measurement number each get their own placeholder, and the last
    // flag chooses between "single" and "sweep".
    EXPECT_EQ(detail_csv_filename("", "", "", nullptr, false), "Sample-Comment-Template-Meas-single.csv");
    const CsvColumns cols = detail_csv_columns({"time_time", "spectrum_id"});
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].first, "spectrum_id");
    EXPECT_EQ(detail_column_defs()[0]["cellRenderer"], "BinaryCheckboxRenderer");
    // One chosen column still yields a state entry for each detail field.
    EXPECT_EQ(detail_column_state({"spectrum_id"}).size(), DETAIL_FIELDS.size());
}

// The same input is changed step by step, and earlier output is fed back as the rows a grid
// currently holds. An empty optional in the result means that grid is to be left alone, so the
// order of the steps matters.
TEST(PointDetail, ChildrenRowdataRebuildsOrOnlyTicks) {
    ChildrenRowdataInput in;
    in.sweep_spectra = Json::array({{{"spectrum_id", "W1"}, {"point_id", "P4"}}, {{"spectrum_id", "W2"}, {"point_id", "P4"}}});
    in.single_spectra = Json::array();
    in.request = {{"point_id", "P4"}, {"measurement_no", 7}};
    in.single_grid_pids = {"P4"};
    // Rows are given as one entry per grid, so index 0 in the results refers to the single grid
    // set up here.
    in.single_grid_rows = {Json::array()};
    in.sweep_grid_rows = {Json::array()};
    in.single_store = Json::object();
    in.sweep_store = Json{{"P4", {{"mode", "some"}, {"ids", {"W2"}}}}};
    // New grids start empty next to a store with spectra: a full rebuild.
    auto r = update_children_rowdata(in);
    ASSERT_TRUE(r.sweep_rows[0]);
    EXPECT_EQ(r.sweep_rows[0]->size(), 2u);
    EXPECT_EQ((*r.sweep_rows[0])[1]["selected"], true);
    EXPECT_EQ(*r.single_badge, "single 0/0");
    // Badges show selected over total: the store names W2 alone out of two sweep spectra.
    EXPECT_EQ(*r.sweep_badge, "sweep 1/2");
    EXPECT_EQ(*r.meas_badge, "Meas#: 7");

    // Only the selection changed: just the flipped row's flag, the single grid untouched.
    in.sweep_grid_rows = {*r.sweep_rows[0]};
    in.single_grid_rows = {*r.single_rows[0]};
    // Switching to "all" with no exceptions flips W1 and leaves W2 as it was, so the sweep grid
    // gets an update and the badge reads 2/2.
    in.sweep_store = Json{{"P4", {{"mode", "all"}, {"except", Json::array()}}}};
    auto t = update_children_rowdata(in);
    EXPECT_FALSE(t.single_rows[0]);
    ASSERT_TRUE(t.sweep_rows[0]);
    EXPECT_EQ((*t.sweep_rows[0])[0]["selected"], true);
    EXPECT_EQ(*t.sweep_badge, "sweep 2/2");
    // Nothing flipped: nothing written.
    in.sweep_grid_rows = {*t.sweep_rows[0]};
    EXPECT_FALSE(update_children_rowdata(in).sweep_rows[0]);
    // Rows of another point in a grid: rebuilt.
    in.sweep_grid_rows = {Json::array({{{"spectrum_id", "Z"}, {"point_id", "P1"}, {"selected", false}}})};
    auto stale = update_children_rowdata(in);
    ASSERT_TRUE(stale.sweep_rows[0]);
    EXPECT_EQ((*stale.sweep_rows[0])[0]["spectrum_id"], "W1");
    // The single list is empty here, so the point id has to come from the other list.
    EXPECT_EQ(detail_point_id(in.single_spectra, in.sweep_spectra), "P4") << "sweep rows name the point";
}
