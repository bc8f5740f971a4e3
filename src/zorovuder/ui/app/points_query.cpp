/*
 * Turns a grid's block request into a single SELECT with bound values, and turns the rows that
 * come back into JSON. build_points_query drives the first half: it reads the row bounds, starts a
 * condition list with the template match, adds the date range, then passes that list and the
 * growing Params through the filter model before appending the sort order. Column names are
 * checked against the lists below on their way into the SQL text, while request values travel as
 * parameters. points_rows_json is the second half, run once the statement has been executed. Both
 * halves walk POINTS_ROW_COLUMNS, so a column added there must exist in the table.
 */
#include "zorovuder/ui/app/points_query.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"

namespace zorovuder::ui::app {
namespace db = zorovuder::services::db_service;
namespace utils = zorovuder::core::utils;
using nlohmann::json;

// The order here is the order of the SELECT list and also of the keys in a response row, since the
// rows are built as ordered_json.
const std::vector<std::string_view> POINTS_ROW_COLUMNS = {
    "point_id",     "template_id",     "measurement_no", "x_coord",     "y_coord",
    "comment",      "bandgap_jsc_eqe", "laser_single",   "laser_sweep", "measurement_settings",
    "results_plqy", "results_peak",    "results_qfls",   "results_nid", "results_pff",
    "created_at",
};
// Being in one of the text, number or date lists is what makes a column filterable, and the list
// it is in gives the filter kind when the request names none. A column should sit in one list at
// most, because column_class takes the first match.
const std::vector<std::string_view> POINTS_TEXT_COLS = {"comment", "laser_sweep", "laser_single",
                                                        "bandgap_jsc_eqe", "measurement_settings"};
const std::vector<std::string_view> POINTS_NUMBER_COLS = {"x_coord",      "y_coord",       "results_nid",
                                                          "results_pff",  "results_peak",  "results_plqy",
                                                          "results_qfls", "measurement_no"};
const std::vector<std::string_view> POINTS_DATE_COLS = {"created_at"};
// Sorting has its own list: point_id can be sorted by but has no filter class, and template_id is
// in neither group because the statement already fixes it to one value.
const std::vector<std::string_view> POINTS_SORTABLE_COLS = {
    "comment",      "x_coord",      "y_coord",        "point_id",        "created_at",
    "laser_sweep",  "results_nid",  "results_pff",    "laser_single",    "results_peak",
    "results_plqy", "results_qfls", "measurement_no", "bandgap_jsc_eqe", "measurement_settings",
};

namespace {

bool in(const std::vector<std::string_view>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// An empty result doubles as "not filterable", which apply_points_filter_model uses to skip
// unknown columns.
std::string column_class(std::string_view col) {
    if (in(POINTS_TEXT_COLS, col)) return "text";
    if (in(POINTS_NUMBER_COLS, col)) return "number";
    if (in(POINTS_DATE_COLS, col)) return "date";
    return {};
}

// Numbering starts at the current parameter count, so names usually fit at once: with one
// parameter present, base "f_x_coord_0" gives "f_x_coord_0_1". The loop covers the case where that
// name is already taken.
std::string next_param(const std::string& base, const db::Params& params) {
    for (std::size_t n = params.size();; ++n) {
        std::string name = base + "_" + std::to_string(n);
        bool taken =
            std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
        if (!taken) return name;
    }
}

// The stored name has no colon, the returned placeholder does. The parameter is appended here at
// once, so the next call sees it and picks another name.
std::string add_param(const std::string& base, db::Value v, db::Params& params) {
    std::string name = next_param(base, params);
    params.emplace_back(name, std::move(v));
    return ":" + name;
}

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// m must be 1 to 12, as it indexes the table unchecked. parse_date tests the month before calling,
// and next_day passes a month that has been through parse_date.
int days_in_month(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : d[m - 1];
}

// Reads exactly n decimal digits at pos; signs and blanks fail. out is written only on success, so
// a default set by the caller survives a failed read.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// "YYYY-MM-DD" exactly.
bool parse_date(std::string_view s, int& y, int& m, int& d) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
    // The order matters: the month range is tested before days_in_month uses it as an index.
    // 2023-02-29 fails here and 2024-02-29 passes.
    return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Zero padding keeps the date in the first ten characters for four-digit years, which
// parse_filter_day and next_day rely on when they cut the text with substr.
std::string fmt(int y, int m, int d, int hh, int mm, int ss) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mm, ss);
    return buf;
}

// Accepts JSON numbers and numeric strings, since either may arrive as a filter value. The whole
// trimmed string has to be used up: " 1.5 " gives 1.5, "1.5x" gives nothing. from_chars also
// understands "inf" and "nan", hence the isfinite test.
std::optional<double> as_number(const json& v) {
    if (v.is_number()) {
        double d = v.get<double>();
        if (std::isfinite(d)) return d;
        return std::nullopt;
    }
    if (v.is_string()) {
        std::string s = utils::trim(v.get<std::string>());
        if (s.empty()) return std::nullopt;
        double d = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec == std::errc() && p == s.data() + s.size() && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

// Lets a number typed into a text filter work as text: 12 becomes "12". Booleans, null, arrays and
// objects give nullopt, which drops the condition.
std::optional<std::string> as_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return v.dump();
    return std::nullopt;
}

// A missing key and a value of another type both read as an empty string, so callers need no type
// checks of their own.
std::string str_member(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Returns a reference into o, so o must outlive its use. The static null gives a missing key
// something lasting to refer to.
const json& member(const json& o, const char* key) {
    static const json null_json;
    auto it = o.find(key);
    return it == o.end() ? null_json : *it;
}

// Accepts 100, 100.0 and "100" alike; 100.5, null and "10x" throw. A key that is present with null
// is therefore an error, while an absent key gets its default in build_points_query.
long long whole_number(const json& v, const char* name) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Below 9e15 a double still holds whole numbers exactly and fits long long, so the cast
        // loses nothing.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
    }
    if (v.is_string()) {
        std::string s = utils::trim(v.get<std::string>());
        long long n = 0;
        const char* b = s.data();
        // from_chars does not take a leading plus sign, so it is stepped over.
        if (!s.empty() && s[0] == '+') ++b;
        auto [p, ec] = std::from_chars(b, s.data() + s.size(), n);
        if (!s.empty() && ec == std::errc() && p == s.data() + s.size()) return n;
    }
    throw PointsRequestError(std::string(name) + " must be a whole number");
}

}  // namespace

