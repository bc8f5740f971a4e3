// SQL translation of the grid's block requests: statement text and bound values.
#include <gtest/gtest.h>

#include "zorovuder/ui/app/points_query.hpp"

using namespace zorovuder::ui::app;
namespace db = zorovuder::services::db_service;
using nlohmann::json;

namespace {

// Returns the conditions between the two markers, without the markers themselves; 7 is the length
// of " WHERE ". Both markers must be in the statement, since the result of find is not checked for
// npos.
std::string where_part(const PointsQuery& q) {
    auto a = q.sql.find(" WHERE ");
    auto b = q.sql.find(" ORDER BY ");
    return q.sql.substr(a + 7, b - a - 7);
}
// Unlike where_part, this keeps the leading keyword and stops before the paging part, so expected
// values start with "ORDER BY".
std::string order_part(const PointsQuery& q) {
    auto b = q.sql.find("ORDER BY ");
    auto e = q.sql.find(" LIMIT ");
    return q.sql.substr(b, e - b);
}
// Looks a bound value up by name and turns it into text. The "dt:" prefix separates a value bound
// as DateTime from a plain string with the same characters, and "<missing>" makes an absent
// parameter fail the comparison with a readable message.
std::string param_text(const PointsQuery& q, const std::string& name) {
    for (const auto& [n, v] : q.params)
        if (n == name) {
            if (auto dt = std::get_if<db::DateTime>(&v)) return "dt:" + dt->text;
            return db::to_text(v);
        }
    return "<missing>";
}

}  // namespace

// A null body stands for a request without paging, sorting or filters: the first 100 rows, newest
// first. The whole statement is compared here, so a change in column order or spacing shows up in
// this test; the later tests look at single parts.
TEST(PointsQuery, DefaultsAndPaging) {
    PointsQuery q = build_points_query("T1", nullptr);
    EXPECT_EQ(
        q.sql,
        "SELECT point_id, template_id, measurement_no, x_coord, y_coord, comment, bandgap_jsc_eqe, "
        "laser_single, "
        "laser_sweep, measurement_settings, results_plqy, results_peak, results_qfls, results_nid, "
        "results_pff, "
        "created_at FROM Measurement_Points WHERE template_id = :tpl ORDER BY created_at DESC LIMIT :_limit "
        "OFFSET :_offset");
    EXPECT_EQ(param_text(q, "tpl"), "T1");
    EXPECT_EQ(q.limit, 100);
    EXPECT_EQ(q.offset, 0);

    struct Case {
        json body;
        long long limit, offset;
    };
    // The limit is endRow minus startRow, kept between 1 and 1000, and the offset is startRow, not
    // below 0. The difference is taken before the offset is clamped: -5 to 10 gives 15 rows from
    // offset 0. Without endRow the limit falls back to 100. Whole numbers may also arrive as text
    // or as floating point, so "20" and 40.0 give 20 rows from 20.
    for (const auto& c : std::vector<Case>{
             {{{"startRow", 100}, {"endRow", 100}}, 1, 100},  // never below one row
             {{{"startRow", 200}}, 100, 200},
             {{{"startRow", -5}, {"endRow", 10}}, 15, 0},
             {{{"startRow", 0}, {"endRow", 1000000000}}, 1000, 0},  // capped block
             {{{"startRow", "20"}, {"endRow", 40.0}}, 20, 20},
         }) {
        PointsQuery p = build_points_query("T", c.body);
        EXPECT_EQ(p.limit, c.limit) << c.body.dump();
        EXPECT_EQ(p.offset, c.offset) << c.body.dump();
        // The limit must be bound as an integer: a floating-point value would read "100.0" here,
        // as the numeric filter values below do.
        EXPECT_EQ(param_text(p, "_limit"), std::to_string(c.limit));
    }
    // Malformed paging is refused with an exception, unlike an unusable sort or filter entry,
    // which is skipped. That covers a fraction, text that is not a number, and a body that is
    // neither null nor an object.
    EXPECT_THROW(build_points_query("T", json{{"startRow", 1.5}}), PointsRequestError);
    EXPECT_THROW(build_points_query("T", json{{"endRow", "ten"}}), PointsRequestError);
    EXPECT_THROW(build_points_query("T", json::array()), PointsRequestError);
}

TEST(PointsQuery, SortModel) {
    // Builds a request holding only a sort model and returns the resulting order. Column names
    // cannot be bound as parameters, so they have to be matched against known columns before they
    // enter the statement.
    auto order = [](json sort) { return order_part(build_points_query("T", json{{"sortModel", sort}})); };
    // created_time is accepted as another name for created_at, and the direction is written in
    // lower case whatever the request used.
    EXPECT_EQ(order(json::array({{{"colId", "created_time"}, {"sort", "DESC"}}})),
              "ORDER BY created_at desc");
    // An unknown column is dropped. With no sort entry left, the default order applies,
    // recognisable by its upper-case DESC.
    EXPECT_EQ(order(json::array({{{"colId", "nope; DROP TABLE x"}, {"sort", "asc"}}})),
              "ORDER BY created_at DESC");
    // An unknown direction counts as asc and does not discard the entry. The entries keep their
    // order, which makes point_id the tie-breaker here.
    EXPECT_EQ(order(json::array({{{"colId", "results_plqy"}, {"sort", "sideways"}},
                                 {{"colId", "point_id"}, {"sort", "desc"}}})),
              "ORDER BY results_plqy asc, point_id desc");
}

