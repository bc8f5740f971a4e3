// Sample-tree render on a large demo lab database: the three tree statements plus the count, as the
// dashboard issues them for one page, with the metadata cache off (database cost) and on (hit cost).
//
//   HALVEX_BENCH_LAB_SQLITE=/path/large.db        a SQLite demo database (halvex-demo-lab --size large)
//   HALVEX_BENCH_LAB_URL=postgresql://…           a server database loaded the same way
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/runtime_link.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"

namespace db = zorovuder::services::db_service;
namespace de = zorovuder::core::data_engine;

namespace {

// Settings of a lab connected through DB_URL: nothing else configured.
class NoSettings final : public db::ExternalDbStore {
 public:
  std::optional<std::string> get_setting(const std::string&) override { return std::nullopt; }
  std::optional<std::string> load_password(const std::string&) override { return std::nullopt; }
};

// The URL has to change before the engine is reset, so that the next query connects to the new
// database. Clearing the cache keeps rows of the previous database out of the next case.
void use(const std::string& url) {
  setenv("DB_URL", url.c_str(), 1);
  db::reset_engine();
  de::clear_metadata_cache();
}

// One render: page of samples + count, their measurements, those measurements' templates.
size_t render(const de::TreeFilters& f, long long page) {
  // The three steps cannot be reordered, because the ids from one result select the rows of the
  // next. An empty page simply passes empty id lists on.
  auto [samples, total] = de::sample_tree_samples_page(f, page, 20);
  std::vector<std::string> sids, mids;
  for (const auto& r : samples) sids.push_back(db::to_text(r.get("sample_id")));
  auto ms = de::sample_tree_measurements_for_samples(sids, f);
  for (const auto& r : ms) mids.push_back(db::to_text(r.get("measurement_id")));
  auto ts = de::sample_tree_templates_for_measurements(mids, f.template_q);
  // Adds up the rows received, plus one if the total is positive: 20 samples, 45 measurements and
  // 90 templates give 156. This lets a case that finds nothing show up as 0.
  return samples.size() + ms.size() + ts.size() + static_cast<size_t>(total > 0);
}

struct Scenario {
  const char* name;
  de::TreeFilters filters;
  long long page;
};

// Filters are filled by position: sample text, the two date bounds, comment text, template text. A
// case sets one of them, or the pair of dates, so its cost can be traced to that filter.
// first_page must stay at index 0, where main takes it for the cached case.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> s = {
      {"first_page", {}, 0},
      {"page_2000", {}, 2000},
      {"sample_name_contains", {std::string("PVK-18"), {}, {}, {}, {}}, 0},
      {"comment_contains", {{}, {}, {}, std::string("THERMAL"), {}}, 0},
      {"date_range", {{}, std::string("2024-03-01 00:00:00"), std::string("2024-04-01 00:00:00"), {}, {}}, 0},
      {"template_contains", {{}, {}, {}, {}, std::string("Center 3x3")}, 0},
  };
  return s;
}

// The URL and scenario are taken by value, so a registered case keeps its own copies after the
// loops in main have moved on.
void tree_render(benchmark::State& state, std::string url, Scenario sc, bool cached) {
  use(url);
  // Set for both kinds of case, so the outcome does not depend on which ran before. It comes
  // before the warm-up render, which must already run under the chosen lifetime.
  setenv("HALVEX_METADATA_CACHE_TTL_SECONDS", cached ? "300" : "0", 1);
  size_t items = render(sc.filters, sc.page);  // warm the pool (and the cache when on)
  for (auto _ : state) benchmark::DoNotOptimize(items = render(sc.filters, sc.page));
  state.counters["items"] = static_cast<double>(items);
}

// Needs no database: it times only the preparation of a statement with a pattern, a subquery and
// paging, using four named parameters.
void prepare_only(benchmark::State& state) {
  const std::string sql =
      "SELECT s.sample_id, s.name FROM Samples s WHERE 1=1 AND s.name LIKE :sample_q AND EXISTS (SELECT 1 FROM "
      "Measurements m JOIN Templates t ON t.measurement_id = m.measurement_id WHERE m.sample_id = s.sample_id AND "
      "m.created_at >= :from_ts) ORDER BY s.name, s.sample_id LIMIT :_limit OFFSET :_offset";
  db::Params p = {{"sample_q", std::string("%12%")},
                  {"from_ts", std::string("2024-03-01 00:00:00")},
                  {"_limit", std::int64_t{20}},
                  {"_offset", std::int64_t{0}}};
  // The registered argument picks the dialect: 0 is PostgreSQL, anything else SQL Server.
  const auto& adapter = state.range(0) ? db::SQLSERVER_ADAPTER : db::POSTGRES_ADAPTER;
  for (auto _ : state) benchmark::DoNotOptimize(db::prepare_statement(sql, p, adapter, "lab_"));
}