// Two grid columns share one stored column. Filters on both therefore produce the same parameter
// base, and next_param keeps their names apart.
std::string map_points_column(std::string_view col) {
    if (col == "created_date" || col == "created_time") return "created_at";
    return std::string(col);
}

// Works from the left, cutting off what it has read, and fails if anything remains. Minutes and
// seconds may be missing: "2024-05-01T10" gives "2024-05-01 10:00:00". Fractions are dropped, not
// rounded: "2024-05-01T10:20:30.9+02:00" gives "2024-05-01 10:20:30".
std::optional<std::string> parse_iso_datetime(std::string_view text) {
    std::string s = utils::trim(text);
    int y, m, d, hh = 0, mi = 0, ss = 0;
    if (s.size() < 10 || !parse_date(std::string_view(s).substr(0, 10), y, m, d)) return std::nullopt;
    std::string_view rest = std::string_view(s).substr(10);
    if (!rest.empty()) {
        if (rest[0] != 'T' && rest[0] != 't' && rest[0] != ' ') return std::nullopt;
        rest.remove_prefix(1);
        if (rest.size() < 2 || !digits(rest, 0, 2, hh)) return std::nullopt;
        rest.remove_prefix(2);
        if (!rest.empty() && rest[0] == ':') {
            if (rest.size() < 3 || !digits(rest, 1, 2, mi)) return std::nullopt;
            rest.remove_prefix(3);
            if (!rest.empty() && rest[0] == ':') {
                if (rest.size() < 3 || !digits(rest, 1, 2, ss)) return std::nullopt;
                rest.remove_prefix(3);
                if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
                    std::size_t i = 1;
                    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
                    if (i == 1) return std::nullopt;
                    rest.remove_prefix(i);
                }
            }
        }
        // A zone suffix is accepted and not converted: date-times are compared as stored.
        if (rest == "Z" || rest == "z")
            rest = {};
        else if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
            int zh = 0, zm = 0;
            std::string_view z = rest.substr(1);
            // Offsets may be written +02:00, +0200 or +02. The digits are read just to check the
            // shape; zh and zm are not used afterwards.
            bool ok = (z.size() == 5 && z[2] == ':' && digits(z, 0, 2, zh) && digits(z, 3, 2, zm)) ||
                      (z.size() == 4 && digits(z, 0, 2, zh) && digits(z, 2, 2, zm)) ||
                      (z.size() == 2 && digits(z, 0, 2, zh));
            if (!ok) return std::nullopt;
            rest = {};
        }
        if (!rest.empty()) return std::nullopt;
        // Hour 24 and second 60 are refused, although ISO 8601 has uses for both.
        if (hh > 23 || mi > 59 || ss > 59) return std::nullopt;
    }
    return fmt(y, m, d, hh, mi, ss);
}

