// Sample tree and spectra queries on every dialect, and the metadata cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "log_capture.hpp"
#include "zorovuder/core/data_engine/metadata_cache.hpp"
#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/services/db_service/lab_db_fixture.hpp"

using namespace labdb_test;
using namespace zorovuder::core::data_engine;
namespace db = zorovuder::services::db_service;

namespace {
// A multiset ignores row order but still counts duplicates, so the two samples named Beta must
// both come back.
std::multiset<std::string> names(const Rows& rows) {
  std::multiset<std::string> out;
  for (const auto& r : rows) out.insert(db::to_text(r.get("name")));
  return out;
}
// Unlike names(), this keeps the row order, so a comparison with a vector also checks how the
// query sorts.
std::vector<std::string> column(const Rows& rows, const char* c) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(db::to_text(r.get(c)));
  return out;
}
}  // namespace

// Each test runs against a lab database of the dialect named by the parameter. SetUp builds it and
// empties the metadata cache. A test that counts statements installs an observer, which TearDown
// takes out again.
class Tree : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    lab_ = LabDb::create(GetParam());
    // Skipping here keeps the test body from running, but gtest still calls TearDown, which
    // therefore has to cope with an empty lab_.
    if (!lab_) GTEST_SKIP() << GetParam() << " server missing";
    // The cache outlives a single test, so rows left by an earlier one could answer a query meant
    // for this database.
    clear_metadata_cache();
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture, so it must go before the fixture is destroyed.
    db::set_statement_observer(nullptr);
    lab_.reset();
  }
  // Counts statements sent while the test runs.
  void count_statements() {
    // The counter is not reset here. Tests either install the observer late or compare against a
    // count they saved.
    db::set_statement_observer([this](const std::string&, const std::vector<db::Value>&) { ++statements_; });
  }
  std::unique_ptr<LabDb> lab_;
  std::atomic<int> statements_{0};
};

TEST_P(Tree, SamplesPageFilters) {
  using MS = std::multiset<std::string>;
  // Seven rows, with Beta twice because two samples share that name.
  const MS all = {"Alpha", "axb", "a_b", "Beta", "Beta", "Gamma [1]", "back\\slash"};
  struct Case {
    const char* what;
    TreeFilters f;
    MS expect;
  };
  // The arguments are sample name, from, to, comment and template, in that order. An argument of
  // {} is an absent filter, which is distinct from the empty text tested in the second case.
  auto F = [](std::optional<std::string> s, std::optional<std::string> from, std::optional<std::string> to,
              std::optional<std::string> c, std::optional<std::string> t) { return TreeFilters{s, from, to, c, t}; };
  // Name filters find parts of names and keep the LIKE wildcards: a_b also finds axb, since the
  // underscore stands for one character. Brackets and backslashes have a special meaning in some
  // databases' patterns, so they must be made literal there. The ABC with Grid C case expects
  // nothing: the comment belongs to measurement 10 and the template to 11, as
  // MeasurementsAndTemplates shows, and no single measurement has both.
  const std::vector<Case> cases = {
      {"none (a sample without templates is never listed)", {}, all},
      {"empty texts mean no filter", F("", "", "", "", ""), all},
      {"underscore is a wildcard", F("a_b", {}, {}, {}, {}), {"a_b", "axb"}},
      {"comment, case-insensitive", F({}, {}, {}, "ABC", {}), {"Alpha"}},
      {"from is inclusive", F({}, "2024-02-01 00:00:00", {}, {}, {}), {"Alpha", "a_b", "Beta", "Beta", "Gamma [1]", "back\\slash"}},
      {"ISO form of a date-time", F({}, "2024-02-01T00:00:00", {}, {}, {}), {"Alpha", "a_b", "Beta", "Beta", "Gamma [1]", "back\\slash"}},
      {"to is exclusive", F({}, {}, "2024-01-15 12:00:00", {}, {}), {"Alpha"}},
      {"template name", F({}, {}, {}, {}, "Line"), {"Alpha"}},
      {"all conditions on the same measurement", F({}, {}, {}, "ABC", "Grid C"), {}},
      {"brackets are plain text", F("[1]", {}, {}, {}, {}), {"Gamma [1]"}},
      {"a backslash is plain text", F("\\", {}, {}, {}, {}), {"back\\slash"}},
      {"a percent sign is a wildcard", F("a%b", {}, {}, {}, {}), {"a_b", "axb"}},
  };
  for (const auto& c : cases) {
    // A page size of 50 holds every match, so the rows and the total can be checked against the
    // same expected set.
    auto [rows, total] = sample_tree_samples_page(c.f, 0, 50);
    EXPECT_EQ(names(rows), c.expect) << c.what;
    EXPECT_EQ(total, static_cast<long long>(c.expect.size())) << c.what;
    // Ids must arrive as text in every dialect, because callers pass them back as strings to the
    // measurement query.
    for (const auto& r : rows) EXPECT_TRUE(std::holds_alternative<std::string>(r.get("sample_id"))) << c.what;
  }
}