// What every query pays to find its URL when the connection comes from the settings and the vault
// (HALVEX_BENCH_URL_RESOLUTION=1; needs a Secret Service on the session bus).
void url_resolution(benchmark::State& state) {
  namespace idb = zorovuder::services::internal_db;
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // rather than a pointer to a literal.
  char tmpl[] = "/tmp/halvex-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("HALVEX_APPDATA_DIR", dir.c_str(), 1);
  // With DB_URL gone, the address has to be resolved from the settings stored below. Lab cases set
  // the variable again through use().
  unsetenv("DB_URL");
  // An engine opened earlier could still belong to another folder, so it is dropped before the
  // store is created in the new one.
  idb::reset_internal_engine();
  idb::init_internal_db();
  // Removes the NoSettings store installed by main, which would answer the lookups with nothing.
  // It is put back at the end for the cases that follow.
  db::set_external_db_store(nullptr);
  idb::set_setting(db::DB_TYPE_KEY, "postgres");
  idb::set_setting(db::DB_HOST_KEY, "pg.lab");
  idb::set_setting(db::DB_NAME_KEY, "lab");
  idb::set_setting(db::DB_USER_KEY, "reader");
  const std::string target = idb::build_external_db_target("postgres", "pg.lab", "lab", "reader");
  // A failed save does not stop the case; the label records which of the two paths was timed.
  bool saved = idb::save_external_db_password(target, "secret", "reader");
  for (auto _ : state) benchmark::DoNotOptimize(db::resolve_database_url());
  state.SetLabel(saved ? "with vault" : "vault unavailable");
  // The password sits in the vault, not in the temporary folder, and would outlive the run if it
  // were not deleted.
  idb::delete_external_db_password(target);
  idb::reset_internal_engine();
  db::set_external_db_store(std::make_shared<NoSettings>());
}

}  // namespace

int main(int argc, char** argv) {
  db::set_external_db_store(std::make_shared<NoSettings>());
  std::vector<std::pair<std::string, std::string>> dbs;
  if (const char* p = std::getenv("HALVEX_BENCH_LAB_SQLITE"); p && *p) dbs.emplace_back("sqlite", std::string("sqlite:///") + p);
  if (const char* u = std::getenv("HALVEX_BENCH_LAB_URL"); u && *u) {
    std::string url = u;
    // rfind with position 0 tests only the beginning of the URL. The result is merely a label in
    // the case name; the connection uses the full URL.
    dbs.emplace_back(url.rfind("mysql", 0) == 0 ? "mysql" : "postgresql", url);
  }
  if (dbs.empty())
    std::cerr << "bench_labdb: set HALVEX_BENCH_LAB_SQLITE and/or HALVEX_BENCH_LAB_URL to a large demo lab "
                 "database; only the statement preparation is measured\n";
  for (const auto& [dialect, url] : dbs) {
    for (const auto& sc : scenarios()) {
      // A minimum of one second makes the library average several renders even when a single one
      // is slow.
      benchmark::RegisterBenchmark(("tree_render/" + dialect + "/" + sc.name).c_str(), tree_render, url, sc, false)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark(("tree_render_cached/" + dialect + "/first_page").c_str(), tree_render, url,
                                 scenarios()[0], true)
        ->Unit(benchmark::kMicrosecond);
  }
  if (const char* r = std::getenv("HALVEX_BENCH_URL_RESOLUTION"); r && std::string(r) == "1")
    benchmark::RegisterBenchmark("url_resolution/settings_and_vault", url_resolution)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("prepare_statement/postgres", prepare_only)->Arg(0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("prepare_statement/sqlserver", prepare_only)->Arg(1)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  db::reset_engine();
  return 0;
}
