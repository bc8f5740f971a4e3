#pragma once
// POST /_points/<template_id>: translation of an AG Grid block request (startRow, endRow, sortModel,
// filterModel) into one neutral SELECT on Measurement_Points with bound values. Only allow-listed column
// names reach the SQL text.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::ui::app {

inline constexpr long long POINTS_BLOCK_DEFAULT = 100;
// Largest block one request may read (the grid asks for 100).
inline constexpr long long POINTS_BLOCK_MAX = 1000;

extern const std::vector<std::string_view> POINTS_ROW_COLUMNS;  // response columns, in order
extern const std::vector<std::string_view> POINTS_TEXT_COLS;
extern const std::vector<std::string_view> POINTS_NUMBER_COLS;
extern const std::vector<std::string_view> POINTS_DATE_COLS;
extern const std::vector<std::string_view> POINTS_SORTABLE_COLS;

// The request body is not usable (startRow/endRow not whole numbers, body not an object).
struct PointsRequestError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct PointsQuery {
    std::string sql;
    zorovuder::services::db_service::Params params;
    long long limit = 0;
    long long offset = 0;
};

struct PointsQueryOptions {
    std::optional<std::string> from;  // query parameter, ISO date-time
    std::optional<std::string> to;
    // measurement_settings is an optional column of Measurement_Points.
    bool has_measurement_settings = true;
};

// Grid column → table column (created_date / created_time → created_at).
std::string map_points_column(std::string_view col);

// A date-time text ("2024-05-01", "2024-05-01T10:20:30Z", "2024-05-01 10:20:30.5") as
// "YYYY-MM-DD HH:MM:SS"; nullopt when it is not one.
std::optional<std::string> parse_iso_datetime(std::string_view text);
// The start of the day a filter value names: its first ten characters as YYYY-MM-DD, else an ISO
// date-time (Z removed, blank as T, cut to 19 characters). "YYYY-MM-DD 00:00:00".
std::optional<std::string> parse_filter_day(const nlohmann::json& value);
// "YYYY-MM-DD 00:00:00" of the following day.
std::string next_day(const std::string& day_start);

// The clause of one filter condition, adding its values to `params`; nullopt when it adds nothing.
std::optional<std::string> build_points_filter_clause(const std::string& column,
                                                      const nlohmann::json& condition,
                                                      const std::string& base,
                                                      zorovuder::services::db_service::Params& params);
// Adds the clauses of a filter model to `conditions`.
void apply_points_filter_model(const nlohmann::json& filter_model, std::vector<std::string>& conditions,
                               zorovuder::services::db_service::Params& params,
                               bool has_measurement_settings = true);
// "ORDER BY …" of a sort model; "ORDER BY created_at DESC" when nothing usable is in it.
std::string points_order_clause(const nlohmann::json& sort_model, bool has_measurement_settings = true);

// The whole statement for one block. Throws PointsRequestError for a body that cannot be used.
PointsQuery build_points_query(const std::string& template_id, const nlohmann::json& body,
                               const PointsQueryOptions& options = {});

// created_at of a response row: a date-time as "YYYY-MM-DD HH:MM:SS"; other text with "Z" removed and
// "T" as a blank.
nlohmann::ordered_json normalize_created_at(const zorovuder::services::db_service::Value& v);

// The response rows: every column of POINTS_ROW_COLUMNS (null when the row lacks it).
nlohmann::ordered_json points_rows_json(const zorovuder::services::db_service::Rows& rows);

}  // namespace zorovuder::ui::app