std::optional<std::string> parse_filter_day(const json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string s = value.get<std::string>();
    int y, m, d;
    // A valid date in the first ten characters settles it, whatever follows: "2024-05-01T23:59:00"
    // gives "2024-05-01 00:00:00".
    if (s.size() >= 10 && parse_date(std::string_view(s).substr(0, 10), y, m, d))
        return fmt(y, m, d, 0, 0, 0);
    std::string t = utils::replace_all(utils::replace_all(s, "Z", ""), " ", "T");
    if (t.size() > 19) t.resize(19);
    if (auto dt = parse_iso_datetime(t)) return dt->substr(0, 10) + " 00:00:00";
    return std::nullopt;
}

// Supplies the exclusive upper bound for day filters. Text that does not start with a valid date
// comes back unchanged.
std::string next_day(const std::string& day_start) {
    int y, m, d;
    if (!parse_date(std::string_view(day_start).substr(0, 10), y, m, d)) return day_start;
    // Carries day into month and month into year: 2024-02-28 gives 02-29, 2023-02-28 gives 03-01,
    // and 2024-12-31 gives 2025-01-01.
    if (++d > days_in_month(y, m)) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return fmt(y, m, d, 0, 0, 0);
}

// Values are checked before add_param is called, so a nullopt result leaves params untouched and
// no parameter is bound without a placeholder. column goes into the SQL as it is, so the caller
// must have matched it against the column lists first.
std::optional<std::string> build_points_filter_clause(const std::string& column, const json& cond,
                                                      const std::string& base, db::Params& params) {
    if (!cond.is_object()) return std::nullopt;
    std::string kind = utils::to_lower(str_member(cond, "filterType"));
    // The column's own class applies only when filterType is absent or not a string. An unknown
    // string is kept and falls through to the final nullopt. contains comes first because
    // operator[] on a const json needs the key to exist.
    if (!cond.contains("filterType") || !cond["filterType"].is_string()) kind = column_class(column);
    const std::string op = str_member(cond, "type");
    const std::string& c = column;

    if (kind == "text") {
        // For text, an empty string counts as blank as well as NULL; the number and date branches
        // test NULL alone.
        if (op == "blank") return "(" + c + " IS NULL OR " + c + " = '')";
        if (op == "notBlank") return "(" + c + " IS NOT NULL AND " + c + " <> '')";
        std::optional<std::string> f = as_text(member(cond, "filter"));
        if (!f || f->empty()) return std::nullopt;
        if (op == "equals") return c + " = " + add_param(base, *f, params);
        if (op == "notEqual") return c + " <> " + add_param(base, *f, params);
        // The % wildcards are part of the bound value, so the SQL text holds just the placeholder.
        if (op == "startsWith") return c + " LIKE " + add_param(base, *f + "%", params);
        if (op == "endsWith") return c + " LIKE " + add_param(base, "%" + *f, params);
        if (op == "notContains") return c + " NOT LIKE " + add_param(base, "%" + *f + "%", params);
        // Reached by "contains" and also by an unknown or missing type. The number and date
        // branches drop the condition in that case instead.
        return c + " LIKE " + add_param(base, "%" + *f + "%", params);
    }
    if (kind == "number") {
        if (op == "blank") return c + " IS NULL";
        if (op == "notBlank") return c + " IS NOT NULL";
        if (op == "inRange") {
            auto lo = as_number(member(cond, "filter"));
            auto hi = as_number(member(cond, "filterTo"));
            if (!lo || !hi) return std::nullopt;
            // Separate statements fix the order in which the two values are appended. With one
            // parameter already present, x_coord gives "(x_coord >= :f_x_coord_0_1 AND x_coord <=
            // :f_x_coord_0_2)". Both ends are included.
            std::string p = add_param(base, *lo, params);
            std::string q = add_param(base, *hi, params);
            return "(" + c + " >= " + p + " AND " + c + " <= " + q + ")";
        }
        static const std::vector<std::pair<std::string_view, std::string_view>> ops = {
            {"equals", "="},           {"notEqual", "<>"},   {"lessThan", "<"},
            {"lessThanOrEqual", "<="}, {"greaterThan", ">"}, {"greaterThanOrEqual", ">="}};
        for (const auto& [name, sym] : ops) {
            if (op != name) continue;
            auto v = as_number(member(cond, "filter"));
            if (!v) return std::nullopt;
            return c + " " + std::string(sym) + " " + add_param(base, *v, params);
        }
        return std::nullopt;
    }
    if (kind == "date") {
        if (op == "blank") return c + " IS NULL";
        if (op == "notBlank") return c + " IS NOT NULL";
        // A null dateFrom counts as absent, so the value is then looked for under "filter"; dateTo
        // and "filterTo" work the same way.
        const json& first_raw = cond.contains("dateFrom") && !cond["dateFrom"].is_null()
                                    ? cond["dateFrom"]
                                    : member(cond, "filter");
        const json& second_raw =
            cond.contains("dateTo") && !cond["dateTo"].is_null() ? cond["dateTo"] : member(cond, "filterTo");
        std::optional<std::string> first = parse_filter_day(first_raw);
        if (!first) return std::nullopt;
        auto dt = [](const std::string& s) { return db::Value(db::DateTime{s}); };
        // A stored date-time seldom falls on midnight, so a day is matched as a half-open range:
        // 2024-05-01 becomes >= 2024-05-01 00:00:00 and < 2024-05-02 00:00:00. NOT relies on the
        // parentheses to negate both halves, and rows with a NULL date match neither form.
        if (op == "equals" || op == "notEqual") {
            std::string p = add_param(base, dt(*first), params);
            std::string q = add_param(base, dt(next_day(*first)), params);
            std::string range = "(" + c + " >= " + p + " AND " + c + " < " + q + ")";
            return op == "equals" ? range : "NOT " + range;
        }
        if (op == "lessThan") return c + " < " + add_param(base, dt(*first), params);
        // "After 2024-05-01" starts at 2024-05-02 00:00:00, so the named day itself is left out,
        // just as lessThan leaves it out.
        if (op == "greaterThan") return c + " >= " + add_param(base, dt(next_day(*first)), params);
        if (op == "inRange") {
            std::optional<std::string> second = parse_filter_day(second_raw);
            if (!second) return std::nullopt;
            std::string p = add_param(base, dt(*first), params);
            // The upper bound is the day after the last one, so that the last day counts in full:
            // up to 2024-05-03 becomes < 2024-05-04 00:00:00.
            std::string q = add_param(base, dt(next_day(*second)), params);
            return "(" + c + " >= " + p + " AND " + c + " < " + q + ")";
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Adds at most one entry per filtered column, and the caller joins the entries with AND. Entries
// it cannot use are skipped without an error, which widens the result rather than failing the
// request.
void apply_points_filter_model(const json& filter_model, std::vector<std::string>& conditions,
                               db::Params& params, bool has_measurement_settings) {
    if (!filter_model.is_object()) return;
    for (const auto& [key, filter] : filter_model.items()) {
        const std::string column = map_points_column(key);
        if (column_class(column).empty() || !filter.is_object()) continue;
        // Naming a column that the table does not have would make the whole statement fail.
        if (column == "measurement_settings" && !has_measurement_settings) continue;
        std::vector<const json*> conds;
        const json& c1 = member(filter, "condition1");
        const json& c2 = member(filter, "condition2");
        if (c1.is_object()) conds.push_back(&c1);
        if (c2.is_object()) conds.push_back(&c2);
        // A simple filter has no condition1 or condition2; the filter object is then itself the
        // condition.
        if (conds.empty()) conds.push_back(&filter);
        std::vector<std::string> clauses;
        for (std::size_t i = 0; i < conds.size(); ++i) {
            if (auto clause = build_points_filter_clause(column, *conds[i],
                                                         "f_" + column + "_" + std::to_string(i), params))
                clauses.push_back(*clause);
        }
        // If one of two conditions yielded nothing, the other stands alone and the operator is
        // ignored.
        if (clauses.size() == 1)
            conditions.push_back(clauses[0]);
        else if (clauses.size() == 2) {
            const std::string sep =
                utils::to_upper(str_member(filter, "operator")) == "OR" ? " OR " : " AND ";
            // The parentheses keep an OR inside this column; without them the surrounding AND
            // would bind tighter and rows of other templates could match.
            conditions.push_back("(" + clauses[0] + sep + clauses[1] + ")");
        }
    }
}

// Array order is sort priority: created_date desc followed by x_coord asc gives "ORDER BY
// created_at desc, x_coord asc". Column and direction both become SQL text, so each has to match a
// fixed list.
std::string points_order_clause(const json& sort_model, bool has_measurement_settings) {
    std::vector<std::string> parts;
    if (sort_model.is_array()) {
        for (const auto& entry : sort_model) {
            if (!entry.is_object()) continue;
            const std::string col = map_points_column(str_member(entry, "colId"));
            if (!in(POINTS_SORTABLE_COLS, col)) continue;
            if (col == "measurement_settings" && !has_measurement_settings) continue;
            std::string dir = utils::to_lower(str_member(entry, "sort"));
            // An unknown or missing direction sorts ascending, and the column is kept.
            if (dir != "asc" && dir != "desc") dir = "asc";
            parts.push_back(col + " " + dir);
        }
    }
    if (parts.empty()) return "ORDER BY created_at DESC";
    return "ORDER BY " + utils::join(parts, ", ");
}

PointsQuery build_points_query(const std::string& template_id, const json& body_in,
                               const PointsQueryOptions& options) {
    // A null body, which grid_points passes on for an empty request, means defaults throughout:
    // the first block, no filters, newest first.
    const json body = body_in.is_null() ? json::object() : body_in;
    if (!body.is_object()) throw PointsRequestError("request body must be a JSON object");
    const long long start = body.contains("startRow") ? whole_number(body["startRow"], "startRow") : 0;
    // The default end is relative to start: startRow 200 without endRow reads up to 300.
    const long long end =
        body.contains("endRow") ? whole_number(body["endRow"], "endRow") : start + POINTS_BLOCK_DEFAULT;

    PointsQuery q;
    // This entry comes first and is unconditional, so the WHERE text below is never empty.
    std::vector<std::string> conditions = {"template_id = :tpl"};
    q.params.emplace_back("tpl", template_id);

    auto log = utils::get_logger("zorovuder.ui.app.points");
    if (options.from || options.to) {
        // Parsed in order; a bad `from` also drops `to`.
        bool ok = true;
        if (options.from) {
            if (auto f = parse_iso_datetime(*options.from)) {
                conditions.push_back("created_at >= :from_ts");
                q.params.emplace_back("from_ts", db::DateTime{*f});
            } else {
                ok = false;
            }
        }
        if (ok && options.to) {
            if (auto t = parse_iso_datetime(*options.to)) {
                // The end of the range is exclusive, the start inclusive, so adjoining ranges do
                // not share a row.
                conditions.push_back("created_at < :to_ts");
                q.params.emplace_back("to_ts", db::DateTime{*t});
            } else {
                ok = false;
            }
        }
        // A bad date does not fail the request: the rows come back without that bound.
        if (!ok) log->debug("Failed to parse /_points date range filter.");
    }

    apply_points_filter_model(body.contains("filterModel") ? body["filterModel"] : json::object(), conditions,
                              q.params, options.has_measurement_settings);
    const std::string order = points_order_clause(
        body.contains("sortModel") ? body["sortModel"] : json::array(), options.has_measurement_settings);

    // endRow is exclusive, so 100 to 200 gives limit 100 and offset 100. An end at or before the
    // start still reads one row, and 0 to 5000 is cut to 1000.
    q.limit = std::clamp<long long>(end - start, 1, POINTS_BLOCK_MAX);
    q.offset = std::max<long long>(0, start);

    std::vector<std::string> cols;
    // Left out of the SELECT when the table lacks it, yet points_rows_json still walks the full
    // list, so the key stays in the response.
    for (auto c : POINTS_ROW_COLUMNS)
        if (c != "measurement_settings" || options.has_measurement_settings) cols.emplace_back(c);
    q.sql = "SELECT " + utils::join(cols, ", ") + " FROM Measurement_Points WHERE " +
            utils::join(conditions, " AND ") + " " + order + " LIMIT :_limit OFFSET :_offset";
    // The leading underscore keeps these names clear of the filter parameters, which begin with
    // "f_".
    q.params.emplace_back("_limit", static_cast<std::int64_t>(q.limit));
    q.params.emplace_back("_offset", static_cast<std::int64_t>(q.offset));
    return q;
}

nlohmann::ordered_json normalize_created_at(const db::Value& v) {
    if (db::is_null(v)) return nullptr;
    if (auto dt = std::get_if<db::DateTime>(&v)) {
        std::string s = utils::replace_all(dt->text, "T", " ");
        // Cuts fractions and anything after them: "2024-05-01T10:20:30.123" gives "2024-05-01
        // 10:20:30". The blank at position 10 confirms the layout first, so text of another shape
        // keeps its length.
        if (s.size() > 19 && s[10] == ' ') s.resize(19);
        return s;
    }
    std::string s = db::to_text(v);
    return utils::replace_all(utils::replace_all(s, "Z", ""), "T", " ");
}

nlohmann::ordered_json points_rows_json(const db::Rows& rows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : rows) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (auto c : POINTS_ROW_COLUMNS) {
            const db::Value& v = r.get(c);
            if (c == "created_at") {
                // A value that cannot be normalised falls back to its plain JSON form, so one odd
                // date does not cost the whole block.
                try {
                    o[std::string(c)] = normalize_created_at(v);
                } catch (...) {
                    utils::get_logger("zorovuder.ui.app.points")
                        ->debug("Failed to normalize created_at value in /_points response.");
                    o[std::string(c)] = db::to_json(v);
                }
            } else {
                o[std::string(c)] = db::to_json(v);
            }
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace zorovuder::ui::app
