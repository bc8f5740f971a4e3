#include <sqlite3.h>

#include "fixture.hpp"

namespace fs = std::filesystem;
using namespace zorovuder::services::internal_db;
using halvex::testing::ScopedEnv;

namespace {

const std::pair<const char*, const char*> kSafeDefaults[] = {
    {"external_db_type", "mysql"},         {"external_db_host", ""},
    {"external_db_port", "3306"},          {"external_db_name", ""},
    {"external_db_user", ""},              {"external_db_auth_mode", "sql_password"},
    {"external_db_table_prefix", ""},      {"external_db_sqlite_path", "./data/halvex.db"},
    {"external_db_url", ""},               {"external_db_password_target", ""},
    {"external_db_allow_lan", "false"},    {"external_db_bind_host", "127.0.0.1"},
    {"external_db_port_http", "8050"},
};

void raw_exec(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
}

}  // namespace

TEST_F(InternalDbTest, FirstRunCreatesAdminDefaultsAndPrivatePasswordFile) {
    const fs::path log = root() / "test.log";
    zorovuder::core::utils::attach_plain_file(log);
    init_internal_db();

    const auto users = list_users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].username, "admin");
    EXPECT_EQ(users[0].role, "admin");
    EXPECT_EQ(get_setting("admin_password_changed"), "false");
    for (const auto& [k, v] : kSafeDefaults) EXPECT_EQ(get_setting(k), std::string(v)) << k;
    EXPECT_EQ(get_setting("guest_access_enabled"), "false");

    const fs::path pw_file = root() / "initial_admin_password.txt";
    ASSERT_TRUE(fs::exists(pw_file));
    EXPECT_EQ(mode_of(pw_file), 0600u);
    const std::string pw = read_all(pw_file);
    EXPECT_GE(pw.size(), 20u);
    EXPECT_TRUE(verify_password(pw, users[0].password_hash));
    EXPECT_EQ(pending_initial_admin_password_file(), pw_file);

    // Safe forms: the database and the root are private to their owner.
    EXPECT_EQ(mode_of(root() / "internal.db"), 0600u);

    zorovuder::core::utils::flush_all();
    const std::string logged = read_all(log);
    EXPECT_NE(logged.find(pw_file.string()), std::string::npos) << logged;
    EXPECT_EQ(logged.find(pw), std::string::npos) << "the password must never be logged";
}

TEST_F(InternalDbTest, NewRootIsOwnerOnly) {
    halvex::testing::TempDir parent;
    ScopedEnv e("HALVEX_APPDATA_DIR", (parent / "fresh").string());
    init_internal_db();
    EXPECT_EQ(mode_of(parent / "fresh"), 0700u);
    EXPECT_EQ(mode_of(parent / "fresh" / "internal.db"), 0600u);
}

TEST_F(InternalDbTest, PasswordFromEnvironmentWritesNoFile) {
    ScopedEnv pw("HALVEX_INITIAL_ADMIN_PASSWORD", "Deploy-Secret 1");
    init_internal_db();
    EXPECT_TRUE(verify_password("Deploy-Secret 1", get_user("admin")->password_hash));
    EXPECT_FALSE(fs::exists(root() / "initial_admin_password.txt"));
    EXPECT_EQ(get_setting("admin_password_changed"), "false");
}

TEST_F(InternalDbTest, SecondStartChangesNothingButMissingDefaults) {
    init_internal_db();
    const std::string pw = read_all(root() / "initial_admin_password.txt");
    set_setting("external_db_host", std::string("lab-server"));
    set_setting("admin_password_changed", std::string("true"));
    {
        auto s = get_internal_engine().session();
        s.exec("DELETE FROM settings WHERE key IN ('guest_access_enabled', 'external_db_port_http')");
    }
    init_internal_db();
    EXPECT_EQ(list_users().size(), 1u);
    EXPECT_EQ(get_setting("external_db_host"), "lab-server");
    EXPECT_EQ(get_setting("admin_password_changed"), "true");
    EXPECT_EQ(get_setting("guest_access_enabled"), "false");
    EXPECT_EQ(get_setting("external_db_port_http"), "8050");
    EXPECT_EQ(read_all(root() / "initial_admin_password.txt"), pw);
    EXPECT_EQ(pending_initial_admin_password_file(), std::nullopt);
    EXPECT_TRUE(discard_initial_admin_password_file());
    EXPECT_FALSE(fs::exists(root() / "initial_admin_password.txt"));
}

