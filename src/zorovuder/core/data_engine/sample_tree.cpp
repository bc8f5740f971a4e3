/*
 * Builds the SQL for the three levels of the sample tree and for the spectra of a point. Each tree
 * query forms a cache key from its name and arguments, then runs through one helper that tries the
 * cache, opens a session, stores the result and turns an outage into an empty result. Filter
 * values are bound as parameters while the conditions are appended to the SQL text, so both must
 * grow together. The spectra queries use neither the cache nor that helper: they read the database
 * on each call and let its errors through.
 */
#include "zorovuder/core/data_engine/sample_tree.hpp"

#include <atomic>
#include <chrono>

#include <nlohmann/json.hpp>

#include "zorovuder/core/data_engine/metadata_cache.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/sql_params.hpp"

namespace zorovuder::core::data_engine {

namespace db = services::db_service;

// These names go into the SELECT as they stand, for both spectra tables, so each must be a column
// of both.
const std::vector<std::string> SPECTRA_DETAIL_FIELDS = {
    "spectrum_id",         "point_id",           "spectrum_index",        "time",
    "orvy_percent",        "qfls_orvy_ev",       "qfls_het_ev",           "qfls_confidence",
    "laser_intensity_suns", "laser_intensity_mw_cm2", "bias_voltage_v",   "smu_current_density_ma_cm2",
    "integration_time_ms", "delay_time_s",       "bandgap_ev",            "jsc_ma_cm2",
    "eqe_laser_wavelength", "laser_spot_size_cm2", "subcell_area_cm2",    "subcell_text"};

namespace {

auto log() { return utils::get_logger("zorovuder.core.data_engine.sample_tree"); }

// Empty text counts as no filter, just like nullopt.
bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

// Callers may pass ISO date-times with a "T"; stored date-times use a blank, and SQLite compares text.
std::string ts_text(const std::string& v) {
  std::string s = v;
  // "2024-05-01T08:00:00" becomes "2024-05-01 08:00:00". A "T" sorts after a blank, so left in
  // place it would put the bound after all stored times of that day.
  if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
  return s;
}

nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// The query name keeps keys of different functions apart, and JSON quoting keeps the arguments
// apart whatever characters they contain. Nullopt and empty text give different keys although they
// select the same rows.
std::string cache_key(const std::string& name, const nlohmann::json& args) {
  return nlohmann::json::array({name, args}).dump();
}

// An outage should not look like an empty tree in the log: at most one warning a minute.
void warn_operational(const db::DbError& e) {
  // 0 means that no warning was given yet, which is why a clock reading of 0 is stored as 1 below.
  static std::atomic<long long> last{0};
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  long long prev = last.load();
  // When several threads fail at once, the exchange succeeds for one of them and the others stay
  // silent.
  if ((prev == 0 || now - prev >= 60) && last.compare_exchange_strong(prev, now == 0 ? 1 : now))
    log()->warn("Sample tree query failed; showing no data: {}", e.what());
}

// Changes the rows in place. Null values, values that are text already and columns missing from a
// row are left alone.
void ids_as_text(Rows& rows, std::initializer_list<const char*> columns) {
  for (auto& r : rows)
    for (const char* c : columns)
      if (auto i = r.index_of(c); i && !db::is_null(r[*i]) && !std::holds_alternative<std::string>(r[*i]))
        r[*i] = db::to_text(r[*i]);
}

// The SQL built so far must have Templates in scope under the alias t where this is appended.
void template_condition(const std::optional<std::string>& template_q, const db::DatabaseAdapter& adapter,
                        std::string& sql, db::Params& params) {
  if (!given(template_q)) return;
  sql += " AND t.template_name LIKE :template_q";
  params.emplace_back("template_q", db::like_contains(*template_q, adapter));
}

// The conditions a measurement m (joined with its template t) must meet under the filters.
void measurement_conditions(const TreeFilters& f, const db::DatabaseAdapter& adapter, std::string& sql,
                            db::Params& params, bool with_template) {
  // The range is half-open: from 2024-05-01 to 2024-05-02 takes all of the first day and nothing
  // of the second, so adjoining ranges never share a measurement.
  if (given(f.from_ts)) {
    sql += " AND m.created_at >= :from_ts";
    params.emplace_back("from_ts", ts_text(*f.from_ts));
  }
  if (given(f.to_ts)) {
    sql += " AND m.created_at < :to_ts";
    params.emplace_back("to_ts", ts_text(*f.to_ts));
  }
  if (given(f.comment_q)) {
    sql += " AND LOWER(COALESCE(m.comment, '')) LIKE LOWER(:comment_q)";
    params.emplace_back("comment_q", db::like_contains(*f.comment_q, adapter));
  }
  // Callers pass false when t is not in scope at this point of their SQL; they must then add the
  // template condition themselves.
  if (with_template) template_condition(f.template_q, adapter, sql, params);
}

// A cached tree query; `none` when no lab database is set up or it cannot be reached.
template <class Result, class Run>
Result cached_query(const std::string& key, Result none, Run&& run) {
  // The key decides which alternative the cached variant holds. A key used with two Result types
  // would make std::get throw. The cache lock is not held while run works, so run may use the
  // cache itself, and two threads that miss together both query.
  if (auto hit = metadata_cache().get(key)) return std::get<Result>(*hit);
  try {
    auto session = db::connect_if_configured();
    // The empty result is returned without being cached, here and after an outage, so the next
    // call tries the database again.
    if (!session) return none;
    Result result = run(*session);
    metadata_cache().put(key, result);
    return result;
  } catch (const db::DbError& e) {
    // Errors other than an outage, such as a faulty statement, go on to the caller instead of
    // passing for an empty tree.
    if (!e.operational()) throw;
    warn_operational(e);
    return none;
  }
}

}  // namespace

void init_data_engine() { db::create_initial_indexes(); }

void clear_metadata_cache() { metadata_cache().clear(); }

std::pair<Rows, long long> sample_tree_samples_page(const TreeFilters& f, long long page, long long page_size) {
  // The key is made before page and page_size are clamped, so page -1 and page 0 are cached apart
  // with the same rows.
  std::string key = cache_key("sample_tree_samples_page", {opt(f.sample_q), opt(f.from_ts), opt(f.to_ts),
                                                           opt(f.comment_q), opt(f.template_q), page, page_size});
  return cached_query<SamplesPage>(key, {{}, 0}, [&](db::Session& session) {
    const auto& adapter = session.adapter();
    // Always true, so that each later condition can start with AND.
    std::string where = " WHERE 1=1";
    db::Params params;
    if (given(f.sample_q)) {
      where += " AND s.name LIKE :sample_q";
      params.emplace_back("sample_q", db::like_contains(*f.sample_q, adapter));
    }
    where += " AND EXISTS (SELECT 1 FROM Measurements m JOIN Templates t ON t.measurement_id = m.measurement_id"
             " WHERE m.sample_id = s.sample_id";
    // EXISTS lists a sample once however many measurements match. A single measurement must meet
    // all the filters together, and a sample with no templated measurement is left out even
    // without filters.
    measurement_conditions(f, adapter, where, params, true);
    where += ")";
    if (page < 0) page = 0;
    if (page_size < 1) page_size = 1;
    // sample_id breaks ties between equal names, so that pages neither repeat nor skip samples.
    db::Params page_params = params;
    // Added to a copy, because the count query below shares the conditions but has no limit or
    // offset.
    page_params.emplace_back("_limit", static_cast<std::int64_t>(page_size));
    // Pages count from 0: page 2 with 20 rows each skips 40.
    page_params.emplace_back("_offset", static_cast<std::int64_t>(page * page_size));
    Rows rows = session.query("SELECT s.sample_id, s.name FROM Samples s" + where +
                                  " ORDER BY s.name, s.sample_id LIMIT :_limit OFFSET :_offset",
                              page_params);
    // The total does not depend on the page: paging through the tree reuses it within the time-to-live.
    std::string count_key = cache_key("sample_tree_samples_count", {opt(f.sample_q), opt(f.from_ts), opt(f.to_ts),
                                                                    opt(f.comment_q), opt(f.template_q)});
    long long total = 0;
    if (auto hit = metadata_cache().get(count_key)) {
      total = std::get<SamplesPage>(*hit).second;
    } else {
      auto count = session.query_one("SELECT COUNT(*) AS cnt FROM Samples s" + where, params);
      total = count && !count->empty() ? db::to_int((*count)[0]).value_or(0) : 0;
      // The cache has no alternative for a bare number, so the total is stored as a page without
      // rows. It ages on its own and may be somewhat older than the rows beside it.
      metadata_cache().put(count_key, SamplesPage{{}, total});
    }
    ids_as_text(rows, {"sample_id"});
    return SamplesPage{std::move(rows), total};
  });
}

Rows sample_tree_measurements_for_samples(const std::vector<std::string>& sample_ids, const TreeFilters& f) {
  db::InClause in = db::sql_in_params(db::to_values(sample_ids), "sid_");
  // Without identifiers there is nothing to match, so the cache and the database are left alone.
  if (in.params.empty()) return {};
  // The identifiers enter the key in the order given; the same set in another order is cached
  // separately.
  std::string key = cache_key("sample_tree_measurements_for_samples",
                              {sample_ids, opt(f.from_ts), opt(f.to_ts), opt(f.comment_q), opt(f.template_q)});
  return cached_query<Rows>(key, {}, [&](db::Session& session) {
    std::string sql = "SELECT m.measurement_id, m.sample_id, m.comment, m.created_at FROM Measurements m"
                      " WHERE m.sample_id IN " + in.sql;
    db::Params params = in.params;
    // Templates appears only in the subquery opened next, so its condition is added there, before
    // the closing bracket.
    measurement_conditions(f, session.adapter(), sql, params, false);
    sql += " AND EXISTS (SELECT 1 FROM Templates t WHERE t.measurement_id = m.measurement_id";
    template_condition(f.template_q, session.adapter(), sql, params);
    sql += ") ORDER BY m.sample_id, m.created_at, m.measurement_id";
    Rows rows = session.query(sql, params);
    ids_as_text(rows, {"measurement_id", "sample_id"});
    return rows;
  });
}

Rows sample_tree_templates_for_measurements(const std::vector<std::string>& measurement_ids,
                                            const std::optional<std::string>& template_q) {
  db::InClause in = db::sql_in_params(db::to_values(measurement_ids), "mid_");
  // As above, an empty list is answered without a query.
  if (in.params.empty()) return {};
  std::string key = cache_key("sample_tree_templates_for_measurements", {measurement_ids, opt(template_q)});
  return cached_query<Rows>(key, {}, [&](db::Session& session) {
    std::string sql = "SELECT t.measurement_id, t.template_id, t.template_name FROM Templates t"
                      " WHERE t.measurement_id IN " + in.sql;
    db::Params params = in.params;
    template_condition(template_q, session.adapter(), sql, params);
    sql += " ORDER BY t.measurement_id, t.template_name";
    Rows rows = session.query(sql, params);
    ids_as_text(rows, {"measurement_id", "template_id"});
    return rows;
  });
}

namespace {
// A table name cannot be bound as a parameter, so it is joined into the SQL; table must be a fixed
// name from the code, as in the two callers below, never input. The point is bound.
Rows spectra_for(const char* table, const std::string& point_id) {
  std::string cols;
  for (const auto& c : SPECTRA_DETAIL_FIELDS) cols += (cols.empty() ? "" : ", ") + c;
  Rows rows = db::fetch_all(std::string("SELECT ") + cols + " FROM " + table +
                                " WHERE point_id = :pid ORDER BY spectrum_index, time",
                            {{"pid", point_id}});
  ids_as_text(rows, {"spectrum_id", "point_id"});
  return rows;
}
}  // namespace

Rows spectra_by_point(const std::string& point_id) { return spectra_for("Spectra", point_id); }
Rows spectra_sweep_by_point(const std::string& point_id) { return spectra_for("Spectra_Sweep", point_id); }

}  // namespace zorovuder::core::data_engine
