#pragma once
// The points card of the scanner dashboard: the grid of a template's measurement points with its
// column choice, count columns and tri-state boxes, the row limit, the CSV export and the request for
// a point's spectra. Pure functions over browser values and rows; the callbacks in points_callbacks.cpp
// wire them to the page and the lab database.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorovuder/ui/dashboard/table_export.hpp"
#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard::points {

enum class ColumnFilter { date, text_fast, text, number };
enum class ColumnDisplay { plain, percent4, decimal4 };

struct PointColumn {
    std::string_view key;
    std::string_view header;
    int min_width;
    ColumnFilter filter;
    ColumnDisplay display;
};

// ALL_COLUMNS_ORDER with their headers (COLUMN_HEADERS), widths, filters and display forms.
inline constexpr std::array<PointColumn, 15> POINT_COLUMNS{{
    {"created_date", "Date", 140, ColumnFilter::date, ColumnDisplay::plain},
    {"created_time", "Time", 110, ColumnFilter::text_fast, ColumnDisplay::plain},
    {"measurement_no", "Meas #", 100, ColumnFilter::number, ColumnDisplay::plain},
    {"comment", "Comment", 220, ColumnFilter::text, ColumnDisplay::plain},
    {"x_coord", "X", 100, ColumnFilter::number, ColumnDisplay::plain},
    {"y_coord", "Y", 100, ColumnFilter::number, ColumnDisplay::plain},
    {"results_plqy", "PLQY (%)", 120, ColumnFilter::number, ColumnDisplay::percent4},
    {"results_peak", "Peak (eV)", 120, ColumnFilter::number, ColumnDisplay::decimal4},
    {"results_qfls", "QFLS (eV)", 120, ColumnFilter::number, ColumnDisplay::decimal4},
    {"results_nid", "Ideality factor (n)", 160, ColumnFilter::number, ColumnDisplay::decimal4},
    {"results_pff", "pFF", 110, ColumnFilter::number, ColumnDisplay::plain},
    {"bandgap_jsc_eqe", "Bandgap/JsC/EQE", 160, ColumnFilter::text, ColumnDisplay::plain},
    {"laser_single", "Single", 120, ColumnFilter::text, ColumnDisplay::plain},
    {"laser_sweep", "Sweep", 110, ColumnFilter::text, ColumnDisplay::plain},
    {"measurement_settings", "Settings", 200, ColumnFilter::text, ColumnDisplay::plain},
}};

// The two optional count columns (_EXTRA_GRID_COLS) with their headers.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> EXTRA_GRID_COLS{{
    {"selected_count", "Selected"},
    {"total_count", "Total"},
}};

inline constexpr std::array<std::string_view, 7> DEFAULT_VISIBLE_COLS_UI{
    "measurement_no", "created_time", "results_plqy", "results_peak", "results_qfls", "results_nid", "results_pff"};

inline constexpr std::int64_t DEFAULT_POINTS_GRID_MAX_ROWS = 5000;
inline constexpr std::int64_t ABSOLUTE_POINTS_GRID_MAX_ROWS = 200000;
inline constexpr std::int64_t DEFAULT_POINTS_PAGE_SIZE = 100;
inline constexpr std::string_view PENDING_TEMPLATE = "__pending__";

// Header of a data or count column ("" for an unknown key).
std::string_view column_header(std::string_view key);

// Absent, a map or a list: none; otherwise its text, trimmed; empty text: none.
std::optional<std::string> normalize_template_id(const Json& value);

// The column choice as used: empty → default; legacy created_at → created_date; created_date brings
// created_time. Keys are kept in their given order (texts only).
std::vector<std::string> normalize_points_visible_cols(const Json& choice);
bool has_column(const std::vector<std::string>& cols, std::string_view key);

// The row limit from HALVEX_POINTS_GRID_MAX_ROWS (text of the variable, none when unset).
std::int64_t points_grid_max_rows(const std::optional<std::string>& env_value);
std::int64_t points_grid_max_rows();  // reads the environment (and logs a bad value)

// "Rows: 0", "Rows: 5,000 of 7,500 (limited to 5,000)", "Rows: 12".
std::string points_row_status(std::int64_t shown, std::int64_t total, std::int64_t limit);
std::string thousands(std::int64_t n);

// The grid's page size from the stored value: an integer above 0, else 100.
std::int64_t page_size_from(const Json& stored);

// Column definitions (the tri-state column, the two count columns, the data columns) with each chosen
// column shown and the others hidden.
Json points_column_defs(const std::vector<std::string>& visible);
// Initial column state of a new grid (count columns first, Date before Meas #, sorted by Meas #).
Json initial_points_column_state(const std::vector<std::string>& visible);
// Column state after a change of the choice: counts, then ALL_COLUMNS_ORDER (Time before Meas #).
Json points_column_state(const std::vector<std::string>& visible);

// The grid component's props (its identifier {type: points-grid, tpl} is set by the caller).
Json points_grid_props(const std::vector<std::string>& visible,
                       std::int64_t page_size);

// Spectra totals per point from the two grouped counts (absent points: not fetched).
struct PointCounts {
    std::int64_t single = 0, sweep = 0;
};

// Turns point rows as read into grid rows: counts, selection, tri-state, the date and time texts.
// `counts` is null when the counts were not fetched.
void decorate_point_rows(Json& rows, const Json& single_store, const Json& sweep_store,
                         const std::unordered_map<std::string, PointCounts>* counts);

// Whether spectra counts are needed for a load: a selection exists or a count column is visible.
bool spectra_counts_needed(const Json& single_store, const Json& sweep_store, const std::vector<std::string>& visible);

// CSV columns of the download: the chosen count columns, then the chosen data columns in order.
CsvColumns points_csv_columns(const std::vector<std::string>& visible);
// "sample-comment-template.csv" from cleaned parts.
std::string points_csv_filename(const std::string& sample, const std::string& comment, const std::string& tpl_name);
// The rows the download writes: the visible rows when any, else the row data (a list), else none.
const Json* rows_for_download(const Json& visible_rows, const Json& row_data);

// The request for a point's spectra after a selection change or a cell click of the first grid;
// none: unchanged.
std::optional<Json> point_spectra_request(const Json& current_request, const Json& selected_rows,
                                          const Json& cell_clicked);

}  // namespace zorovuder::ui::dashboard::points
