/*
 * Turns dashboard selections into parameterised SQL reads and hands the rows back as JSON lists
 * for the figure builders. The usual path starts with selected_point_ids_from_stores, which weighs
 * the two selection stores against the spectra counts in the database; the resulting ids then go
 * to the metric, centre and spectra queries. The number of ids decides the shape of a point query:
 * up to POINT_ID_IN_LIST_MAX they are bound one by one, above that the template is read whole and
 * narrowed down in memory. Apart from the logger, nothing is kept between calls.
 */
#include "zorovuder/ui/dashboard/plot_data.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/pl_images.hpp"
#include "zorovuder/services/db_service/sql_params.hpp"
#include "zorovuder/ui/dashboard/selection_model.hpp"
#include "zorovuder/ui/dashboard/spectra_plot.hpp"

namespace zorovuder::ui::dashboard {

namespace db = services::db_service;

namespace {

// Function-local static, so the logger is fetched at the first call and not during static
// initialisation. It carries the plot panel's name.
std::shared_ptr<spdlog::logger> log() {
    static const auto l = core::utils::get_logger("zorovuder.ui.dashboard.plot_panel");
    return l;
}

Row rows_to_json(const db::Rows& rows) {
    Row out = Row::array();
    for (const auto& r : rows) out.push_back(r.to_json());
    return out;
}

// Point rows of the template for `point_ids`: one IN list when it is short, else the whole template
// filtered here, so that no statement carries more than POINT_ID_IN_LIST_MAX parameters.
db::Rows template_point_rows(const std::string& columns, const std::string& template_id,
                             const std::vector<std::string>& point_ids) {
    // An IN list without entries has nothing to match, and no query is needed to know that.
    if (point_ids.empty()) return {};
    const std::string base = "SELECT " + columns + " FROM Measurement_Points WHERE template_id = :template_id";
    // The template id takes one more parameter: 1000 ids bind 1001 values, while 1001 ids take the
    // path below, which binds just one.
    if (point_ids.size() <= POINT_ID_IN_LIST_MAX) {
        auto in = db::sql_in_params_text(db::to_values(point_ids), "pid_");
        db::Params params = {{"template_id", template_id}};
        params.insert(params.end(), in.params.begin(), in.params.end());
        return db::fetch_all(base + " AND point_id IN " + in.sql + " ORDER BY measurement_no ASC", params);
    }
    // The set makes the lookup per row cheap and collapses repeated ids. The output keeps the
    // measurement_no order of the query, not the order of point_ids, just as the IN list does.
    const std::set<std::string> wanted(point_ids.begin(), point_ids.end());
    db::Rows all = db::fetch_all(base + " ORDER BY measurement_no ASC", {{"template_id", template_id}});
    db::Rows out;
    out.reserve(std::min(all.size(), wanted.size()));
    for (auto& r : all)
        if (wanted.count(db::to_text(r.get("point_id")))) out.push_back(std::move(r));
    return out;
}

}  // namespace

std::optional<std::string> fetch_template_measurement_id(const std::string& template_id) {
    auto row = db::fetch_one("SELECT measurement_id FROM Templates WHERE template_id = :template_id LIMIT 1",
                             {{"template_id", template_id}});
    if (!row) return std::nullopt;
    std::string mid = db::to_text(row->get("measurement_id"));
    if (mid.empty()) return std::nullopt;
    return mid;
}

std::optional<PixelSize> image_pixel_size(const std::vector<std::uint8_t>& bytes) {
    // The decoder takes the length as int, so a larger buffer has to be turned away before the
    // cast below could change its size.
    if (bytes.empty() || bytes.size() > std::size_t(std::numeric_limits<int>::max())) return std::nullopt;
    int w = 0, h = 0, comp = 0;
    // Reads the dimensions from the image header without decoding the pixels; 0 means that no
    // known format could be read.
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp)) return std::nullopt;
    if (w <= 0 || h <= 0) return std::nullopt;
    return PixelSize{w, h};
}

// The two reads fail differently. A failed calibration query is logged and leaves the values null,
// so the defaults apply; load_pl_image stands outside the try block, so an exception from it
// reaches the caller.
ImageGeometry get_pl_image_geom(const std::string& measurement_id) {
    Row px = nullptr, ox = nullptr, oy = nullptr;
    try {
        auto row = db::fetch_one(
            "SELECT px_per_mm, origin_x_mm, origin_y_mm FROM Pl_Images WHERE measurement_id = :mid LIMIT 1",
            {{"mid", measurement_id}});
        if (row) {
            px = db::to_json(row->get("px_per_mm"));
            ox = db::to_json(row->get("origin_x_mm"));
            oy = db::to_json(row->get("origin_y_mm"));
        }
    } catch (const std::exception& e) {
        log()->warn("Failed to read PL overlay calibration from DB for measurement_id={}. ({})", measurement_id,
                    e.what());
    }
    std::optional<PixelSize> pixels;
    const auto img = db::load_pl_image(measurement_id);
    if (img.data && !img.data->empty()) {
        pixels = image_pixel_size(*img.data);
        if (!pixels) log()->debug("Failed to read PL image dimensions from blob.");
    }
    return pl_image_geometry(measurement_id, px, ox, oy, pixels);
}

