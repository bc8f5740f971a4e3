/*
 * Turns the spectra of one measured point into the rows, columns, badges and CSV names of its
 * detail tables, one kind of table for single spectra and one for sweeps. A column choice is first
 * normalized to a list of field keys, and that list then drives both the grid's column state and
 * the CSV columns. Spectra rows pass through detail_rows, which adds the date, time and selected
 * fields the columns read. update_children_rowdata ties this together on a change: it finds the
 * point, looks up its selection in both stores, then either rebuilds the rows or only corrects
 * their selected flags. The functions keep no state of their own, so results depend on the
 * arguments and the shared field tables.
 */
#include "zorovuder/ui/dashboard/points/point_detail.hpp"

#include <algorithm>

#include "zorovuder/ui/dashboard/selection_model.hpp"

namespace zorovuder::ui::dashboard::points {

namespace {

bool contains(const std::vector<std::string>& v, std::string_view k) { return std::find(v.begin(), v.end(), k) != v.end(); }

// Missing key, null value and non-object row all give an empty string, so callers can treat empty
// as "no id".
std::string id_text(const Json& row, const char* key) {
    if (!row.is_object() || !row.contains(key) || row[key].is_null()) return {};
    return text_of(row[key]);
}

// Only the first object row counts: if its point_id is missing, the result is empty even when
// later rows have one.
std::string first_point_id(const Json& rows) {
    if (!rows.is_array()) return {};
    for (const auto& r : rows) {
        if (!r.is_object()) continue;
        return id_text(r, "point_id");
    }
    return {};
}

}  // namespace

// Keeps the first occurrence of each string and drops other values, so ["a", 5, "a"] gives ["a"].
// A choice with no usable string falls back to the default columns, so the table is not left
// without data columns.
std::vector<std::string> normalize_detail_visible_cols(const Json& choice) {
    std::vector<std::string> cols;
    if (choice.is_array())
        for (const auto& v : choice)
            if (v.is_string() && !contains(cols, v.get<std::string>())) cols.push_back(v.get<std::string>());
    if (cols.empty()) return {DEFAULT_DETAIL_VISIBLE_COLS.begin(), DEFAULT_DETAIL_VISIBLE_COLS.end()};
    // "time" stands for two columns here. It is removed and the missing halves go to the end, so
    // ["time", "x"] becomes ["x", "time_date", "time_time"]; a half already chosen keeps its
    // place.
    if (auto it = std::find(cols.begin(), cols.end(), "time"); it != cols.end()) {
        cols.erase(it);
        if (!contains(cols, "time_date")) cols.push_back("time_date");
        if (!contains(cols, "time_time")) cols.push_back("time_time");
    }
    return cols;
}

// Cuts at the first T, or at the first space when there is no T: "2024-05-03T10:15" and
// "2024-05-03 10:15" both give "2024-05-03". Text with neither is returned whole.
std::string detail_date_part(const std::string& time_text) {
    if (auto t = time_text.find('T'); t != std::string::npos) return time_text.substr(0, t);
    if (auto b = time_text.find(' '); b != std::string::npos) return time_text.substr(0, b);
    return time_text;
}

// Works on copies, so the input rows stay as they are. Entries that are not objects are skipped,
// which means the result can be shorter than the input. Ids become text because
// update_children_rowdata compares them with a text point id.
Json detail_rows(const Json& spectra_rows, const Json& entry) {
    Json out = Json::array();
    if (!spectra_rows.is_array()) return out;
    for (const auto& r : spectra_rows) {
        if (!r.is_object()) continue;
        Json row = r;
        for (const char* id_field : {"spectrum_id", "point_id"})
            if (row.contains(id_field) && !row[id_field].is_null()) row[id_field] = text_of(row[id_field]);
        // Spectra arrays are never shown in the tables: keep them out of the browser's grid state.
        row.erase("spectra");
        row.erase("wavelength_nm");
        // A row without a time gets no time field, but its time_date and time_time are still
        // filled from the empty text.
        std::string t = row.contains("time") ? as_dt_string(row["time"]) : std::string();
        if (row.contains("time")) row["time"] = t;
        row["time_date"] = to_ddmmyyyy(detail_date_part(t));
        row["time_time"] = extract_time(t);
        row["selected"] = is_selected(entry, row.contains("spectrum_id") ? row["spectrum_id"] : Json(nullptr));
        out.push_back(std::move(row));
    }
    return out;
}

// Single spectra take precedence; the sweep rows are consulted only when the single rows yield no
// id.
std::string detail_point_id(const Json& single_rows, const Json& sweep_rows) {
    std::string pid = first_point_id(single_rows);
    if (pid.empty()) pid = first_point_id(sweep_rows);
    return pid;
}

// The checkbox column comes first and is bound to the selected flag of the rows. The others use
// the field key as colId, which is what detail_column_state refers to when hiding them.
Json detail_column_defs() {
    Json defs = Json::array();
    defs.push_back({{"headerName", ""},
                    {"colId", "__select__"},
                    {"field", "selected"},
                    {"width", 55},
                    {"pinned", "left"},
                    {"sortable", false},
                    {"filter", false},
                    {"resizable", false},
                    {"suppressMovable", true},
                    {"cellClass", "points-sel-cell"},
                    {"cellRenderer", "BinaryCheckboxRenderer"}});
    for (const auto& f : DETAIL_FIELDS) {
        Json d = {{"field", f.key}, {"colId", f.key}, {"headerName", f.header}, {"minWidth", f.width}};
        // The cell holds day-first text, which does not sort or compare as a date, so the filter
        // takes its value and its comparison from named browser functions.
        if (f.key == "time_date") {
            d["filter"] = "agDateColumnFilter";
            d["filterValueGetter"] = {{"function", "zorovuderSpectrumDate"}};
            d["valueFormatter"] = {{"function", "zorovuderTextValue"}};
            d["filterParams"] = {{"buttons", {"reset", "apply"}},
                                 {"closeOnApply", true},
                                 {"comparator", {{"function", "zorovuderDateFilterComparator"}}},
                                 {"browserDatePicker", true},
                                 {"minValidYear", 2000},
                                 {"maxValidYear", 2100},
                                 {"inRangeInclusive", true}};
        } else if (f.key == "time_time") {
            d["filter"] = "agTextColumnFilter";
            d["valueFormatter"] = {{"function", "zorovuderTextValue"}};
            d["filterParams"] = {{"debounceMs", 250}, {"closeOnApply", true}, {"buttons", {"reset", "apply"}}};
        }
        defs.push_back(std::move(d));
    }
    return defs;
}

// Lists every entry of DETAIL_FIELDS with an explicit hide flag, so a column that was hidden
// before comes back when chosen. Unknown names in visible have no effect, and the checkbox column
// is not part of this state.
Json detail_column_state(const std::vector<std::string>& visible) {
    Json state = Json::array();
    for (const auto& f : DETAIL_FIELDS) state.push_back({{"colId", f.key}, {"hide", !contains(visible, f.key)}});
    return state;
}

// Starts with no rows; update_children_rowdata supplies them. Rows are identified by spectrum_id,
// and the grid's own click and checkbox selection is off because selection lives in the selected
// field.
Json detail_grid_props(const std::vector<std::string>& visible) {
    return Json{
        {"rowData", Json::array()},
        {"columnDefs", detail_column_defs()},
        {"defaultColDef", {{"resizable", true}, {"sortable", true}, {"filter", true}}},
        {"columnState", detail_column_state(visible)},
        {"getRowId", "spectrum_id"},
        {"gridOptions",
         {{"rowSelection", {{"mode", "multiRow"}, {"checkboxes", false}, {"headerCheckbox", false},
                            {"enableClickSelection", false}}},
          {"rowHeight", 34},
          {"headerHeight", 38},
          {"animateRows", false}}},
        {"className", "ag-theme-alpine"},
        {"style", {{"width", "100%"}, {"height", 280}}},
    };
}

// With 3 selected out of 12, the word "single" gives "single 3/12".
std::string detail_count_badge(std::string_view word, const Json& entry, std::int64_t n) {
    return std::string(word) + " " + std::to_string(selected_count(entry, n)) + "/" + std::to_string(n);
}

std::string detail_meas_badge(const Json& request) {
    if (request.is_object() && request.contains("measurement_no") && !request["measurement_no"].is_null()) {
        const std::string t = text_of(request["measurement_no"]);
        if (!t.empty()) return "Meas#: " + t;
    }
    return "Meas#: -";
}

// The output has one slot per grid, and a slot left empty means that grid has no new rows. The
// point id comes from the first single grid, else from the spectra; without one, nothing is filled
// in.
ChildrenRowdata update_children_rowdata(const ChildrenRowdataInput& in) {
    ChildrenRowdata out;
    out.single_rows.resize(in.single_grid_rows.size());
    out.sweep_rows.resize(in.sweep_grid_rows.size());
    std::string pid;
    if (!in.single_grid_pids.empty() && !in.single_grid_pids.front().is_null())
        pid = text_of(in.single_grid_pids.front());
    if (pid.empty()) pid = detail_point_id(in.single_spectra, in.sweep_spectra);
    if (pid.empty()) return out;

    const Json pid_json = pid;
    const Json single_entry = get_point_sel(in.single_store, pid_json);
    const Json sweep_entry = get_point_sel(in.sweep_store, pid_json);
    auto size_of = [](const Json& rows) -> std::int64_t { return rows.is_array() ? std::int64_t(rows.size()) : 0; };

    // Rows are rebuilt when the spectra changed, when a grid is empty although spectra exist, or
    // when a grid still shows a row of another point. One flag serves both kinds, so a stale sweep
    // grid also rebuilds the single grids.
    bool rebuild = in.spectra_triggered;
    auto check = [&](const std::vector<Json>& grids, const Json& spectra) {
        for (const auto& rows : grids) {
            if ((!rows.is_array() || rows.empty()) && size_of(spectra) > 0) rebuild = true;
            if (rows.is_array())
                for (const auto& r : rows)
                    if (r.is_object() && id_text(r, "point_id") != pid) rebuild = true;
        }
    };
    check(in.single_grid_rows, in.single_spectra);
    check(in.sweep_grid_rows, in.sweep_spectra);

    out.meas_badge = detail_meas_badge(in.request);
    if (rebuild) {
        const Json single_rows = detail_rows(in.single_spectra, single_entry);
        const Json sweep_rows = detail_rows(in.sweep_spectra, sweep_entry);
        for (auto& r : out.single_rows) r = single_rows;
        for (auto& r : out.sweep_rows) r = sweep_rows;
        out.single_badge = detail_count_badge("single", single_entry, size_of(single_rows));
        out.sweep_badge = detail_count_badge("sweep", sweep_entry, size_of(sweep_rows));
        return out;
    }

    // Same point, same rows: only the selected flags may differ. A missing or non-boolean flag
    // counts as different, and a grid whose flags all match keeps its slot empty, so it is not
    // sent again.
    auto refresh = [](const std::vector<Json>& grids, const Json& entry, std::vector<std::optional<Json>>& dst) {
        for (std::size_t g = 0; g < grids.size(); ++g) {
            if (!grids[g].is_array()) continue;
            Json rows = grids[g];
            bool changed = false;
            for (auto& r : rows) {
                if (!r.is_object()) continue;
                const bool sel = is_selected(entry, r.contains("spectrum_id") ? r["spectrum_id"] : Json(nullptr));
                if (!r.contains("selected") || !r["selected"].is_boolean() || r["selected"].get<bool>() != sel) {
                    r["selected"] = sel;
                    changed = true;
                }
            }
            if (changed) dst[g] = std::move(rows);
        }
    };
    refresh(in.single_grid_rows, single_entry, out.single_rows);
    refresh(in.sweep_grid_rows, sweep_entry, out.sweep_rows);
    // Without a rebuild the totals come from the first grid of each kind, or are 0 when there is
    // none.
    const std::int64_t n_single = in.single_grid_rows.empty() ? 0 : size_of(in.single_grid_rows.front());
    const std::int64_t n_sweep = in.sweep_grid_rows.empty() ? 0 : size_of(in.sweep_grid_rows.front());
    out.single_badge = detail_count_badge("single", single_entry, n_single);
    out.sweep_badge = detail_count_badge("sweep", sweep_entry, n_sweep);
    return out;
}

// Columns follow the order of DETAIL_FIELDS, not the order in visible.
CsvColumns detail_csv_columns(const std::vector<std::string>& visible) {
    CsvColumns cols;
    for (const auto& f : DETAIL_FIELDS)
        if (contains(visible, f.key)) cols.emplace_back(f.key, f.header);
    return cols;
}

// Each part is cleaned separately before joining, so the dashes between parts are added
// afterwards; the name ends in "-sweep.csv" or "-single.csv".
std::string detail_csv_filename(const std::string& sample, const std::string& comment, const std::string& tpl_name,
                                const Json& measurement_no, bool sweep) {
    return safe_filename_part(sample, "Sample") + "-" + safe_filename_part(comment, "Comment") + "-" +
           safe_filename_part(tpl_name, "Template") + "-" + safe_filename_part(measurement_no, "Meas") + "-" +
           (sweep ? "sweep" : "single") + ".csv";
}

}  // namespace zorovuder::ui::dashboard::points
