/*
 * Reads template names, point rows and spectra totals from the lab database and hands them on as
 * plain JSON or as maps keyed by point id. Rows and counts come from separate statements, so they
 * have to be joined by point id afterwards, as decorate_point_rows does with such a map. Counting
 * takes one of three routes, picked by how many points are asked for. Only the name lookup catches
 * its errors; elsewhere a database exception passes through to the caller.
 */
#include "zorovuder/ui/dashboard/points/points_data.hpp"

#include <cmath>
#include <unordered_set>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/pl_images.hpp"
#include "zorovuder/services/db_service/sql_params.hpp"

namespace zorovuder::ui::dashboard::points {

namespace db = services::db_service;

namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto l = core::utils::get_logger("zorovuder.ui.dashboard.points.points_data");
    return l;
}

// A value that to_int gives up on still counts when it is a whole double, so 12.0 becomes 12;
// failing that the result is 0 and ok, when given, is set to false. A caller that passes no ok
// can't tell such a 0 from a real one.
std::int64_t count_value(const db::Value& v, bool* ok = nullptr) {
    auto n = db::to_int(v);
    if (!n) {
        if (auto d = db::to_double(v); d && *d == double(std::int64_t(*d))) n = std::int64_t(*d);
    }
    if (ok) *ok = n.has_value();
    return n.value_or(0);
}

// wanted filters on point ids, and null lets every id through. Rows without an id are dropped, and
// a repeated id overwrites the earlier entry.
void take_totals(const db::Rows& rows, std::unordered_map<std::string, PointCounts>& out,
                 const std::unordered_set<std::string>* wanted) {
    for (const auto& r : rows) {
        std::string pid = db::to_text(r.get("point_id"));
        if (pid.empty() || (wanted && !wanted->count(pid))) continue;
        out[pid] = {count_value(r.get("total_single")), count_value(r.get("total_sweep"))};
    }
}

// Each spectra table is grouped in its own subquery before the join; joined directly, a point with
// 3 single and 4 sweep spectra would yield 12 rows and wrong counts in both columns. LEFT JOIN
// with COALESCE keeps points without spectra, as 0. The callers bind the same template id to all
// three parameters.
const char* TEMPLATE_COUNTS_SQL =
    "SELECT mp.point_id, COALESCE(s1.n, 0) AS total_single, COALESCE(s2.n, 0) AS total_sweep "
    "FROM Measurement_Points mp "
    "LEFT JOIN (SELECT s.point_id, COUNT(*) AS n FROM Spectra s JOIN Measurement_Points p1 "
    "ON p1.point_id = s.point_id WHERE p1.template_id = :tid_a GROUP BY s.point_id) s1 "
    "ON s1.point_id = mp.point_id "
    "LEFT JOIN (SELECT w.point_id, COUNT(*) AS n FROM Spectra_Sweep w JOIN Measurement_Points p2 "
    "ON p2.point_id = w.point_id WHERE p2.template_id = :tid_b GROUP BY w.point_id) s2 "
    "ON s2.point_id = mp.point_id "
    "WHERE mp.template_id = :tid_c";

}  // namespace

Json plain_row(const db::Row& row) {
    Json out = Json::object();
    for (std::size_t i = 0; i < row.size(); ++i) {
        const db::Value& v = row[i];
        Json& dst = out[row.name(i)];
        if (std::holds_alternative<std::int64_t>(v)) dst = std::get<std::int64_t>(v);
        else if (std::holds_alternative<double>(v)) {
            const double d = std::get<double>(v);
            // JSON has no NaN or infinity, so such results go out as null, like a database NULL.
            dst = std::isfinite(d) ? Json(d) : Json(nullptr);
        } else if (db::is_null(v)) dst = nullptr;
        else dst = db::to_text(v);
    }
    return out;
}

TemplateMeta get_template_meta(const std::string& template_id) {
    TemplateMeta m;
    try {
        auto row = db::fetch_one(
            "SELECT s.name AS sample_name, m.comment AS meas_comment, t.template_name AS template_name "
            "FROM Templates t JOIN Measurements m ON m.measurement_id = t.measurement_id "
            "JOIN Samples s ON s.sample_id = m.sample_id WHERE t.template_id = :template_id LIMIT 1",
            {{"template_id", template_id}});
        if (row) {
            m.sample_name = db::to_text(row->get("sample_name"));
            m.comment = db::to_text(row->get("meas_comment"));
            m.template_name = db::to_text(row->get("template_name"));
        }
    } catch (const std::exception& e) {
        log()->warn("Failed to read template metadata for template_id={}. ({})", template_id, e.what());
    }
    // Placed after the try block so that a missing row, a failed query and an empty stored name
    // all end in the id.
    if (m.template_name.empty()) m.template_name = template_id;
    return m;
}