std::vector<std::string> selected_point_ids_from_stores(const std::string& template_id, const Json& single_store,
                                                        const Json& sweep_store) {
    // Candidates come from the stores alone. The database adds the spectra totals per point, and
    // points_with_selection settles from both which candidates stay.
    const std::vector<std::string> candidates = store_candidate_point_ids(single_store, sweep_store);
    if (candidates.empty()) return {};
    std::map<std::string, SpectraTotals> totals;
    auto take = [&](const db::Rows& rows) {
        for (const auto& r : rows) {
            SpectraTotals t;
            t.single = db::to_int(r.get("total_single")).value_or(0);
            t.sweep = db::to_int(r.get("total_sweep")).value_or(0);
            totals[db::to_text(r.get("point_id"))] = t;
        }
    };
    if (candidates.size() <= POINT_ID_IN_LIST_MAX) {
        // Counts per candidate through correlated sub-queries on the point index: the IN list is bound once.
        auto in = db::sql_in_params_text(db::to_values(candidates), "pid_");
        db::Params params = {{"template_id", template_id}};
        params.insert(params.end(), in.params.begin(), in.params.end());
        // Two separate counts instead of joining both spectra tables to the point, since a join
        // would multiply them: 3 single and 4 sweep spectra would give 12 rows. The statement for
        // many candidates groups before it joins for the same reason, and its COALESCE gives
        // points without spectra a 0.
        take(db::fetch_all(
            "SELECT mp.point_id, "
            "(SELECT COUNT(*) FROM Spectra s WHERE s.point_id = mp.point_id) AS total_single, "
            "(SELECT COUNT(*) FROM Spectra_Sweep sw WHERE sw.point_id = mp.point_id) AS total_sweep "
            "FROM Measurement_Points mp WHERE mp.template_id = :template_id AND mp.point_id IN " +
                in.sql,
            params));
    } else {
        // Many candidates: count over the whole template (a join, no IN list) and keep the candidates.
        take(db::fetch_all(
            "SELECT mp.point_id, COALESCE(s1.n, 0) AS total_single, COALESCE(s2.n, 0) AS total_sweep "
            "FROM Measurement_Points mp "
            "LEFT JOIN (SELECT s.point_id, COUNT(*) AS n FROM Spectra s JOIN Measurement_Points p1 "
            "ON p1.point_id = s.point_id WHERE p1.template_id = :tid_a GROUP BY s.point_id) s1 "
            "ON s1.point_id = mp.point_id "
            "LEFT JOIN (SELECT w.point_id, COUNT(*) AS n FROM Spectra_Sweep w JOIN Measurement_Points p2 "
            "ON p2.point_id = w.point_id WHERE p2.template_id = :tid_b GROUP BY w.point_id) s2 "
            "ON s2.point_id = mp.point_id "
            "WHERE mp.template_id = :tid_c",
            {{"tid_a", template_id}, {"tid_b", template_id}, {"tid_c", template_id}}));
    }
    return points_with_selection(candidates, totals, single_store, sweep_store);
}

std::string subcell_area_select_sql() {
    if (db::probe_column("Measurement_Points", "subcell_area_real")) return "subcell_area_real";
    log()->debug("Measurement_Points has no subcell_area_real column; selecting NULL.");
    return "NULL AS subcell_area_real";
}

Row fetch_metric_rows(const std::string& template_id, const std::vector<std::string>& point_ids) {
    // This text is spliced into the SQL, not bound, so it has to stay made of fixed column names
    // as here.
    const std::string cols =
        "point_id, measurement_no, x_coord, y_coord, results_plqy, results_qfls, results_peak, results_nid, "
        "laser_single, laser_sweep, " +
        subcell_area_select_sql();
    return rows_to_json(template_point_rows(cols, template_id, point_ids));
}

Row fetch_center_rows(const std::string& template_id, const std::vector<std::string>& point_ids) {
    return rows_to_json(template_point_rows(
        "point_id, measurement_no, x_coord, y_coord, results_plqy, results_qfls, results_peak, results_nid",
        template_id, point_ids));
}

Row spectra_rows_for_plot(std::string_view table, const std::string& template_id, const Json& store,
                          const std::vector<std::string>& point_ids, int limit, bool fallback) {
    const auto statements = spectra_row_statements(table, template_id, store, point_ids, limit, fallback);
    Row all = Row::array();
    for (const auto& st : statements) {
        db::Params params;
        // Integers and strings keep their type when bound; other JSON values, such as null or a
        // fraction, go in as the text that text_of gives.
        for (auto it = st.params.begin(); it != st.params.end(); ++it) {
            if (it->is_number_integer()) params.emplace_back(it.key(), db::Value(it->get<std::int64_t>()));
            else if (it->is_string()) params.emplace_back(it.key(), db::Value(it->get<std::string>()));
            else params.emplace_back(it.key(), db::Value(text_of(*it)));
        }
        Row rows = rows_to_json(db::fetch_all(st.sql, params));
        // Unwanted spectra leave before the merge, so they do not use up places within limit.
        if (!st.drop_spectrum_ids.empty()) drop_spectra_rows(rows, st.drop_spectrum_ids);
        for (auto& r : rows) all.push_back(std::move(r));
    }
    // limit holds for the merged list and not per statement: with 100, two statements of 80 rows
    // end as 100 at most.
    return merge_spectra_rows(std::move(all), limit);
}

}  // namespace zorovuder::ui::dashboard