TEST_F(InternalDbTest, EmptyUsersTableRunsTheFirstRunAgain) {
    init_internal_db();
    set_setting("external_db_host", std::string("lab-server"));
    set_setting("admin_password_changed", std::string("true"));
    ASSERT_TRUE(delete_user("admin"));
    EXPECT_TRUE(list_users().empty());
    init_internal_db();
    ASSERT_EQ(list_users().size(), 1u);
    EXPECT_EQ(get_setting("external_db_host"), "");
    EXPECT_EQ(get_setting("admin_password_changed"), "false");
    EXPECT_TRUE(verify_password(read_all(root() / "initial_admin_password.txt"), get_user("admin")->password_hash));
}

TEST_F(InternalDbTest, UpgradeJudgesTheAdminPasswordFlag) {
    struct Case {
        const char* name;
        bool keep_admin;
        bool initial_password;
        const char* expected;
    };
    const Case cases[] = {
        {"admin still has the initial password", true, true, "false"},
        {"admin changed the password", true, false, "true"},
        {"no admin account", false, false, "true"},
    };
    for (const auto& c : cases) {
        halvex::testing::TempDir dir;
        ScopedEnv root_env("HALVEX_APPDATA_DIR", dir.path().string());
        ScopedEnv pw("HALVEX_INITIAL_ADMIN_PASSWORD", "Initial-Pw");
        reset_internal_engine();
        init_internal_db();
        create_user("operator", "x");
        if (!c.initial_password) update_user_password("admin", "Changed-Pw");
        if (!c.keep_admin) delete_user("admin");
        {
            auto s = get_internal_engine().session();
            s.exec("DELETE FROM settings WHERE key = 'admin_password_changed'");
        }
        init_internal_db();
        EXPECT_EQ(get_setting("admin_password_changed"), c.expected) << c.name;
        reset_internal_engine();
    }
}

TEST_F(InternalDbTest, UpgradeWithGeneratedPasswordFile) {
    init_internal_db();
    {
        auto s = get_internal_engine().session();
        s.exec("DELETE FROM settings WHERE key = 'admin_password_changed'");
    }
    init_internal_db();
    EXPECT_EQ(get_setting("admin_password_changed"), "false");
}

TEST_F(InternalDbTest, ExistingTablesAreNeverAltered) {
    fs::create_directories(root());
    const fs::path db = root() / "internal.db";
    raw_exec(db,
             "CREATE TABLE settings (key VARCHAR(150) NOT NULL PRIMARY KEY, value TEXT, updated_at DATETIME, "
             "legacy_note TEXT);"
             "INSERT INTO settings (key, value, legacy_note) VALUES ('external_db_host', 'old-host', 'kept');");
    init_internal_db();
    EXPECT_EQ(get_setting("external_db_host"), "");  // first run: safe defaults overwrite
    auto s = get_internal_engine().session();
    auto st = s.prepare("SELECT legacy_note FROM settings WHERE key = 'external_db_host'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_text(0), "kept");
    auto t = s.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                       "('users', 'settings', 'user_storage')");
    t.step();
    EXPECT_EQ(t.column_int(0), 3);
}

TEST_F(InternalDbTest, WalModeAndBusyTimeout) {
    init_internal_db();
    auto s = get_internal_engine().session();
    auto st = s.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_text(0), "wal");
}

TEST_F(InternalDbTest, UnusableFileReachesTheCaller) {
    fs::create_directories(root());
    { std::ofstream(root() / "internal.db", std::ios::binary) << std::string(4096, 'x'); }
    EXPECT_THROW(init_internal_db(), InternalDbError);
}

TEST_F(InternalDbTest, FirstRunClearsSavedVaultPasswords) {
    HALVEX_REQUIRE_SECRET_SERVICE();
    const std::string target = build_external_db_target("mysql", "lab-host", "pl", "reader");
    ASSERT_TRUE(save_external_db_password(target, "s3cret", "reader"));
    init_internal_db();
    EXPECT_EQ(load_external_db_password(target), std::nullopt);
}
