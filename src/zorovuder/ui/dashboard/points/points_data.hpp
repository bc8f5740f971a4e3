#pragma once
// What the points card reads from the lab database: template names, the point rows of a template, and
// spectra totals per point. Row, total and count failures are thrown (the callbacks leave the page as it
// was); the template names never fail.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorovuder/services/db_service/value.hpp"
#include "zorovuder/ui/dashboard/points/points_grid.hpp"

namespace zorovuder::ui::dashboard::points {

// Point ids bound per statement: SQL Server takes about 2 100 parameters, so longer lists are counted
// over the template instead.
inline constexpr std::size_t POINT_ID_IN_LIST_MAX = 1000;

// A lab row as a plain JSON object (date-times and bytes as text).
Json plain_row(const services::db_service::Row& row);

struct TemplateMeta {
    std::string sample_name, comment, template_name;  // template_name falls back to the id
};
// Sample name, measurement comment and template name; errors and missing rows give empty names.
TemplateMeta get_template_meta(const std::string& template_id);

struct PointRowsLoad {
    Json rows = Json::array();  // as read, ordered by measurement_no then point_id
    std::int64_t total = 0;   // points of the template in the database
    std::int64_t limit = 0;
};
PointRowsLoad load_point_rows(const std::string& template_id, std::int64_t limit);

// Spectra totals of every point of the template: one statement, no IN list.
std::unordered_map<std::string, PointCounts> template_spectra_counts(const std::string& template_id);

// Totals of some points of a template (one point: one statement of two counts; up to
// POINT_ID_IN_LIST_MAX: one IN list; more: counted over the template). Missing points are absent.
std::unordered_map<std::string, PointCounts> fetch_point_totals(const std::string& template_id,
                                                                const std::vector<std::string>& point_ids);

}  // namespace zorovuder::ui::dashboard::points