TEST_P(Tree, PagesNeitherRepeatNorSkip) {
  std::vector<std::string> seen;
  // Seven samples at two a page fill pages 0 to 3 with 2, 2, 2 and 1 rows.
  for (int page = 0; page < 4; ++page) {
    auto [rows, total] = sample_tree_samples_page({}, page, 2);
    EXPECT_EQ(total, 7);
    EXPECT_LE(rows.size(), 2u);
    for (auto& id : column(rows, "sample_id")) seen.push_back(id);
  }
  // Sorting leaves only the question of whether each id came exactly once. A repeated id would
  // show up as a duplicate and a skipped one as a gap. Id 4 is not among the listed samples.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "5", "6", "7", "8"}));
  auto [beyond, total] = sample_tree_samples_page({}, 9, 2);  // past the last page
  EXPECT_TRUE(beyond.empty());
  EXPECT_EQ(total, 7);
}

TEST_P(Tree, MeasurementsAndTemplates) {
  auto ms = sample_tree_measurements_for_samples({"1", "2", "4"}, {});
  EXPECT_EQ(column(ms, "measurement_id"), (std::vector<std::string>{"10", "11", "20"}));
  EXPECT_EQ(ms[0].names(), (std::vector<std::string>{"measurement_id", "sample_id", "comment", "created_at"}));
  // A missing comment has to stay null and not turn into empty text.
  EXPECT_TRUE(db::is_null(ms[1].get("comment")));
  EXPECT_EQ(column(sample_tree_measurements_for_samples({"1", "2"}, TreeFilters{{}, {}, {}, "abc", {}}), "measurement_id"),
            (std::vector<std::string>{"10"}));
  EXPECT_EQ(column(sample_tree_measurements_for_samples({"1"}, TreeFilters{{}, {}, {}, {}, "Grid C"}), "measurement_id"),
            (std::vector<std::string>{"11"}));
  // The date limits apply to the measurements themselves: 10 drops out while 11, of the same
  // request, stays.
  EXPECT_EQ(column(sample_tree_measurements_for_samples({"1", "2"}, TreeFilters{{}, "2024-01-15 12:00:00", {}, {}, {}}),
                   "measurement_id"),
            (std::vector<std::string>{"11", "20"}));

  auto ts = sample_tree_templates_for_measurements({"10", "11"}, std::nullopt);
  EXPECT_EQ(column(ts, "template_id"), (std::vector<std::string>{"100", "101", "110"}));
  EXPECT_EQ(ts[0].names(), (std::vector<std::string>{"measurement_id", "template_id", "template_name"}));
  EXPECT_EQ(column(sample_tree_templates_for_measurements({"10", "11"}, "Grid"), "template_id"),
            (std::vector<std::string>{"100", "110"}));

  // Counting starts only now, so the queries above do not disturb the expected zero.
  count_statements();
  EXPECT_TRUE(sample_tree_measurements_for_samples({}, {}).empty());
  // Blank ids are dropped first, so a list of nothing but blanks counts as empty.
  EXPECT_TRUE(sample_tree_measurements_for_samples({" ", ""}, {}).empty());
  EXPECT_TRUE(sample_tree_templates_for_measurements({}, "x").empty());
  EXPECT_EQ(statements_.load(), 0);  // an empty list never touches the database
}

