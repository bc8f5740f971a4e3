// The points card's lab queries on real SQLite, PostgreSQL and MariaDB databases (the demo lab plus a
// 5 000-point template): rows, totals and limits, spectra counts without point IN lists, totals of many
// points with no statement above 1 000 bound values (SQL Server takes about 2 100), template names, and
// select-all over the whole template through update_stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "big_template.hpp"
#include "memory_store.hpp"
#include "support/test_servers.hpp"
#include "tools/demo_lab/generator.hpp"
#include "tools/demo_lab/writer.hpp"
#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/text_util.hpp"
#include "zorovuder/ui/dashboard/points/points_data.hpp"
#include "zorovuder/ui/dashboard/points/selection_updates.hpp"

namespace db = zorovuder::services::db_service;
namespace dl = tools::demo_lab;
using namespace zorovuder::ui::dashboard;
using namespace zorovuder::ui::dashboard::points;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

namespace {

// Several checks spell this number out, as index 4999, as "5,000" in the status text and as "Big
// map 5000", so they have to change with it.
constexpr int BIG_POINTS = 5000;

// Owns one test database together with the statement that removes it. The destructor body runs
// before the members are destroyed, so the URLs and the temporary directory still exist while the
// drop is sent.
struct Lab {
    std::string url, admin_url, drop;
    std::unique_ptr<TempDir> dir;
    points_test::BigTemplate big;
    ~Lab() {
        // SQLite leaves the statement empty, since its database is a file inside the temporary
        // directory.
        if (drop.empty()) return;
        try {
            // A failed drop is reported and swallowed, because an exception leaving a destructor
            // would end the program.
            db::open_session(admin_url).execute(drop);
        } catch (const std::exception& e) {
            std::cerr << "points lab cleanup: " << e.what() << "\n";
        }
    }
};

// Builds the lab for a dialect on first use and shares it among the tests until the program exits,
// so tests must not change its rows. A missing server gives a null pointer that is not remembered,
// so the next test asks again.
Lab* lab_for(const std::string& dialect) {
    static std::map<std::string, std::unique_ptr<Lab>> labs;
    if (auto it = labs.find(dialect); it != labs.end()) return it->second.get();
    auto lab = std::make_unique<Lab>();
    lab->dir = std::make_unique<TempDir>("points-data");
    dl::Target target;
    if (dialect == "sqlite") {
        const auto file = lab->dir->path() / "lab.db";
        target = dl::target_for_sqlite_file(file);
        lab->url = "sqlite:///" + file.string();
    } else if (dialect == "postgresql") {
        auto pg = halvex::testing::require_pg();
        if (!pg) return nullptr;
        const std::string schema = halvex::testing::unique_name("points");
        lab->admin_url = pg->url;
        db::open_session(pg->url).execute("CREATE SCHEMA " + schema);
        // Set once the schema has been created. From here on, an exception during filling destroys
        // the lab and with it the half-built schema.
        lab->drop = "DROP SCHEMA IF EXISTS " + schema + " CASCADE";
        target = dl::target_from_url(pg->url);
        // The schema must be selected in two places: the writer uses this connection string, and
        // the later sessions use the URL. Otherwise unqualified table names would resolve in
        // different schemas.
        target.connect += " options='-csearch_path=" + schema + "'";
        lab->url = pg->url + "?options=" + db::text::form_encode("-csearch_path=" + schema);
    } else {
        auto my = halvex::testing::require_mysql();
        if (!my) return nullptr;
        const std::string name = halvex::testing::unique_name("points");
        lab->admin_url = my->url;
        db::open_session(my->url).execute("CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
        lab->drop = "DROP DATABASE IF EXISTS " + name;
        // User and password are encoded because a character such as '@' or ':' would otherwise
        // change where the URL splits.
        lab->url = "mysql://" + db::text::percent_encode(my->user) + ":" + db::text::form_encode(my->password) + "@" +
                   my->host + ":" + std::to_string(my->port) + "/" + name;
        target = dl::target_from_url(lab->url);
    }
    dl::GeneratorOptions gen;
    gen.size = dl::DemoSize::small;
    // A fixed seed asks for the same demo lab on each dialect.
    gen.seed = 3;
    gen.image_dir = lab->dir->path() / "images";
    dl::LabDbWriter writer(target, dl::WriterOptions{});
    writer.open();
    dl::generate_lab(gen, writer);
    writer.commit();
    // Has to follow the commit, because it opens its own session and looks for a measurement that
    // uncommitted rows would not show.
    lab->big = points_test::add_big_template(lab->url, 7000000, BIG_POINTS);
    Lab* out = lab.get();
    // The lab enters the map last, so one that failed midway is never handed to another test. The
    // raw pointer taken before the move stays valid, as the object itself does not move.
    labs[dialect] = std::move(lab);
    return out;
}

}  // namespace

class PointsData : public ::testing::TestWithParam<std::string> {
protected:
    // Points the database layer at the lab and then resets the engine, so that no engine from an
    // earlier test carries on with another URL. The statement observer records the largest number
    // of bound values and the number of statements, which the tests read as limits.
    void SetUp() override {
        lab_ = lab_for(GetParam());
        if (!lab_) GTEST_SKIP() << GetParam() << " server missing";
        url_ = std::make_unique<ScopedEnv>("DB_URL", lab_->url);
        store_ = std::make_shared<MemoryStore>();
        db::set_external_db_store(store_);
        db::reset_engine();
        db::set_statement_observer([this](const std::string&, const std::vector<db::Value>& values) {
            max_values_ = std::max(max_values_, values.size());
            ++statements_;
        });
    }
    // Runs after a skipped set-up as well, so it cannot rely on a lab being there. The observer
    // goes first because it holds a pointer to this fixture.
    void TearDown() override {
        db::set_statement_observer(nullptr);
        db::reset_engine();
        db::set_external_db_store(nullptr);
    }
    Lab* lab_ = nullptr;
    std::unique_ptr<ScopedEnv> url_;
    std::shared_ptr<MemoryStore> store_;
    std::size_t max_values_ = 0, statements_ = 0;
};

TEST_P(PointsData, RowsTotalsAndLimit) {
    const auto& big = lab_->big;
    PointRowsLoad all = load_point_rows(big.template_id, 5000);
    EXPECT_EQ(all.total, BIG_POINTS);
    ASSERT_EQ(all.rows.size(), std::size_t(BIG_POINTS));
    EXPECT_EQ(text_of(all.rows[0]["point_id"]), big.point_ids[0]);
    EXPECT_EQ(text_of(all.rows[4999]["point_id"]), big.point_ids[4999]);
    EXPECT_EQ(all.rows[0]["measurement_settings"].is_null() || all.rows[0]["measurement_settings"].is_string(), true);

    PointRowsLoad cut = load_point_rows(big.template_id, 1200);
    // The total still counts the whole template; the limit shortens the rows alone.
    EXPECT_EQ(cut.total, BIG_POINTS);
    ASSERT_EQ(cut.rows.size(), 1200u);
    EXPECT_EQ(text_of(cut.rows[1199]["measurement_no"]), "1200") << "the first ones by measurement number";
    EXPECT_EQ(points_row_status(std::int64_t(cut.rows.size()), cut.total, 1200), "Rows: 1,200 of 5,000 (limited to 1,200)");

    decorate_point_rows(cut.rows, Json::object(), Json::object(), nullptr);
    EXPECT_EQ(cut.rows[0]["created_date"], "05.03.2024");
    // The first point has k = 1, one second after eight.
    EXPECT_EQ(cut.rows[0]["created_time"], "08:00:01");
}

TEST_P(PointsData, SpectraCountsWithoutPointLists) {
    const auto& big = lab_->big;
    auto counts = template_spectra_counts(big.template_id);
    EXPECT_LE(max_values_, 3u) << "counted over the template, not over an IN list";
    // These points cover different mixes: k = 1 has one single and two sweep spectra, k = 2 two
    // and none, k = 3 none and two, and k = 5000 two and none.
    for (const auto& pid : {big.point_ids[0], big.point_ids[1], big.point_ids[2], big.point_ids[4999]}) {
        const auto want = big.totals.at(pid);
        EXPECT_EQ(counts[pid].single, want.first) << pid;
        EXPECT_EQ(counts[pid].sweep, want.second) << pid;
    }
    // Every point of the template, with zeros where a kind has no rows.
    EXPECT_EQ(counts.size(), std::size_t(BIG_POINTS));
}

TEST_P(PointsData, TotalsOfManyPointsStayUnderTheParameterLimit) {
    const auto& big = lab_->big;
    // The sizes sit on both sides of the limit of 1000. The unknown id makes each request one
    // longer, so the round of 1000 already asks for 1001.
    for (std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(1000), std::size_t(1001), std::size_t(5000)}) {
        // Cleared in each round so that one large statement cannot blur the result of the next
        // size.
        max_values_ = 0;
        std::vector<std::string> ids(big.point_ids.begin(), big.point_ids.begin() + n);
        ids.push_back("999999999999");  // a point that does not exist
        auto totals = fetch_point_totals(big.template_id, ids);
        EXPECT_LE(max_values_, 1000u) << n << " ids";
        EXPECT_EQ(totals.size(), n) << "unknown points are absent";
        const auto& last = ids[n - 1];
        EXPECT_EQ(totals[last].single, big.totals.at(last).first) << n;
        EXPECT_EQ(totals[last].sweep, big.totals.at(last).second) << n;
    }
}

