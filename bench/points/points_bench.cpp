// Server time of the points card on a 5 000-point template: load_points_rowdata (rows, spectra counts,
// grid rows and their JSON) and update_stores (the browser's row data parsed from JSON, the update, the
// answer written as JSON) for select all and for one tri-state click. SQLite always (a temporary demo lab);
// PostgreSQL and MariaDB when run under scripts/with-test-servers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "big_template.hpp"
#include "tools/demo_lab/generator.hpp"
#include "tools/demo_lab/writer.hpp"
#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/runtime_link.hpp"
#include "zorovuder/services/db_service/text_util.hpp"
#include "zorovuder/ui/dashboard/points/points_data.hpp"
#include "zorovuder/ui/dashboard/points/selection_updates.hpp"

namespace db = zorovuder::services::db_service;
namespace dl = tools::demo_lab;
using namespace zorovuder::ui::dashboard;
using namespace zorovuder::ui::dashboard::points;

namespace {

// Times loading and updating the points card of a 5 000-point template on up to three databases.
// main builds a lab for SQLite and for each server named in the environment, then registers cases
// that hold pointers to those labs. A case first calls use() to switch the process-wide connection
// to its own lab. load_rowdata serves twice: as the timed work of the load cases, and untimed as
// the browser state that the update cases start from. The settings store answers all lookups with
// nothing, leaving DB_URL to name the database.
class NoSettings final : public db::ExternalDbStore {
 public:
  std::optional<std::string> get_setting(const std::string&) override { return std::nullopt; }
  std::optional<std::string> load_password(const std::string&) override { return std::nullopt; }
};

struct Lab {
  std::string dialect, url;
  points_test::BigTemplate big;
};

// The engine is reset after the variable changes, so that the next query connects to this lab and
// not to the previous one.
void use(const Lab& lab) {
  setenv("DB_URL", lab.url.c_str(), 1);
  db::reset_engine();
}

Lab make_lab(const std::string& dialect, const std::string& server_url, const std::filesystem::path& dir) {
  Lab lab{dialect, "", {}};
  dl::Target target;
  // The process id keeps concurrent runs on one server apart. The name has only letters, digits
  // and underscores, so it needs no quoting in the statements below.
  const std::string name = "bench_points_" + std::to_string(getpid());
  if (dialect == "sqlite") {
    target = dl::target_for_sqlite_file(dir / "lab.db");
    lab.url = "sqlite:///" + (dir / "lab.db").string();
  } else if (dialect == "postgresql") {
    db::open_session(server_url).execute("CREATE SCHEMA " + name);
    target = dl::target_from_url(server_url);
    // The writer and the later queries must land in the same schema, so the search path is set
    // twice: as a connection option here, and form-encoded in the URL below because it contains an
    // equals sign. The server URL must not have a query part yet, since one is appended.
    target.connect += " options='-csearch_path=" + name + "'";
    lab.url = server_url + "?options=" + db::text::form_encode("-csearch_path=" + name);
  } else {
    db::open_session(server_url).execute("CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
    // Swaps the part after the last slash for the new database: a URL ending in /test then ends in
    // /bench_points_4242. The server URL therefore has to name a database.
    lab.url = server_url.substr(0, server_url.rfind('/') + 1) + name;
    target = dl::target_from_url(lab.url);
  }
  dl::GeneratorOptions gen;
  gen.size = dl::DemoSize::small;
  gen.image_dir = dir / ("images-" + dialect);
  dl::LabDbWriter writer(target, dl::WriterOptions{});
  writer.open();
  dl::generate_lab(gen, writer);
  writer.commit();
  // Gets the URL instead of the writer, so it works on its own and comes after the demo data is
  // committed.
  lab.big = points_test::add_big_template(lab.url, 7000000, 5000);
  return lab;
}

std::string load_rowdata(const Lab& lab, bool counts) {
  PointRowsLoad load = load_point_rows(lab.big.template_id, 5000);
  std::unordered_map<std::string, PointCounts> c;
  if (counts) c = template_spectra_counts(lab.big.template_id);
  // A null pointer says that counts were not loaded, which differs from a map that merely lacks a
  // point.
  decorate_point_rows(load.rows, Json::object(), Json::object(), counts ? &c : nullptr);
  // The outer array stands for the list of grids on the page, here just one.
  return Json::array({load.rows}).dump();
}

void bm_load(benchmark::State& state, const Lab* lab, bool counts) {
  use(*lab);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = load_rowdata(*lab, counts).size();
  state.counters["payload_KiB"] = double(bytes) / 1024;
}

// The state text of the grid's rows as the browser sends it (counts loaded, or not).
void bm_update(benchmark::State& state, const Lab* lab, bool select_all, bool counts) {
  use(*lab);
  // Prepared once before the loop, so the queries that produce the browser state are not part of
  // the measured time.
  const std::string rows_text = load_rowdata(*lab, counts);
  std::size_t bytes = 0;
  for (auto _ : state) {
    UpdateStoresInput in;
    in.template_id = lab->big.template_id;
    in.points_grid_tpls = {lab->big.template_id};
    // Parsed anew in each iteration, because the update cases count reading the browser's text as
    // part of the request.
    const Json parsed = Json::parse(rows_text);
    // The views are pointers into parsed, not copies, so parsed must stay alive and unchanged
    // until update_stores returns.
    for (const auto& g : parsed) in.points_grid_views.push_back(&g);
    in.single_store = Json::object();
    in.sweep_store = Json::object();
    // Stores and debounce state are rebuilt for each iteration, so a click is not judged against
    // the one before it.
    in.debounce = Json{{"ts", 0}, {"key", ""}, {"template_id", lab->big.template_id}};
    if (select_all) {
      in.trigger = {TriggerKind::points_toggle, lab->big.template_id, nullptr};
    } else {
      // Index 42 needs a template with at least 43 points; make_lab creates 5 000. A fixed row
      // keeps the runs comparable.
      const std::string pid = lab->big.point_ids[42];
      in.trigger = {TriggerKind::points_cell, lab->big.template_id,
                    Json{{"colId", "sel_state"}, {"rowId", pid}, {"timestamp", 1000}}};
    }
    UpdateStoresResult r = update_stores(in, [](const std::string& tpl, const std::vector<std::string>& ids) {
      return fetch_point_totals(tpl, ids);
    });
    // Outputs left unset are written as null, so the answer keeps its four positions.
    // transactions[0] belongs to the single grid listed above.
    Json out = Json::array({r.single_store.value_or(nullptr), r.sweep_store.value_or(nullptr),
                            r.debounce.value_or(nullptr), r.transactions[0].value_or(nullptr)});
    bytes = out.dump().size();
  }
  state.counters["state_KiB"] = double(rows_text.size()) / 1024;
  state.counters["answer_KiB"] = double(bytes) / 1024;
}

// Parts of one call: parsing the state text, copying the parsed rows, and the update with its answer.
void bm_parts(benchmark::State& state, const Lab* lab, int part) {
  // The part number selects the work: 0 parses the text, 1 copies the parsed rows, 2 runs the
  // update, and 3 also writes its transaction as text. Subtracting 2 from 3 gives the cost of
  // writing.
  use(*lab);
  const std::string rows_text = load_rowdata(*lab, true);
  const Json parsed = Json::parse(rows_text);
  for (auto _ : state) {
    if (part == 0) {
      benchmark::DoNotOptimize(Json::parse(rows_text));
    } else if (part == 1) {
      benchmark::DoNotOptimize(parsed.get<std::vector<Json>>());
    } else {
      UpdateStoresInput in;
      in.template_id = lab->big.template_id;
      in.points_grid_tpls = {lab->big.template_id};
      // Unlike bm_update, this reuses one parsed state for all iterations, which leaves parsing
      // out of the update figures.
      for (const auto& g : parsed) in.points_grid_views.push_back(&g);
      in.single_store = Json::object();
      in.sweep_store = Json::object();
      in.trigger = {TriggerKind::points_toggle, lab->big.template_id, nullptr};
      UpdateStoresResult r = update_stores(in, [](const std::string& tpl, const std::vector<std::string>& ids) {
        return fetch_point_totals(tpl, ids);
      });
      if (part == 3) benchmark::DoNotOptimize((*r.transactions[0]).dump());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  db::set_external_db_store(std::make_shared<NoSettings>());
  const auto dir = std::filesystem::temp_directory_path() / ("bench-points-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Registered cases keep addresses of these elements, so the pointers are taken only after the
  // last push_back; later growth could move the labs.
  static std::vector<Lab> labs;
  labs.reserve(3);
  labs.push_back(make_lab("sqlite", "", dir));
  // A server whose variable is unset is skipped together with its cases.
  if (const char* pg = std::getenv("HALVEX_TEST_PG_URL")) labs.push_back(make_lab("postgresql", pg, dir));
  if (const char* my = std::getenv("HALVEX_TEST_MYSQL_URL")) labs.push_back(make_lab("mysql", my, dir));
  for (const auto& lab : labs) {
    const Lab* l = &lab;
    benchmark::RegisterBenchmark(("load_points_rowdata/" + lab.dialect + "/with_counts").c_str(), bm_load, l, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("load_points_rowdata/" + lab.dialect + "/no_counts").c_str(), bm_load, l, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("update_stores/" + lab.dialect + "/select_all_counts_loaded").c_str(), bm_update, l,
                                 true, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("update_stores/" + lab.dialect + "/select_all_counts_from_db").c_str(), bm_update, l,
                                 true, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("update_stores/" + lab.dialect + "/tri_state_click").c_str(), bm_update, l, false, true)
        ->Unit(benchmark::kMillisecond);
  }
  // The partial timings use the SQLite lab, which is added first and is present on every run.
  const Lab* first = &labs.front();
  benchmark::RegisterBenchmark("parts/parse_state_json", bm_parts, first, 0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parts/select_all_update", bm_parts, first, 2)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parts/select_all_update_and_dump", bm_parts, first, 3)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Connections are released before the folder holding the SQLite file is deleted.
  db::reset_engine();
  std::filesystem::remove_all(dir);
  return 0;
}