TEST_P(Tree, CacheHitsMissesAndCopies) {
  count_statements();
  auto first = sample_tree_samples_page({}, 0, 3);
  int after_first = statements_.load();
  EXPECT_EQ(after_first, 2);  // page + count
  auto again = sample_tree_samples_page({}, 0, 3);
  EXPECT_EQ(statements_.load(), after_first);
  EXPECT_EQ(again.first, first.first);
  // The caller's rows are changed and then cleared. The next call must still equal the first
  // result, which shows that the cache hands out copies.
  again.first[0].set("name", db::Value(std::string("changed by a caller")));
  again.first.clear();
  EXPECT_EQ(sample_tree_samples_page({}, 0, 3).first, first.first);
  auto second_page = sample_tree_samples_page({}, 1, 3);  // another page is another query; the total is reused
  EXPECT_EQ(statements_.load(), after_first + 1);
  EXPECT_EQ(second_page.second, 7);
  sample_tree_measurements_for_samples({"1"}, {});
  sample_tree_measurements_for_samples({"1"}, {});
  sample_tree_templates_for_measurements({"10"}, std::nullopt);
  sample_tree_templates_for_measurements({"10"}, std::nullopt);
  // Three more statements: one for the second page, one for the measurements and one for the
  // templates. The repeated calls add none.
  EXPECT_EQ(statements_.load(), after_first + 3);
  clear_metadata_cache();
  sample_tree_templates_for_measurements({"10"}, std::nullopt);
  EXPECT_EQ(statements_.load(), after_first + 4);
  {
    // A lifetime of 0 turns caching off, so two calls with two statements each raise the count
    // from 4 to 8.
    ScopedEnv off(METADATA_CACHE_TTL_ENV, "0");
    sample_tree_samples_page({}, 0, 3);
    sample_tree_samples_page({}, 0, 3);
    EXPECT_EQ(statements_.load(), after_first + 8);
  }
  {
    ScopedEnv short_ttl(METADATA_CACHE_TTL_ENV, "0.05");
    clear_metadata_cache();
    sample_tree_templates_for_measurements({"11"}, std::nullopt);
    // Sleeping 120 ms goes well past the 50 ms lifetime, so both calls reach the database and the
    // count rises from 8 to 10.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    sample_tree_templates_for_measurements({"11"}, std::nullopt);  // expired
    EXPECT_EQ(statements_.load(), after_first + 10);
  }
}

TEST_P(Tree, FailuresGiveEmptyTreesAndAreNotCached) {
  // A missing table is an operational error on SQLite (empty tree) and a statement error elsewhere.
  lab_->use("bare_");
  if (GetParam() == "sqlite") {
    EXPECT_EQ(sample_tree_samples_page({}, 0, 5).second, 0);
  } else {
    EXPECT_THROW(sample_tree_samples_page({}, 0, 5), db::DbError);
  }
  lab_->use("lab_");
  // The arguments match the failed call, so an empty result kept from it could appear here as 0
  // instead of 7.
  EXPECT_EQ(sample_tree_samples_page({}, 0, 5).second, 7);
}

TEST_P(Tree, SpectraOfAPoint) {
  auto rows = spectra_by_point("1000");
  // The expected order is not by id, so the query's own sorting is part of the check.
  EXPECT_EQ(column(rows, "spectrum_id"), (std::vector<std::string>{"5002", "5000", "5001"}));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].names(), SPECTRA_DETAIL_FIELDS);
  // Comparing with a Value built from a double also checks the type: the text 1.5 would not be
  // equal.
  EXPECT_EQ(rows[0].get("orvy_percent"), db::Value(1.5));
  EXPECT_EQ(column(spectra_sweep_by_point("1000"), "spectrum_id"), (std::vector<std::string>{"6000"}));
  EXPECT_TRUE(spectra_by_point("404").empty());
  auto arrays = db::fetch_one("SELECT wavelength_nm, spectra FROM Spectra WHERE spectrum_id = :id", {{"id", std::string("5001")}});
  ASSERT_TRUE(arrays);
  EXPECT_EQ(db::parse_number_array(arrays->get("wavelength_nm")), (std::vector<double>{500.5, 501}));
  EXPECT_EQ(db::parse_number_array(arrays->get("spectra")), (std::vector<double>{1.5, 2.5}));
}