TEST_P(PointsData, TemplateNamesNeverFail) {
    const auto meta = get_template_meta(lab_->big.template_id);
    EXPECT_EQ(meta.template_name, "Big map 5000");
    EXPECT_FALSE(meta.sample_name.empty());
    // For an unknown template the id stands in for the template name, and the sample name is
    // empty.
    const auto none = get_template_meta("424242424");
    EXPECT_EQ(none.sample_name, "");
    EXPECT_EQ(none.template_name, "424242424");
}

TEST_P(PointsData, SelectAllOverTheWholeTemplate) {
    const auto& big = lab_->big;
    PointRowsLoad load = load_point_rows(big.template_id, 5000);
    // Passing no counts marks them as not loaded, so the update has to obtain the totals through
    // the callback below.
    decorate_point_rows(load.rows, Json::object(), Json::object(), nullptr);  // counts not loaded
    UpdateStoresInput in;
    in.template_id = big.template_id;
    in.trigger = {TriggerKind::points_toggle, big.template_id, nullptr};
    in.points_grid_tpls = {big.template_id};
    in.points_grid_rows = {load.rows};
    in.single_store = Json::object();
    in.sweep_store = Json::object();
    in.debounce = Json{{"ts", 0}, {"key", ""}, {"template_id", big.template_id}};
    // Reset after the rows are loaded, so the limits below apply to the selection update alone.
    max_values_ = 0;
    statements_ = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = update_stores(in, [](const std::string& tpl, const std::vector<std::string>& ids) {
        return fetch_point_totals(tpl, ids);
    });
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "[ " << GetParam() << " ] select all over " << BIG_POINTS << " points: " << ms << " ms, "
              << statements_ << " statement(s)\n";
    EXPECT_LE(max_values_, 1000u);
    // Splitting 5000 ids into groups of 1000 would take five statements, so this rules out plain
    // batching.
    EXPECT_LE(statements_, 3u);
    ASSERT_TRUE(r.single_store && r.transactions[0]);
    EXPECT_EQ(r.single_store->size(), std::size_t(BIG_POINTS));
    const Json& updates = (*r.transactions[0])["update"];
    ASSERT_EQ(updates.size(), std::size_t(BIG_POINTS));
    // Points with k divisible by 6 have no spectra: their all-entries select nothing, the box stays unchecked.
    for (const auto& u : updates) {
        // For k = 5 the total is 2 + 2 = 4 and the box is checked; for k = 6 it is 0.
        const auto want = big.totals.at(u["point_id"].get<std::string>());
        EXPECT_EQ(u["total_count"], want.first + want.second);
        EXPECT_EQ(u["sel_state"], want.first + want.second > 0 ? "checked" : "unchecked");
    }
}

// The parameter becomes part of the test name, which may hold letters, digits and underscores.
// "mysql" takes the last branch of lab_for.
INSTANTIATE_TEST_SUITE_P(Dialects, PointsData, ::testing::Values("sqlite", "postgresql", "mysql"),
                         [](const auto& info) { return info.param; });
