/*
 * Turns the column choice, the selection stores and the database rows into what the points grid
 * shows, and grid events back into a request for one point's spectra. The choice is normalised to
 * a list of keys, and column definitions, column state and CSV columns each test such a list, so
 * passing them the same one keeps them in step. Rows are decorated in place with text ids, totals,
 * selection state and split dates, which fill the grid's computed columns. The point id ties it
 * together: it is the grid's row id, the key into the stores and what a click is compared on.
 */
#include "zorovuder/ui/dashboard/points/points_grid.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/ui/dashboard/selection_model.hpp"

namespace zorovuder::ui::dashboard::points {

namespace {

using core::utils::trim;

std::shared_ptr<spdlog::logger> log() {
    static const auto l = core::utils::get_logger("zorovuder.ui.dashboard.points.points_grid");
    return l;
}

// A whole-text integer (optional sign, digits, surrounding blanks allowed).
std::optional<long long> parse_int(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    // strtoll stops at the first character it can't use and would read "12abc" as 12, so the
    // digits are checked beforehand.
    for (std::size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
    // strtoll reports overflow through errno but doesn't clear it on success, so an old ERANGE has
    // to be wiped first.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    // Overflow saturates instead of failing: a row limit of 30 digits still reads as a huge
    // positive number, which points_grid_max_rows then caps.
    if (errno == ERANGE) return t[0] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    return v;
}

const char* filter_name(ColumnFilter f) {
    switch (f) {
        case ColumnFilter::date: return "agDateColumnFilter";
        case ColumnFilter::number: return "agNumberColumnFilter";
        default: return "agTextColumnFilter";
    }
}

Json filter_buttons() { return Json::array({"reset", "apply"}); }

Json data_column_def(const PointColumn& c, bool visible) {
    Json d = {{"field", c.key}, {"colId", c.key}, {"headerName", c.header}, {"minWidth", c.min_width},
              {"hide", !visible}, {"filter", filter_name(c.filter)}};
    Json fp = {{"buttons", filter_buttons()}};
    switch (c.filter) {
        case ColumnFilter::date:
            // The browser makes the date from created_at (else created_date): see points.js.
            fp["comparator"] = {{"function", "zorovuderDateFilterComparator"}};
            fp["browserDatePicker"] = true;
            fp["minValidYear"] = 2000;
            fp["maxValidYear"] = 2100;
            fp["inRangeInclusive"] = true;
            fp["closeOnApply"] = true;
            d["filterValueGetter"] = {{"function", "zorovuderPointCreatedDate"}};
            d["valueFormatter"] = {{"function", "zorovuderTextValue"}};
            d["sortable"] = true;
            break;
        case ColumnFilter::text_fast:
            fp["debounceMs"] = 250;
            fp["closeOnApply"] = true;
            d["valueFormatter"] = {{"function", "zorovuderTextValue"}};
            d["sortable"] = true;
            break;
        case ColumnFilter::text:
            fp["debounceMs"] = 400;
            fp["closeOnApply"] = true;
            break;
        case ColumnFilter::number: break;
    }
    d["filterParams"] = std::move(fp);
    // Runs after the switch, so a percent4 or decimal4 column replaces the text formatter that a
    // date or text_fast filter has set.
    if (c.display == ColumnDisplay::percent4) d["valueFormatter"] = {{"function", "zorovuderPercent4"}};
    if (c.display == ColumnDisplay::decimal4) d["valueFormatter"] = {{"function", "zorovuderDecimal4"}};
    return d;
}

Json state_entry(std::string_view key, bool visible) { return Json{{"colId", key}, {"hide", !visible}}; }

}  // namespace

std::string_view column_header(std::string_view key) {
    for (const auto& [k, h] : EXTRA_GRID_COLS)
        if (k == key) return h;
    for (const auto& c : POINT_COLUMNS)
        if (c.key == key) return c.header;
    return {};
}

// Only scalars can name a template. Surrounding blanks are cut, and text that is blank altogether
// counts as no template.
std::optional<std::string> normalize_template_id(const Json& value) {
    if (value.is_null() || value.is_object() || value.is_array()) return std::nullopt;
    std::string t = trim(text_of(value));
    if (t.empty()) return std::nullopt;
    return t;
}

bool has_column(const std::vector<std::string>& cols, std::string_view key) {
    return std::find(cols.begin(), cols.end(), key) != cols.end();
}

// Keeps the first of repeated keys and skips entries that aren't strings; with none left, the
// default columns are returned as they are. The older created_at key is replaced by the date and
// time pair: ["created_at", "comment"] becomes ["created_date", "comment", "created_time"]. Keys
// aren't checked against the known columns.
std::vector<std::string> normalize_points_visible_cols(const Json& choice) {
    std::vector<std::string> cols;
    if (choice.is_array())
        for (const auto& v : choice)
            if (v.is_string() && !has_column(cols, v.get<std::string>())) cols.push_back(v.get<std::string>());
    if (cols.empty()) return {DEFAULT_VISIBLE_COLS_UI.begin(), DEFAULT_VISIBLE_COLS_UI.end()};
    if (auto it = std::find(cols.begin(), cols.end(), "created_at"); it != cols.end()) {
        // With both keys present, renaming would leave created_date in the list twice, so
        // created_at is removed instead.
        if (has_column(cols, "created_date")) cols.erase(it);
        else *it = "created_date";
    }
    if (has_column(cols, "created_date") && !has_column(cols, "created_time")) cols.push_back("created_time");
    return cols;
}

// Unset or blank quietly means the default, while text that isn't a positive whole number also
// logs a warning. Larger values are capped at ABSOLUTE_POINTS_GRID_MAX_ROWS.
std::int64_t points_grid_max_rows(const std::optional<std::string>& env_value) {
    if (!env_value || trim(*env_value).empty()) return DEFAULT_POINTS_GRID_MAX_ROWS;
    const auto v = parse_int(*env_value);
    if (!v || *v <= 0) {
        log()->warn("Invalid HALVEX_POINTS_GRID_MAX_ROWS={}; using default {}.", repr_of(Json(*env_value)),
                    DEFAULT_POINTS_GRID_MAX_ROWS);
        return DEFAULT_POINTS_GRID_MAX_ROWS;
    }
    return std::min<std::int64_t>(*v, ABSOLUTE_POINTS_GRID_MAX_ROWS);
}

std::int64_t points_grid_max_rows() {
    const char* v = std::getenv("HALVEX_POINTS_GRID_MAX_ROWS");
    return points_grid_max_rows(v ? std::optional<std::string>(v) : std::nullopt);
}

std::string thousands(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    // lead is the size of a short first group, 0 when the digits split evenly. 1234567 has lead 1,
    // so commas go before indexes 1 and 4: 1,234,567. For 123456 lead is 0 and index 0 would match
    // too, which is why the loop also tests i.
    const int lead = int(digits.size() % 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && int(i % 3) == lead % 3) out.push_back(',');
        out.push_back(digits[i]);
    }
    return n < 0 ? "-" + out : out;
}

// With 12345 points and a limit of 5000 fully used, the text is "Rows: 5,000 of 12,345 (limited to
// 5,000)". The limit is named only when fewer rows are shown than exist.
std::string points_row_status(std::int64_t shown, std::int64_t total, std::int64_t limit) {
    if (total == 0) return "Rows: 0";
    if (total > shown)
        return "Rows: " + thousands(shown) + " of " + thousands(total) + " (limited to " + thousands(limit) + ")";
    return "Rows: " + thousands(shown);
}

// Accepts an integer, a whole float or text, so 50, 50.0 and "50" agree. Zero, negative,
// fractional or unreadable values give the default.
std::int64_t page_size_from(const Json& stored) {
    std::optional<long long> v;
    if (stored.is_number_integer()) v = stored.get<long long>();
    else if (stored.is_number_float()) {
        const double d = stored.get<double>();
        if (d == double(static_cast<long long>(d))) v = static_cast<long long>(d);
    } else if (stored.is_string()) v = parse_int(stored.get<std::string>());
    return v && *v > 0 ? *v : DEFAULT_POINTS_PAGE_SIZE;
}

Json points_column_defs(const std::vector<std::string>& visible) {
    Json defs = Json::array();
    // sel_state has no hide flag and doesn't consult the visible list, so the checkbox column
    // stays pinned at the left whatever columns are chosen.
    defs.push_back({{"field", "sel_state"},
                    {"colId", "sel_state"},
                    {"headerName", ""},
                    {"width", 60},
                    {"pinned", "left"},
                    {"sortable", false},
                    {"filter", false},
                    {"resizable", false},
                    {"suppressMovable", true},
                    {"cellClass", "points-sel-cell"},
                    {"cellRenderer", "TriStateCheckboxRenderer"}});
    defs.push_back({{"field", "selected_count"}, {"colId", "selected_count"}, {"headerName", "Selected"},
                    {"width", 120}, {"filter", false}, {"hide", !has_column(visible, "selected_count")}});
    defs.push_back({{"field", "total_count"}, {"colId", "total_count"}, {"headerName", "Total"}, {"width", 90},
                    {"filter", false}, {"hide", !has_column(visible, "total_count")}});
    for (const auto& c : POINT_COLUMNS) defs.push_back(data_column_def(c, has_column(visible, c.key)));
    return defs;
}

Json initial_points_column_state(const std::vector<std::string>& visible) {
    // This list sets the first layout independently of the order in POINT_COLUMNS. A column added
    // there gets no state entry here until its key is listed too; its hide flag still comes from
    // the column definitions.
    static constexpr std::array<std::string_view, 17> order{
        "selected_count", "total_count", "created_date", "measurement_no", "created_time", "comment",
        "x_coord", "y_coord", "results_plqy", "results_peak", "results_qfls", "results_nid",
        "results_pff", "bandgap_jsc_eqe", "laser_single", "laser_sweep", "measurement_settings"};
    Json state = Json::array();
    for (auto key : order) {
        Json e = state_entry(key, has_column(visible, key));
        if (key == "measurement_no") e["sort"] = "asc";
        state.push_back(std::move(e));
    }
    return state;
}

// Entries follow the column tables, extras first, and not the fixed order of
// initial_points_column_state.
Json points_column_state(const std::vector<std::string>& visible) {
    Json state = Json::array();
    for (const auto& [key, header] : EXTRA_GRID_COLS) state.push_back(state_entry(key, has_column(visible, key)));
    for (const auto& c : POINT_COLUMNS) {
        Json e = state_entry(c.key, has_column(visible, c.key));
        if (c.key == "measurement_no") e["sort"] = "asc";
        state.push_back(std::move(e));
    }
    return state;
}

Json points_grid_props(const std::vector<std::string>& visible,
                       std::int64_t page_size) {
    Json sizes = Json::array({20, 50, 100, 200, 500});
    // A page size outside the standard choices is sorted in, so the selector contains the size in
    // use: 75 gives 20, 50, 75, 100, 200, 500.
    if (std::find(sizes.begin(), sizes.end(), Json(page_size)) == sizes.end()) {
        std::vector<std::int64_t> v = sizes.get<std::vector<std::int64_t>>();
        v.push_back(page_size);
        std::sort(v.begin(), v.end());
        sizes = v;
    }
    // Rows start empty and have to be supplied later. A click selects one whole row; the grid's
    // own selection checkboxes are off, and the ticks in sel_state are a separate matter. getRowId
    // makes a row's id its point id, and point_spectra_request relies on that when a click brings
    // only a rowId.
    return Json{
        {"rowData", Json::array()},
        {"columnDefs", points_column_defs(visible)},
        {"defaultColDef", {{"resizable", true}, {"filter", true}, {"sortable", true}}},
        {"columnState", initial_points_column_state(visible)},
        {"getRowId", "point_id"},
        {"gridOptions",
         {{"rowHeight", 36},
          {"headerHeight", 40},
          {"rowSelection", {{"mode", "singleRow"}, {"checkboxes", false}, {"enableClickSelection", true}}},
          {"pagination", true},
          {"paginationPageSize", page_size},
          {"paginationPageSizeSelector", sizes},
          {"animateRows", false},
          {"onCellKeyDown", {{"function", "zorovuderSelectFocusedPointRowOnArrow"}}}}},
        {"className", "ag-theme-alpine"},
        {"style", {{"width", "100%"}, {"height", 520}}},
    };
}

// Totals matter when a counter column is shown or something is selected, since sel_state is worked
// out from selected against total. With neither, decorate_point_rows can be given null counts.
bool spectra_counts_needed(const Json& single_store, const Json& sweep_store, const std::vector<std::string>& visible) {
    const bool selection = (single_store.is_object() && !single_store.empty()) ||
                           (sweep_store.is_object() && !sweep_store.empty());
    return selection || has_column(visible, "selected_count") || has_column(visible, "total_count");
}

// Null counts mean the totals weren't read: they go out as 0 and _spectra_counts_loaded is false.
// A point absent from a given map also gets 0, but with the flag true. A row without a point id
// gets no counters, though its created_at is still split.
void decorate_point_rows(Json& rows, const Json& single_store, const Json& sweep_store,
                         const std::unordered_map<std::string, PointCounts>* counts) {
    if (!rows.is_array()) return;
    for (auto& row : rows) {
        if (!row.is_object()) continue;
        for (const char* id_field : {"point_id", "template_id"})
            if (row.contains(id_field) && !row[id_field].is_null()) row[id_field] = text_of(row[id_field]);
        const std::string pid = row.contains("point_id") ? text_of(row["point_id"]) : std::string();
        if (!pid.empty()) {
            PointCounts c;
            if (counts)
                if (auto it = counts->find(pid); it != counts->end()) c = it->second;
            const Json pid_json = pid;
            // Single and sweep selections are each measured against their own total before they
            // are added up.
            const std::int64_t selected = selected_count(get_point_sel(single_store, pid_json), c.single) +
                                          selected_count(get_point_sel(sweep_store, pid_json), c.sweep);
            row["_total_single"] = c.single;
            row["_total_sweep"] = c.sweep;
            row["_spectra_counts_loaded"] = counts != nullptr;
            row["selected_count"] = selected;
            row["total_count"] = c.single + c.sweep;
            row["sel_state"] = tri_state(selected, c.single + c.sweep);
        }
        if (row.contains("created_at")) {
            const std::string dt = as_dt_string(row["created_at"]);
            row["created_at"] = dt;
            // Everything before the first blank is the date. Without a blank, find returns npos
            // and substr takes the whole text.
            row["created_date"] = to_ddmmyyyy(std::string_view(dt).substr(0, dt.find(' ')));
            row["created_time"] = extract_time(dt);
        }
    }
}

// Columns come out in table order, extras first, whatever the order of the visible list; a key
// that neither table has is left out.
CsvColumns points_csv_columns(const std::vector<std::string>& visible) {
    CsvColumns cols;
    for (const auto& [key, header] : EXTRA_GRID_COLS)
        if (has_column(visible, key)) cols.emplace_back(key, header);
    for (const auto& c : POINT_COLUMNS)
        if (has_column(visible, c.key)) cols.emplace_back(c.key, c.header);
    return cols;
}

std::string points_csv_filename(const std::string& sample, const std::string& comment, const std::string& tpl_name) {
    return safe_filename_part(sample, "Sample") + "-" + safe_filename_part(comment, "Comment") + "-" +
           safe_filename_part(tpl_name, "Template") + ".csv";
}

// Returns a pointer into one of the arguments, so they must outlive its use. An empty visible list
// counts as not given and the full row data is used instead; null means there is nothing to
// export.
const Json* rows_for_download(const Json& visible_rows, const Json& row_data) {
    if (visible_rows.is_array() && !visible_rows.empty()) return &visible_rows;
    if (row_data.is_array() && !row_data.empty()) return &row_data;
    return nullptr;
}

namespace {

Json request_from_row(const Json& row) {
    return Json{{"point_id", row.contains("point_id") ? row["point_id"] : Json(nullptr)},
                {"template_id", row.contains("template_id") ? row["template_id"] : Json(nullptr)},
                {"measurement_no", row.contains("measurement_no") ? row["measurement_no"] : Json(nullptr)}};
}

bool has_id(const Json& row) {
    return row.is_object() && row.contains("point_id") && !row["point_id"].is_null() &&
           !text_of(row["point_id"]).empty();
}

}  // namespace

// Decides whether another point's spectra should be requested; nullopt means there is nothing new
// to request. The selected row goes first, then the clicked cell. With current 7, row 7 still
// selected and a click on a comment cell of row 9, the selection changes nothing and the click
// gives a request for 9.
std::optional<Json> point_spectra_request(const Json& current_request, const Json& selected_rows,
                                          const Json& cell_clicked) {
    const std::string current = current_request.is_object() && current_request.contains("point_id")
                                    ? text_of(current_request["point_id"])
                                    : std::string();
    if (selected_rows.is_array())
        for (const auto& r : selected_rows) {
            if (!r.is_object() || r.empty()) continue;
            if (has_id(r) && text_of(r["point_id"]) != current) return request_from_row(r);
            // Only the first non-empty row counts; when it is the current point or has no id, the
            // click is tried next.
            break;
        }
    if (!cell_clicked.is_object() || cell_clicked.empty()) return std::nullopt;
    std::string col;
    if (cell_clicked.contains("colId") && cell_clicked["colId"].is_string()) col = cell_clicked["colId"];
    else if (cell_clicked.contains("field") && cell_clicked["field"].is_string()) col = cell_clicked["field"];
    // Clicking in the checkbox column doesn't request a point by itself; a newly selected row has
    // already been dealt with above.
    if (col == "sel_state") return std::nullopt;
    const Json* data = nullptr;
    for (const char* key : {"data", "rowData"})
        if (cell_clicked.contains(key) && cell_clicked[key].is_object()) {
            data = &cell_clicked[key];
            break;
        }
    if (!data && cell_clicked.contains("node") && cell_clicked["node"].is_object() &&
        cell_clicked["node"].contains("data") && cell_clicked["node"]["data"].is_object())
        data = &cell_clicked["node"]["data"];
    if (data && has_id(*data)) {
        if (text_of((*data)["point_id"]) != current) return request_from_row(*data);
        return std::nullopt;
    }
    // Reached when the click brought no row with an id. The request then holds only point_id, so
    // whoever reads it must cope without template_id and measurement_no.
    if (cell_clicked.contains("rowId") && !cell_clicked["rowId"].is_null()) {
        const std::string rid = text_of(cell_clicked["rowId"]);
        if (!rid.empty() && rid != current) return Json{{"point_id", rid}};
    }
    return std::nullopt;
}

}  // namespace zorovuder::ui::dashboard::points
