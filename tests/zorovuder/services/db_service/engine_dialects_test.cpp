// The query engine and the PL image loader on real SQLite, PostgreSQL and MariaDB servers, and on
// PostgreSQL through the PostgreSQL ODBC driver: the same table of checks on every dialect.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lab_db_fixture.hpp"
#include "log_capture.hpp"
#include "zorovuder/services/db_service/pl_images.hpp"

using namespace labdb_test;
using namespace zorovuder::services::db_service;

class Dialect : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    lab_ = LabDb::create(GetParam());
    if (!lab_) GTEST_SKIP() << GetParam() << " server missing";
  }
  void TearDown() override {
    set_statement_observer(nullptr);
    lab_.reset();
  }
  std::unique_ptr<LabDb> lab_;
};

TEST_P(Dialect, ValuesArriveAsStored) {
  auto rows = fetch_all(
      "SELECT m.measurement_id, s.name, m.created_at, m.comment, p.x_coord, p.y_coord, i.image, i.image_path "
      "FROM Measurements m JOIN Samples s ON s.sample_id = m.sample_id "
      "JOIN Templates t ON t.measurement_id = m.measurement_id "
      "JOIN Measurement_Points p ON p.template_id = t.template_id "
      "JOIN Pl_Images i ON i.measurement_id = m.measurement_id WHERE m.measurement_id = :mid",
      {{"mid", std::string("10")}});
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r.names(), (std::vector<std::string>{"measurement_id", "name", "created_at", "comment", "x_coord", "y_coord",
                                                 "image", "image_path"}));
  EXPECT_EQ(r.get("measurement_id"), Value(std::int64_t{10}));
  EXPECT_EQ(to_text(r.get("measurement_id")), "10");
  EXPECT_EQ(r.get("name"), Value(std::string("Alpha")));
  // Fractional seconds survive (each server renders trailing zeros its own way).
  ASSERT_TRUE(std::holds_alternative<DateTime>(r.get("created_at"))) << to_text(r.get("created_at"));
  EXPECT_EQ(to_text(r.get("created_at")).substr(0, 22), "2024-01-10 08:00:00.25");
  EXPECT_EQ(r.get("comment"), Value(std::string("xabcx")));
  EXPECT_EQ(r.get("x_coord"), Value(1.25));
  EXPECT_EQ(r.get("y_coord"), Value(-2.5));
  EXPECT_EQ(r.get("image"), Value(png_a()));
  EXPECT_TRUE(is_null(r.get("image_path")));

  // Expression columns keep their numeric type.
  auto count = fetch_one("SELECT COUNT(*) AS cnt, MAX(measurement_id) AS top FROM Measurements");
  ASSERT_TRUE(count);
  EXPECT_EQ(to_int(count->get("cnt")), 9);
  EXPECT_EQ(to_int(count->get("top")), 80);
  EXPECT_FALSE(fetch_one("SELECT name FROM Samples WHERE sample_id = :id", {{"id", std::int64_t{999}}}).has_value());
  // Untyped NULL and computed columns read without trouble; column names come even without rows.
  auto odd = fetch_one("SELECT NULL AS n, 1+1 AS two FROM Samples WHERE sample_id = 1");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(is_null(odd->get("n")));
  EXPECT_EQ(to_int(odd->get("two")), 2);
  auto s = connect();
  auto none = s.run("SELECT sample_id, name FROM Samples WHERE 1=0");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(*none.columns, (std::vector<std::string>{"sample_id", "name"}));
}

TEST_P(Dialect, ValuesAreBoundNeverRewritten) {
  std::vector<std::string> sent;
  set_statement_observer([&](const std::string& sql, const std::vector<Value>&) { sent.push_back(sql); });
  const std::string tricky = "Samples' OR '1'='1 -- Measurements";
  auto rows = fetch_all("SELECT name FROM Samples WHERE name = :n OR name LIKE :like ORDER BY name",
                        {{"n", tricky}, {"like", std::string("%Samples%")}});
  EXPECT_TRUE(rows.empty());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("FROM lab_Samples"), std::string::npos);
  EXPECT_EQ(sent[0].find("OR '1'"), std::string::npos);
  auto echo = fetch_one("SELECT name, :v AS v FROM Samples WHERE sample_id = 1", {{"v", tricky}});
  ASSERT_TRUE(echo);
  EXPECT_EQ(to_text(echo->get("v")), tricky);
}