TEST_P(Tree, InitCreatesIndexesAndIsRepeatable) {
  init_data_engine();
  // The second call meets the indexes made by the first and must accept them.
  init_data_engine();
  EXPECT_EQ(sample_tree_samples_page({}, 0, 5).second, 7);
}

// Every TEST_P above runs once per name listed here, and dialects without a server are skipped in
// SetUp.
INSTANTIATE_TEST_SUITE_P(LabDb, Tree, ::testing::Values("sqlite", "postgresql", "mysql", "odbc"), dialect_name);

TEST(TreeWithoutDatabase, UnreachableServerGivesEmptyResultsAndOneWarning) {
  StoreScope store;
  ScopedEnv url("DB_URL", "postgresql://u:pw@127.0.0.1:1/lab");
  // Dropping the engine makes the next query use the new DB_URL and not a connection pool from an
  // earlier test.
  db::reset_engine();
  clear_metadata_cache();
  LogCapture cap("zorovuder.core.data_engine.sample_tree");
  for (int i = 0; i < 3; ++i) {
    auto [rows, total] = sample_tree_samples_page({}, 0, 20);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(sample_tree_measurements_for_samples({"1"}, {}).empty());
  }
  // Three rounds of two failing queries make six failures, but only one warning may be logged.
  EXPECT_EQ(cap.count("Sample tree query failed"), 1u) << cap.text();
  // Failed queries must leave nothing behind, or the empty tree would outlast the outage.
  EXPECT_EQ(metadata_cache().size(), 0u);
  db::reset_engine();
}

TEST(TreeWithoutDatabase, NotConfiguredGivesEmptyTree) {
  StoreScope store;
  ScopedEnv url("DB_URL", std::nullopt);
  db::reset_engine();
  auto [rows, total] = sample_tree_samples_page({}, 0, 20);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(total, 0);
  init_data_engine();  // nothing to do, nothing fails
}

TEST(MetadataCacheTtl, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    // Unset, blank and unreadable values, nan included, fall back to 5 seconds. Negative values
    // become 0 and large ones are cut to 300, while spaces around a number are ignored.
    double expect;
  } cases[] = {{std::nullopt, 5.0}, {"", 5.0}, {"  ", 5.0}, {"abc", 5.0}, {"0", 0.0}, {"-3", 0.0},
               {"1000", 300.0}, {" 2.5 ", 2.5}, {"nan", 5.0}};
  for (const auto& c : cases) {
    ScopedEnv e(METADATA_CACHE_TTL_ENV, c.env);
    EXPECT_DOUBLE_EQ(metadata_cache_ttl_seconds(), c.expect) << c.env.value_or("<unset>");
  }
}

TEST(MetadataCacheCapacity, OldestInsertionGoesFirst) {
  ScopedEnv e(METADATA_CACHE_TTL_ENV, "60");
  MetadataCache cache;
  // Of 130 insertions only k0 and k1 are pushed out, which puts the limit at 128 entries.
  for (int i = 0; i < 130; ++i) cache.put("k" + std::to_string(i), Rows{});
  EXPECT_EQ(cache.size(), METADATA_CACHE_MAX_ENTRIES);
  EXPECT_FALSE(cache.get("k0").has_value());
  EXPECT_FALSE(cache.get("k1").has_value());
  EXPECT_TRUE(cache.get("k2").has_value());
  cache.put("k2", Rows{Row{}});  // a rewritten key keeps its (oldest) place
  EXPECT_EQ(cache.size(), METADATA_CACHE_MAX_ENTRIES);
  // The cache is full, so one more key evicts k2. Neither reading nor rewriting k2 moved it back
  // in the queue.
  cache.put("new", Rows{});
  EXPECT_FALSE(cache.get("k2").has_value());
  EXPECT_TRUE(cache.get("k3").has_value());
  EXPECT_TRUE(cache.get("new").has_value());
}
