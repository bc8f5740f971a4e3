/*
 * Exercises the internal SQLite store: settings, users, per-user storage, transactions, path
 * parsing and the shared engine. Apart from the path test, each test calls init_internal_db()
 * first, because the free functions take no handle and work on the engine it sets up. Overloads
 * that take a session run on the caller's session instead, which is how the transaction test puts
 * a write under its control. An admin account exists right after initialisation, and the user list
 * and in-memory tests count on it.
 */
#include <chrono>
#include <thread>

#include "fixture.hpp"

using namespace zorovuder::services::internal_db;

TEST_F(InternalDbTest, SettingsUpsertKeepsOneRowAndRefreshesTime) {
    init_internal_db();
    EXPECT_EQ(get_setting("no_such_key"), std::nullopt);
    set_setting("k", std::string("one"));
    auto s = get_internal_engine().session();
    // MAX over a single row returns that row's value, so one query gives both the row count and
    // the contents. An aggregate query yields a row even for an empty table, so one step() is
    // enough.
    auto read = [&] {
        auto st = s.prepare("SELECT COUNT(*), MAX(value), MAX(updated_at) FROM settings WHERE key = 'k'");
        st.step();
        return std::make_tuple(st.column_int(0), st.column_text(1), st.column_text(2));
    };
    const auto [n1, v1, t1] = read();
    // Without a pause both writes could carry the same timestamp, and the strict t1 < t2 check
    // would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    set_setting("k", std::string("two"));
    const auto [n2, v2, t2] = read();
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(v2, "two");
    EXPECT_LT(t1, t2);
    EXPECT_EQ(t2.size(), 26u);  // YYYY-MM-DD HH:MM:SS.ffffff
    // A stored null reads back like a missing key, while an empty string stays a value of its own.
    set_setting("k", std::nullopt);
    EXPECT_EQ(get_setting("k"), std::nullopt);
    set_setting("k", std::string(""));
    EXPECT_EQ(get_setting("k"), std::string(""));
}

TEST_F(InternalDbTest, BooleanSettings) {
    init_internal_db();
    EXPECT_FALSE(get_setting_bool("guest_access_enabled"));
    for (const char* on : {"1", "on", "YES", " true "}) {
        set_setting("guest_access_enabled", std::string(on));
        EXPECT_TRUE(get_setting_bool("guest_access_enabled")) << on;
    }
    set_setting_bool("guest_access_enabled", false);
    EXPECT_EQ(get_setting("guest_access_enabled"), "false");
    EXPECT_TRUE(get_setting_bool("missing", true));
}

TEST_F(InternalDbTest, UsersLifecycle) {
    init_internal_db();
    const User bob = create_user("bob", "pw-bob");
    EXPECT_GT(bob.id, 0);
    EXPECT_EQ(bob.role, "user");
    EXPECT_TRUE(bob.is_active);
    EXPECT_EQ(bob.created_at.size(), 26u);
    EXPECT_TRUE(verify_password("pw-bob", bob.password_hash));
    create_user("Admin", "x", "admin");

    try {
        create_user("bob", "other");
        FAIL() << "duplicate accepted";
    } catch (const UserExistsError& e) {
        EXPECT_STREQ(e.what(), "User already exists");
    }
    EXPECT_FALSE(get_user("Bob"));  // exact, case-sensitive

    std::vector<std::string> names;
    for (const auto& u : list_users()) names.push_back(u.username);
    // Byte order puts 'A' (0x41) before 'a' (0x61), so Admin and admin are two accounts; the
    // second comes from initialisation.
    EXPECT_EQ(names, (std::vector<std::string>{"Admin", "admin", "bob"}));

    EXPECT_TRUE(update_user_password("bob", "new-pw"));
    EXPECT_TRUE(verify_password("new-pw", get_user("bob")->password_hash));
    EXPECT_FALSE(update_user_password("nobody", "x"));

    set_user_storage("bob", "reports_index_v1", std::string("[]"));
    EXPECT_TRUE(delete_user("bob"));
    EXPECT_FALSE(delete_user("bob"));
    EXPECT_FALSE(get_user("bob"));
    EXPECT_EQ(get_user_storage("bob", "reports_index_v1"), "[]");  // storage rows stay
}