TEST_P(Dialect, FetchPage) {
  std::vector<std::pair<std::string, std::vector<Value>>> sent;
  set_statement_observer([&](const std::string& sql, const std::vector<Value>& v) { sent.emplace_back(sql, v); });
  auto rows = fetch_page("SELECT name FROM Samples ORDER BY sample_id", {}, 3, 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(to_text(rows[0].get("name")), "a_b");
  EXPECT_EQ(to_text(rows[2].get("name")), "Beta");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].first.ends_with("FROM lab_Samples ORDER BY sample_id LIMIT ? OFFSET ?")) << sent[0].first;
  EXPECT_EQ(sent[0].second, (std::vector<Value>{std::int64_t{3}, std::int64_t{2}}));
  EXPECT_TRUE(fetch_page("SELECT name FROM Samples ORDER BY sample_id", {}, 20, 400).empty());
}

TEST_P(Dialect, PrefixFollowsTheSettings) {
  EXPECT_EQ(fetch_all("SELECT image FROM Pl_Images").size(), 9u);
  lab_->use("bare_");  // a changed prefix takes effect with the next query
  EXPECT_EQ(fetch_all("SELECT image FROM Pl_Images").size(), 1u);
  EXPECT_EQ(get_engine()->prefix(), "bare_");
  lab_->use("bad prefix");  // an invalid stored prefix is ignored
  EXPECT_THROW(fetch_all("SELECT image FROM Pl_Images"), DbError);
}

TEST_P(Dialect, OptionalColumnsAreProbed) {
  EXPECT_TRUE(probe_column("Pl_Images", "image_path"));
  EXPECT_FALSE(probe_column("Pl_Images", "no_such_column"));
  EXPECT_FALSE(probe_column("Pl_Images", "image_path FROM Samples --"));
  lab_->use("bare_");
  EXPECT_FALSE(probe_column("Pl_Images", "image_path"));
  EXPECT_TRUE(probe_column("Pl_Images", "image"));
}