// The range is half open: from is included and to is not. A bare date means midnight at its start,
// so "2024-05-02" leaves out the whole of 2 May.
TEST(PointsQuery, DateRangeParameters) {
    PointsQueryOptions o;
    o.from = "2024-05-01T08:00:00Z";
    o.to = "2024-05-02";
    PointsQuery q = build_points_query("T", nullptr, o);
    EXPECT_EQ(where_part(q), "template_id = :tpl AND created_at >= :from_ts AND created_at < :to_ts");
    EXPECT_EQ(param_text(q, "from_ts"), "dt:2024-05-01 08:00:00");
    EXPECT_EQ(param_text(q, "to_ts"), "dt:2024-05-02 00:00:00");
    o.from = "yesterday";  // a bad `from` also drops `to`
    // o.to still holds a valid date here, so the missing upper bound comes from the bad from.
    EXPECT_EQ(where_part(build_points_query("T", nullptr, o)), "template_id = :tpl");
}

// Parameter names are built as f_, the column, the index of the condition and a running number.
// The running number goes on across conditions, so two conditions on one column get _0_1 and _1_2,
// and a range inside one condition gets _0_1 and _0_2.
TEST(PointsQuery, FilterClauses) {
    struct Case {
        json model;
        // Empty when the filter is dropped and just the template condition remains.
        std::string where;  // after "template_id = :tpl AND "
        // Parameters to look up by name. A row may list fewer than the clause binds: the notEqual
        // date checks its upper bound alone.
        std::vector<std::pair<std::string, std::string>> values;
    };
    // The column decides how a value is read, so rows without filterType work too. Numbers are
    // bound as floating point (1 becomes "1.0"), and the LIKE wildcards sit in the bound value,
    // not in the SQL. Date filters become half-open ranges of whole days: equals on 5 March 17:45
    // runs from 5 March to before 6 March, a range ending on 29 February 2024 stops before 1
    // March, and greaterThan 10 January starts at 11 January. An impossible date such as 30
    // February drops the filter. When one of two conditions is unusable, the other stands alone
    // without parentheses.
    const std::vector<Case> cases = {
        {{{"results_plqy", {{"filterType", "number"}, {"type", "greaterThan"}, {"filter", 0.5}}}},
         "results_plqy > :f_results_plqy_0_1",
         {{"f_results_plqy_0_1", "0.5"}}},
        {{{"x_coord", {{"type", "inRange"}, {"filter", 1}, {"filterTo", 2}}}},
         "(x_coord >= :f_x_coord_0_1 AND x_coord <= :f_x_coord_0_2)",
         {{"f_x_coord_0_1", "1.0"}, {"f_x_coord_0_2", "2.0"}}},
        {{{"x_coord", {{"type", "inRange"}, {"filter", 1}}}}, "", {}},
        {{{"y_coord", {{"type", "equals"}, {"filter", "abc"}}}}, "", {}},
        {{{"results_nid", {{"type", "blank"}}}}, "results_nid IS NULL", {}},
        {{{"comment", {{"filterType", "text"}, {"type", "contains"}, {"filter", "edge"}}}},
         "comment LIKE :f_comment_0_1",
         {{"f_comment_0_1", "%edge%"}}},
        {{{"comment", {{"type", "startsWith"}, {"filter", "a"}}}},
         "comment LIKE :f_comment_0_1",
         {{"f_comment_0_1", "a%"}}},
        {{{"comment", {{"type", "endsWith"}, {"filter", "a"}}}},
         "comment LIKE :f_comment_0_1",
         {{"f_comment_0_1", "%a"}}},
        {{{"comment", {{"type", "notContains"}, {"filter", "a"}}}},
         "comment NOT LIKE :f_comment_0_1",
         {{"f_comment_0_1", "%a%"}}},
        {{{"comment", {{"type", "notEqual"}, {"filter", "x"}}}},
         "comment <> :f_comment_0_1",
         {{"f_comment_0_1", "x"}}},
        {{{"comment", {{"type", "contains"}, {"filter", ""}}}}, "", {}},
        {{{"laser_single", {{"type", "notBlank"}}}}, "(laser_single IS NOT NULL AND laser_single <> '')", {}},
        // Not filterable, and injection attempts in keys never reach the SQL text.
        {{{"point_id", {{"filterType", "text"}, {"type", "equals"}, {"filter", "P1"}}}}, "", {}},
        {{{"comment) OR (1=1", {{"type", "equals"}, {"filter", "x"}}}}, "", {}},
        {{{"comment", "not a map"}}, "", {}},
        // Dates: whole days.
        {{{"created_at", {{"filterType", "date"}, {"type", "equals"}, {"dateFrom", "2024-03-05T17:45:00Z"}}}},
         "(created_at >= :f_created_at_0_1 AND created_at < :f_created_at_0_2)",
         {{"f_created_at_0_1", "dt:2024-03-05 00:00:00"}, {"f_created_at_0_2", "dt:2024-03-06 00:00:00"}}},
        {{{"created_date",
           {{"filterType", "date"},
            {"type", "inRange"},
            {"dateFrom", "2024-02-28 00:00:00"},
            {"dateTo", "2024-02-29 00:00:00"}}}},
         "(created_at >= :f_created_at_0_1 AND created_at < :f_created_at_0_2)",
         {{"f_created_at_0_1", "dt:2024-02-28 00:00:00"}, {"f_created_at_0_2", "dt:2024-03-01 00:00:00"}}},
        {{{"created_at", {{"filterType", "date"}, {"type", "notEqual"}, {"dateFrom", "2024-12-31"}}}},
         "NOT (created_at >= :f_created_at_0_1 AND created_at < :f_created_at_0_2)",
         {{"f_created_at_0_2", "dt:2025-01-01 00:00:00"}}},
        {{{"created_at", {{"filterType", "date"}, {"type", "lessThan"}, {"dateFrom", "2024-01-10"}}}},
         "created_at < :f_created_at_0_1",
         {{"f_created_at_0_1", "dt:2024-01-10 00:00:00"}}},
        {{{"created_at", {{"filterType", "date"}, {"type", "greaterThan"}, {"dateFrom", "2024-01-10"}}}},
         "created_at >= :f_created_at_0_1",
         {{"f_created_at_0_1", "dt:2024-01-11 00:00:00"}}},
        {{{"created_at", {{"filterType", "date"}, {"type", "lessThanOrEqual"}, {"dateFrom", "2024-01-10"}}}},
         "",
         {}},
        {{{"created_at", {{"filterType", "date"}, {"type", "inRange"}, {"dateFrom", "2024-01-10"}}}}, "", {}},
        {{{"created_at", {{"filterType", "date"}, {"type", "equals"}, {"dateFrom", "2024-02-30"}}}}, "", {}},
        // Two conditions.
        {{{"results_pff",
           {{"filterType", "number"},
            {"operator", "or"},
            {"condition1", {{"filterType", "number"}, {"type", "lessThan"}, {"filter", 0.1}}},
            {"condition2", {{"filterType", "number"}, {"type", "greaterThan"}, {"filter", 0.9}}}}}},
         "(results_pff < :f_results_pff_0_1 OR results_pff > :f_results_pff_1_2)",
         {{"f_results_pff_0_1", "0.1"}, {"f_results_pff_1_2", "0.9"}}},
        {{{"results_pff",
           {{"operator", "AND"},
            {"condition1", {{"type", "lessThan"}, {"filter", 1}}},
            {"condition2", {{"type", "lessThan"}, {"filter", "x"}}}}}},
         "results_pff < :f_results_pff_0_1",
         {{"f_results_pff_0_1", "1.0"}}},
        // The newer list form is not understood and adds nothing.
        {{{"results_pff",
           {{"filterType", "number"},
            {"operator", "OR"},
            {"conditions", json::array({{{"type", "lessThan"}, {"filter", 1}}})}}}},
         "",
         {}},
    };
    for (const auto& c : cases) {
        PointsQuery q = build_points_query("T", json{{"filterModel", c.model}});
        // The template condition must survive every dropped filter; without it the query would
        // return points of other templates.
        const std::string expect =
            c.where.empty() ? "template_id = :tpl" : "template_id = :tpl AND " + c.where;
        EXPECT_EQ(where_part(q), expect) << c.model.dump();
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(param_text(q, name), value) << c.model.dump() << " " << name;
    }
}