// The total is counted without the limit, which lets points_row_status tell when the rows were
// cut.
PointRowsLoad load_point_rows(const std::string& template_id, std::int64_t limit) {
    PointRowsLoad out;
    out.limit = limit;
    auto total_row = db::fetch_one("SELECT COUNT(*) AS n FROM Measurement_Points WHERE template_id = :template_id",
                                   {{"template_id", template_id}});
    if (total_row) {
        bool ok = false;
        out.total = count_value(total_row->get("n"), &ok);
        if (!ok)
            log()->warn("Invalid point count returned for template_id={}: {}", repr_of(Json(template_id)),
                        repr_of(Json(db::to_json(total_row->get("n")))));
    }
    std::string settings = "mp.measurement_settings";
    // The alias keeps the measurement_settings key in every row when the column isn't found, with
    // empty text in its place.
    if (!db::probe_column("Measurement_Points", "measurement_settings")) {
        log()->debug("Failed to inspect Measurement_Points columns.");
        settings = "'' AS measurement_settings";
    }
    const std::string sql =
        "SELECT mp.point_id, mp.template_id, mp.measurement_no, mp.x_coord, mp.y_coord, mp.comment, "
        "mp.bandgap_jsc_eqe, mp.laser_single, mp.laser_sweep, " +
        settings +
        ", mp.results_plqy, mp.results_peak, mp.results_qfls, mp.results_nid, mp.results_pff, mp.created_at "
        "FROM Measurement_Points mp WHERE mp.template_id = :template_id "
        "ORDER BY mp.measurement_no ASC, mp.point_id ASC LIMIT :row_limit";
    db::Rows rows = db::fetch_all(sql, {{"template_id", template_id}, {"row_limit", limit}});
    out.rows = Json::array();
    for (const auto& r : rows) out.rows.push_back(plain_row(r));
    return out;
}

std::unordered_map<std::string, PointCounts> template_spectra_counts(const std::string& template_id) {
    std::unordered_map<std::string, PointCounts> out;
    take_totals(db::fetch_all(TEMPLATE_COUNTS_SQL, {{"tid_a", template_id}, {"tid_b", template_id}, {"tid_c", template_id}}),
                out, nullptr);
    return out;
}

std::unordered_map<std::string, PointCounts> fetch_point_totals(const std::string& template_id,
                                                                const std::vector<std::string>& point_ids) {
    std::unordered_map<std::string, PointCounts> out;
    if (point_ids.empty()) return out;
    if (point_ids.size() == 1) {
        auto row = db::fetch_one(
            "SELECT (SELECT COUNT(*) FROM Spectra WHERE point_id = :pid_s) AS total_single, "
            "(SELECT COUNT(*) FROM Spectra_Sweep WHERE point_id = :pid_w) AS total_sweep",
            {{"pid_s", point_ids[0]}, {"pid_w", point_ids[0]}});
        if (row) out[point_ids[0]] = {count_value(row->get("total_single")), count_value(row->get("total_sweep"))};
        return out;
    }
    const std::unordered_set<std::string> wanted(point_ids.begin(), point_ids.end());
    // Exactly POINT_ID_IN_LIST_MAX ids still use the list; one more moves to the template query.
    // The list route doesn't look at template_id, so it doesn't check which template a point
    // belongs to.
    if (point_ids.size() <= POINT_ID_IN_LIST_MAX) {
        auto in = db::sql_in_params_text(db::to_values(point_ids), "pid_");
        take_totals(db::fetch_all("SELECT mp.point_id, "
                                  "(SELECT COUNT(*) FROM Spectra s WHERE s.point_id = mp.point_id) AS total_single, "
                                  "(SELECT COUNT(*) FROM Spectra_Sweep w WHERE w.point_id = mp.point_id) AS total_sweep "
                                  "FROM Measurement_Points mp WHERE mp.point_id IN " +
                                      in.sql,
                                  in.params),
                    out, &wanted);
        return out;
    }
    // Counts the whole template and keeps the wanted ids, so the statement has three parameters
    // however long the list is. Wanted points of another template get no entry.
    take_totals(db::fetch_all(TEMPLATE_COUNTS_SQL, {{"tid_a", template_id}, {"tid_b", template_id}, {"tid_c", template_id}}),
                out, &wanted);
    return out;
}

}  // namespace zorovuder::ui::dashboard::points
