/*
 * Fills a lab database with one template whose contents follow from the point number alone, so a
 * test can work out any expected count without querying. A loop creates points and their spectra,
 * gathers them into three separate batches and sends a batch once it is large enough. The
 * remainders go out after the loop, and the commit comes last. The returned struct carries the ids
 * and the expected totals for comparison with what the code under test reads back.
 */
#pragma once
// A large template added to a lab database for tests and benchmarks: `n` points (ids from base + 1),
// point k (1-based) with k % 3 single spectra and 2 × (k % 2) sweep spectra. Rows go in through bound
// multi-row inserts of at most 800 values each, inside one transaction.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zorovuder/services/db_service/engine.hpp"

namespace points_test {

namespace db = zorovuder::services::db_service;

struct BigTemplate {
    std::string template_id;
    std::vector<std::string> point_ids;  // in measurement_no order
    std::map<std::string, std::pair<int, int>> totals;  // point id → (single, sweep)
};

// The target database must already have its tables, and the ids base and base + 1 to base + n must
// be free.
inline BigTemplate add_big_template(const std::string& url, std::int64_t base, int n) {
    db::Session s = db::open_session(url);
    // The template is attached to the first measurement present, or to id 1 if there is none.
    auto mid = s.query_one("SELECT measurement_id FROM Measurements ORDER BY measurement_id LIMIT 1");
    const db::Value measurement = mid ? mid->get("measurement_id") : db::Value(std::int64_t{1});
    BigTemplate t;
    t.template_id = std::to_string(base);
    s.begin();
    s.execute("INSERT INTO Templates (template_id, measurement_id, template_name) VALUES (:t, :m, :n)",
              {{"t", db::Value(base)}, {"m", measurement}, {"n", db::Value(std::string("Big map ") + std::to_string(n))}});
    // Names each value by row and column, so two rows of two become (:v0_0, :v0_1), (:v1_0,
    // :v1_1). The names must be unique within a statement. An empty batch returns early because
    // VALUES without a row is not valid SQL.
    auto flush = [&](const std::string& head, const std::vector<std::vector<db::Value>>& rows) {
        if (rows.empty()) return;
        std::string sql = head + " VALUES ";
        db::Params params;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            sql += r ? ", (" : "(";
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                const std::string name = "v" + std::to_string(r) + "_" + std::to_string(c);
                sql += (c ? ", :" : ":") + name;
                params.emplace_back(name, rows[r][c]);
            }
            sql += ")";
        }
        s.execute(sql, params);
    };
    std::vector<std::vector<db::Value>> points, singles, sweeps;
    // Single and sweep spectra draw from one counter, so their ids never coincide. A base of
    // 7000000 starts them at 70000001.
    std::int64_t spectrum = base * 10;
    auto time_of = [](int k) {
        char buf[32];
        // One second per point from 08:00:00, so k = 1 gives 08:00:01 and k = 3600 gives 09:00:00.
        // The hour wraps after ten hours, which keeps it valid for large k.
        std::snprintf(buf, sizeof buf, "2024-03-05 %02d:%02d:%02d", 8 + (k / 3600) % 10, (k / 60) % 60, k % 60);
        return std::string(buf);
    };
    for (int k = 1; k <= n; ++k) {
        const std::int64_t pid = base + k;
        t.point_ids.push_back(std::to_string(pid));
        t.totals[std::to_string(pid)] = {k % 3, 2 * (k % 2)};
        // Points fill a grid 71 wide, with integer division giving the row: k = 72 lands at x = 1,
        // y = 1.
        points.push_back({db::Value(pid), db::Value(base), db::Value(std::int64_t{k}), db::Value(double(k % 71)),
                          db::Value(double(k / 71)), db::Value(0.5 + (k % 100) / 1000.0), db::Value(time_of(k))});
        for (int i = 0; i < k % 3; ++i)
            singles.push_back({db::Value(++spectrum), db::Value(pid), db::Value(std::int64_t{i + 1}), db::Value(time_of(k))});
        for (int i = 0; i < 2 * (k % 2); ++i)
            sweeps.push_back({db::Value(++spectrum), db::Value(pid), db::Value(std::int64_t{i + 1}), db::Value(time_of(k))});
        if (points.size() == 100) {
            flush("INSERT INTO Measurement_Points (point_id, template_id, measurement_no, x_coord, y_coord, results_plqy, created_at)", points);
            points.clear();
        }
        if (singles.size() >= 200) {
            flush("INSERT INTO Spectra (spectrum_id, point_id, spectrum_index, time)", singles);
            singles.clear();
        }
        if (sweeps.size() >= 200) {
            flush("INSERT INTO Spectra_Sweep (spectrum_id, point_id, spectrum_index, time)", sweeps);
            sweeps.clear();
        }
    }
    // Sends whatever the size checks in the loop left behind; a batch that was just emptied is
    // skipped.
    flush("INSERT INTO Measurement_Points (point_id, template_id, measurement_no, x_coord, y_coord, results_plqy, created_at)", points);
    flush("INSERT INTO Spectra (spectrum_id, point_id, spectrum_index, time)", singles);
    flush("INSERT INTO Spectra_Sweep (spectrum_id, point_id, spectrum_index, time)", sweeps);
    s.commit();
    return t;
}

}  // namespace points_test