// For a table without this column, naming it anywhere would make the statement fail. The request
// therefore filters and sorts by it, and the search covers the whole statement: select list,
// conditions and order.
TEST(PointsQuery, OptionalSettingsColumn) {
    PointsQueryOptions o;
    o.has_measurement_settings = false;
    PointsQuery q = build_points_query(
        "T",
        json{{"filterModel", {{"measurement_settings", {{"type", "equals"}, {"filter", "x"}}}}},
             {"sortModel", json::array({{{"colId", "measurement_settings"}, {"sort", "asc"}}})}},
        o);
    EXPECT_EQ(q.sql.find("measurement_settings"), std::string::npos) << q.sql;
}

// Both the DateTime and the string form end up as "YYYY-MM-DD HH:MM:SS": the T becomes a space,
// and fractions and a trailing Z are cut off. An empty value becomes JSON null, not an empty
// string.
TEST(PointsQuery, CreatedAtText) {
    EXPECT_EQ(normalize_created_at(db::DateTime{"2024-05-01 10:20:30.123456"}), "2024-05-01 10:20:30");
    EXPECT_EQ(normalize_created_at(db::DateTime{"2024-05-01T10:20:30"}), "2024-05-01 10:20:30");
    EXPECT_EQ(normalize_created_at(std::string("2024-05-01T10:20:30Z")), "2024-05-01 10:20:30");
    EXPECT_TRUE(normalize_created_at(db::Value{}).is_null());
}
