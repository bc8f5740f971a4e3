/*
 * Base class that builds the application anew for each test and takes it down afterwards. The
 * internal and lab database engines are process-wide, so both are reset before and after a test to
 * keep its data from the next one. SetUp() prepares the environment and the lab file before
 * load_app(); requests then go straight to app_->handle(). Derived classes add rows through
 * fill_lab() and sign in with cookie_for().
 */
#pragma once
// A loaded application on a fresh runtime folder and a small SQLite lab database, with helpers to make
// signed-in requests in process (the real request pipeline, no socket).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "support/test_servers.hpp"
#include "webui/app.hpp"
#include "webui/http.hpp"
#include "webui/session.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"
#include "zorovuder/ui/app/app.hpp"
#include "zorovuder/ui/auth_access/auth_access.hpp"

namespace shell_test {

// Serves both as the application's key and to encode cookies in cookie_for(); the two must agree
// or the application would not accept the cookies.
inline constexpr const char* SECRET = "test-secret-0123456789abcdef0123456789";

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zorovuder::services::internal_db::reset_internal_engine();
        tmp_ = std::make_unique<halvex::testing::TempDir>("halvex-shell");
        env_.push_back(std::make_unique<halvex::testing::ScopedEnv>("HALVEX_APPDATA_DIR",
                                                                    (tmp_->path() / "rt").string()));
        env_.push_back(
            std::make_unique<halvex::testing::ScopedEnv>("HALVEX_INITIAL_ADMIN_PASSWORD", "first-pw"));
        env_.push_back(std::make_unique<halvex::testing::ScopedEnv>("HALVEX_SECRET_KEY", SECRET));
        lab_ = tmp_->path() / "lab.db";
        env_.push_back(std::make_unique<halvex::testing::ScopedEnv>("DB_URL", "sqlite:///" + lab_.string()));
        create_lab();
        zorovuder::services::db_service::reset_engine();
        app_ = zorovuder::ui::app::load_app();
    }
    void TearDown() override {
        // The application is released first, before the engines it works with are reset. The log
        // sinks are detached while the temporary folder still exists, since tmp_ lives until the
        // fixture object is destroyed.
        app_.reset();
        zorovuder::services::db_service::reset_engine();
        zorovuder::services::internal_db::reset_internal_engine();
        zorovuder::core::utils::detach_all_file_sinks();
    }

    // Called by create_lab() once the tables exist; the handle stays owned by create_lab(), which
    // closes it.
    virtual void fill_lab(sqlite3*) {}

    void create_lab() {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(lab_.c_str(), &db), SQLITE_OK);
        exec(db,
             "CREATE TABLE Measurement_Points (point_id TEXT PRIMARY KEY, template_id TEXT, measurement_no "
             "INTEGER, "
             "x_coord REAL, y_coord REAL, comment TEXT, bandgap_jsc_eqe TEXT, laser_single TEXT, laser_sweep "
             "TEXT, "
             "measurement_settings TEXT, results_plqy REAL, results_peak REAL, results_qfls REAL, "
             "results_nid REAL, "
             "results_pff REAL, created_at DATETIME);"
             "CREATE TABLE Pl_Images (image_id TEXT PRIMARY KEY, measurement_id TEXT, image BLOB, image_path "
             "TEXT, "
             "px_per_mm REAL, origin_x_mm REAL, origin_y_mm REAL);");
        fill_lab(db);
        sqlite3_close(db);
    }

    // ASSERT_EQ returns from this function alone, so after a failed statement the failure is
    // recorded and the caller goes on.
    static void exec(sqlite3* db, const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
    }

    // A cookie for a signed-in account.
    std::string cookie_for(const std::string& username) {
        // The account must exist already. No login request is made: the session is written
        // directly, with the user's current password hash.
        auto u = zorovuder::services::internal_db::get_user(username);
        EXPECT_TRUE(u.has_value());
        webui::Session s;
        zorovuder::ui::auth_access::write_sign_in(s, u->username, u->role, u->password_hash, false);
        return "session=" + webui::SessionCodec(SECRET).encode(s.data());
    }

    webui::Response get(const std::string& path, const std::string& cookie = "") {
        webui::Request r = webui::Request::get(path);
        if (!cookie.empty()) r.headers.emplace("Cookie", cookie);
        return app_->handle(std::move(r));
    }
    webui::Response post(const std::string& path, const std::string& body, const std::string& cookie = "") {
        webui::Request r = webui::Request::post_json(path, body);
        if (!cookie.empty()) r.headers.emplace("Cookie", cookie);
        return app_->handle(std::move(r));
    }

    // Members are destroyed in reverse order, so env_ goes before the folder its variables point
    // into.
    std::unique_ptr<halvex::testing::TempDir> tmp_;
    std::vector<std::unique_ptr<halvex::testing::ScopedEnv>> env_;
    std::filesystem::path lab_;
    std::shared_ptr<webui::App> app_;
};

}  // namespace shell_test