TEST_F(InternalDbTest, UserStorage) {
    init_internal_db();
    EXPECT_EQ(get_user_storage("ann", "k"), std::nullopt);
    set_user_storage("ann", "report_v1:a", std::string("{\"a\":1}"));
    set_user_storage("ann", "report_v1:a", std::string("{\"a\":2}"));
    set_user_storage("ann", "report_v1:b", std::nullopt);
    // Holds the LIKE wildcards % and _ and lacks the colon, so the prefix listing below must leave
    // it out.
    set_user_storage("ann", "report_v1%_", std::string("x"));
    set_user_storage("bea", "report_v1:a", std::string("bea's"));
    EXPECT_EQ(get_user_storage("ann", "report_v1:a"), "{\"a\":2}");
    EXPECT_EQ(get_user_storage("ann", "report_v1:b"), std::nullopt);
    EXPECT_EQ(get_user_storage("bea", "report_v1:a"), "bea's");
    EXPECT_EQ(list_user_storage_keys("ann", "report_v1:"),
              (std::vector<std::string>{"report_v1:a", "report_v1:b"}));
    // Counts a once although it was written twice, b despite its null value, and the wildcard key;
    // bea's row stays out.
    EXPECT_EQ(list_user_storage_keys("ann").size(), 3u);
    EXPECT_TRUE(delete_user_storage("ann", "report_v1:a"));
    EXPECT_FALSE(delete_user_storage("ann", "report_v1:a"));
    EXPECT_EQ(get_user_storage("bea", "report_v1:a"), "bea's");
}

TEST_F(InternalDbTest, TransactionRollsBackUnlessCommitted) {
    init_internal_db();
    {
        auto s = get_internal_engine().session();
        // tx is declared after s, so it is destroyed first, while its session still exists.
        Transaction tx(s);
        set_user_storage(s, "ann", "k", std::string("v"));
    }
    EXPECT_EQ(get_user_storage("ann", "k"), std::nullopt);
    {
        auto s = get_internal_engine().session();
        Transaction tx(s);
        set_user_storage(s, "ann", "k", std::string("v"));
        tx.commit();
    }
    EXPECT_EQ(get_user_storage("ann", "k"), "v");
}

TEST_F(InternalDbTest, DbPathForms) {
    const auto cwd = std::filesystem::current_path();
    struct Case {
        std::string arg, expected;
    };
    const Case cases[] = {
        {"", (root() / "internal.db").string()},
        {(root() / "x.db").string(), (root() / "x.db").string()},
        {"rel/x.db", (cwd / "rel/x.db").string()},
        {"sqlite:///rel/x.db", (cwd / "rel/x.db").string()},
        {"sqlite:////abs/x.db", "/abs/x.db"},
        {"sqlite:////abs/x.db?timeout=5", "/abs/x.db"},
        {"sqlite://", ""},
        {"sqlite:///:memory:", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_internal_db_file(c.arg), c.expected) << c.arg;
}

TEST_F(InternalDbTest, FirstHandleWinsWhateverPathLaterCallsPass) {
    InternalDb& a = init_internal_db((root() / "first.db").string());
    InternalDb& b = get_internal_engine((root() / "second.db").string());
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.file(), (root() / "first.db").string());
    EXPECT_FALSE(std::filesystem::exists(root() / "second.db"));
}

TEST_F(InternalDbTest, InMemoryDatabaseIsSharedByItsSessions) {
    init_internal_db("sqlite://");
    set_setting("k", std::string("v"));
    auto s1 = get_internal_engine().session();
    // SQLite gives each plain :memory: connection a database of its own, so two sessions open at
    // once show that the engine shares one.
    auto s2 = get_internal_engine().session();
    EXPECT_EQ(get_setting(s2, "k"), "v");
    EXPECT_EQ(get_user("admin")->role, "admin");
}