TEST_P(Dialect, PlImages) {
  struct Case {
    std::string mid;
    std::string diagnostic, source, mime;
    std::optional<Bytes> data;
  };
  const std::vector<Case> cases = {
      {"10", "OK", "blob", "image/png", png_a()},
      {"20", "OK", "path", "image/png", png_b()},   // relative, with Windows separators, inside the image folder
      {"30", "OK", "blob", "image/png", png_b()},   // stored bytes win; the path is not touched
      {"50", PL_IMAGE_INACCESSIBLE, "path", "application/octet-stream", std::nullopt},  // leaves the image folder
      {"60", PL_IMAGE_INACCESSIBLE, "path", "application/octet-stream", std::nullopt},  // inside the runtime folder
      {"70", PL_IMAGE_INACCESSIBLE, "path", "application/octet-stream", std::nullopt},  // not an image
      {"80", PL_IMAGE_INACCESSIBLE, "path", "application/octet-stream", std::nullopt},  // drive letter on Linux
      {"40", PL_IMAGE_INACCESSIBLE, "path", "application/octet-stream", std::nullopt},  // a folder
      {"11", PL_IMAGE_INACCESSIBLE, "path", "application/octet-stream", std::nullopt},  // an empty file
      {"999", PL_IMAGE_NONE, "none", "application/octet-stream", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = load_pl_image(c.mid);
    EXPECT_EQ(r.diagnostic, c.diagnostic) << c.mid;
    EXPECT_EQ(r.source, c.source) << c.mid;
    EXPECT_EQ(r.mime, c.mime) << c.mid;
    EXPECT_EQ(r.data, c.data) << c.mid;
  }
  EXPECT_EQ(load_pl_image("80").path, "C:/img/a.png");
  EXPECT_EQ(load_pl_image("20").image_path, "imgs\\m20.png");
  {
    ScopedEnv no_root("HALVEX_PL_IMAGE_REPOSITORY_ROOT", std::nullopt);
    EXPECT_EQ(load_pl_image("20").diagnostic, PL_IMAGE_NO_ROOT);
  }
  lab_->use("bare_");  // no image_path column
  EXPECT_EQ(load_pl_image("10").data, png_a());
  lab_->use("nob_");  // no image column
  auto r = load_pl_image("20");
  EXPECT_EQ(r.source, "path");
  EXPECT_EQ(r.data, png_b());
}

TEST_P(Dialect, PoolServesManyThreadsAndIsReplacedOnChange) {
  set_pool_options({2, 3, std::chrono::milliseconds(10000)});
  reset_engine();
  std::atomic<int> ok{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        try {
          if (fetch_all("SELECT sample_id FROM Samples").size() == 8) ++ok;
        } catch (const std::exception& e) {
          ++failed;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 120);
  EXPECT_EQ(failed.load(), 0);
  auto engine = get_engine();
  EXPECT_LE(engine->open_connections(), 2u);  // overflow connections are closed on return
  lab_->use("nob_");
  EXPECT_NE(get_engine().get(), engine.get());
  set_pool_options({});
}

// Servers with sessions that an administrator (or a restart) can end under the pool.
class ServerDialect : public Dialect {};

TEST_P(ServerDialect, ConnectionsDroppedByTheServerAreReplaced) {
  ASSERT_EQ(fetch_all("SELECT sample_id FROM Samples").size(), 8u);  // leaves an idle pooled connection
  ASSERT_GE(get_engine()->open_connections(), 1u);
  auto admin = open_session(lab_->admin_url());
  if (GetParam() == "postgresql") {
    auto killed = admin.query("SELECT pg_terminate_backend(pid) AS k FROM pg_stat_activity WHERE application_name = :n",
                              {{"n", lab_->name()}});
    ASSERT_GE(killed.size(), 1u);
  } else {
    auto ids = admin.query("SELECT id FROM information_schema.processlist WHERE db = :db", {{"db", lab_->name()}});
    ASSERT_GE(ids.size(), 1u);
    for (const auto& r : ids) admin.execute("KILL " + std::to_string(to_int(r.get("id")).value_or(0)));
  }
  // The stale connection fails its check before hand-out and a fresh one serves the read.
  EXPECT_EQ(fetch_all("SELECT sample_id FROM Samples").size(), 8u);
}

TEST_P(Dialect, StartupIndexesAreCreatedOnceAndQuietly) {
  LogCapture cap("zorovuder.services.db_service.engine");
  create_initial_indexes();
  create_initial_indexes();  // existing indexes: nothing changes, nothing is reported
  for (const auto& l : cap.lines()) EXPECT_EQ(l.rfind("warning", 0), std::string::npos) << l;
  auto s = connect();
  EXPECT_THROW(s.execute("CREATE INDEX idx_templates_measurement_id ON Templates (measurement_id)"), DbError);
}

INSTANTIATE_TEST_SUITE_P(LabDb, Dialect, ::testing::Values("sqlite", "postgresql", "mysql", "odbc"), dialect_name);
INSTANTIATE_TEST_SUITE_P(LabDb, ServerDialect, ::testing::Values("postgresql", "mysql"), dialect_name);

TEST(EngineUnconfigured, ReadsReturnNothingWithOneWarning) {
  ScopedEnv no_url("DB_URL", std::nullopt);
  StoreScope store;
  reset_engine();
  LogCapture cap("zorovuder.services.db_service.engine");
  EXPECT_TRUE(fetch_all("SELECT * FROM Samples").empty());
  EXPECT_FALSE(fetch_one("SELECT * FROM Samples").has_value());
  EXPECT_TRUE(fetch_page("SELECT * FROM Samples", {}, 10, 0).empty());
  EXPECT_EQ(load_pl_image("1").diagnostic, PL_IMAGE_NONE);
  EXPECT_THROW(get_engine(), NotConfiguredError);
  try {
    connect();
  } catch (const NotConfiguredError& e) {
    EXPECT_STREQ(e.what(), "External database is not configured. Set DB_URL or configure via Data Manager.");
  }
  execute_ddl("CREATE INDEX x ON Samples (name)");  // ignored
  EXPECT_LE(cap.count(NOT_CONFIGURED_WARNING), 1u);
}

TEST(EngineUrls, BarePathIsAnSqliteFileMadeAbsolute) {
  TempDir dir;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directories("data");
  open_session("sqlite:///data/lab.db?mode=rwc").execute("CREATE TABLE Samples (sample_id INTEGER, name TEXT)");
  {
    ScopedEnv url("DB_URL", "data/lab.db");
    StoreScope store;
    reset_engine();
    EXPECT_TRUE(fetch_all("SELECT * FROM Samples").empty());
    EXPECT_EQ(get_engine()->url(), "sqlite:///" + (dir.path() / "data/lab.db").string());
    reset_engine();
  }
  std::filesystem::current_path(cwd);
}

TEST(EngineUrls, ConnectionErrorsNeverShowThePassword) {
  StoreScope store;
  ScopedEnv url("DB_URL", "postgresql://reader:TopSecret42@127.0.0.1:1/lab");
  reset_engine();
  LogCapture cap("zorovuder.services.db_service.engine");
  try {
    fetch_all("SELECT 1");
    ADD_FAILURE();
  } catch (const DbError& e) {
    EXPECT_TRUE(e.operational());
    EXPECT_EQ(std::string(e.what()).find("TopSecret42"), std::string::npos) << e.what();
  }
  EXPECT_EQ(cap.text().find("TopSecret42"), std::string::npos);
  EXPECT_NE(cap.text().find("reader:***@127.0.0.1:1/lab"), std::string::npos) << cap.text();
  reset_engine();
}
