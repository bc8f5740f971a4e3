#pragma once
// Spectra plots of the dashboard: which spectra to fetch for the selected points, how fetched rows are
// ordered and cut, and the line figure built from them. Pure functions; the page runs the statements.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard {

inline constexpr int DEFAULT_SPECTRA_LIMIT = 100;
inline constexpr int MAX_SPECTRA_LIMIT = 1000;
inline constexpr std::size_t SPECTRA_POINT_ID_BATCH_SIZE = 800;
// Bound parameters per spectra statement, kept well below SQL Server's 2 100.
inline constexpr std::size_t SPECTRA_MAX_PARAMS_PER_STATEMENT = 2000;
inline constexpr std::string_view SPECTRA_EMPTY_NOTE = "Select spectra rows in the table.";
inline constexpr std::string_view SPECTRA_NOTHING_PLOTTABLE_NOTE = "No plottable spectra found for current selection.";

// Value of the max-traces select: 100 when absent, unreadable or ≤ 0; at most 1000.
int spectra_limit(const Json& value);

// A numeric array stored as text ("[400, 401]", "1,2", "(1; 2)"…), bytes (UTF-8), a list or null.
std::vector<double> to_float_list(const Row& value);
std::vector<double> to_float_list(const Json& value);
std::vector<double> to_float_list_text(std::string_view text);

// ---- which spectra to fetch ----

// One spectra statement in the neutral SQL style: named parameters (":name"), trailing LIMIT.
struct SqlStatement {
    std::string sql;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();  // name → value (text or integer)
    // Spectrum ids to drop from this statement's rows after fetching (exclusion lists too long to bind;
    // the statement's limit is raised by their number so that the first `limit` rows survive).
    std::vector<std::string> drop_spectrum_ids;
};

// The statements behind the spectra rows of one kind. `table` must be "Spectra" or "Spectra_Sweep"
// (std::invalid_argument "Unsupported spectra table: …" otherwise). `store` is that kind's selection
// store; `point_ids` the points to plot; `fallback`: when none of them has an entry, plot all of their
// spectra. Points go in batches of at most 800 and at most SPECTRA_MAX_PARAMS_PER_STATEMENT parameters.
std::vector<SqlStatement> spectra_row_statements(std::string_view table, std::string_view template_id,
                                                 const Json& store, const std::vector<std::string>& point_ids,
                                                 int limit, bool fallback);

// Rows of all statements (after dropping each statement's drop_spectrum_ids) → ordered by measurement
// number, spectrum index (numbers first, numerically, then texts), time text and spectrum id text; first `limit`.
Row merge_spectra_rows(Row rows, int limit);
// Drops rows whose spectrum_id is listed (used for SqlStatement::drop_spectrum_ids).
void drop_spectra_rows(Row& rows, const std::vector<std::string>& spectrum_ids);

// ---- which points: map selection and hover ----

struct SpectraPlotPlan {
    std::vector<std::string> point_ids;  // sorted as text; empty: both plots show the empty note
    std::optional<std::string> highlight;
    bool fallback = false;  // the map selection narrowed the points
};
// store_points: the points with a selection (on the maps). selected_data / hover_data: the five maps'
// selectedData / hoverData in the order image, PLQY, Peak, QFLS, n_id. show_all_triggered drops the highlight.
SpectraPlotPlan plan_spectra_plots(const std::vector<std::string>& store_points,
                                   const std::vector<Json>& selected_data, const std::vector<Json>& hover_data,
                                   bool show_all_triggered);
// Point ids named by the first map whose selection names any (customdata[0], or customdata itself).
std::vector<std::string> graph_points_from_selection(const std::vector<Json>& selected_data);
// The point of the first map whose hover data names one.
std::optional<std::string> hovered_point_id(const std::vector<Json>& hover_data);

// ---- figures ----

Json empty_spectra_fig(std::optional<std::string_view> note = SPECTRA_EMPTY_NOTE);
// Line traces of the rows in order (repeated spectrum ids and rows with fewer than two paired values
// skipped), at most max(1, limit). Rows of the highlighted point bold, all others faint.
Json build_spectra_figure(const Row& rows, int limit, const std::optional<std::string>& highlight_point_id);
void set_spectra_log_y(Json& figure, bool log_y);

}  // namespace zorovuder::ui::dashboard
