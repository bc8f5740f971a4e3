#include <cstdlib>

#include "fixture.hpp"

using namespace zorovuder::services::internal_db;
using halvex::testing::ScopedEnv;

TEST(VaultTarget, BuildsNormalisedEncodedTargets) {
    struct Case {
        const char *kind, *host, *db, *user, *expected;
    };
    const Case cases[] = {
        {"MSSQL", "Lab-Srv\\SQLEXPRESS", "PL Data", "reader",
         "ZorovuDer:ExternalDB:mssql:lab-srv%5Csqlexpress:PL%20Data:reader"},
        {"mssql", "LAB-PC\\SQLEXPRESS", "PL", "u", "ZorovuDer:ExternalDB:mssql:lab-pc%5Csqlexpress:PL:u"},
        {"mssql", "lab-pc\\sqlexpress", "pl", "u", "ZorovuDer:ExternalDB:mssql:lab-pc%5Csqlexpress:pl:u"},
        {" postgresql ", " db.lab.example ", " pl ", " Ann ", "ZorovuDer:ExternalDB:postgresql:db.lab.example:pl:Ann"},
        {"mysql", "h", "d", "dom:ann", "ZorovuDer:ExternalDB:mysql:h:d:dom%3Aann"},
        {"sqlite", "", "", "", "ZorovuDer:ExternalDB:sqlite:::"},
        {"mysql", "h", "d/ä~_.-", "a b", "ZorovuDer:ExternalDB:mysql:h:d%2F%C3%A4~_.-:a%20b"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_external_db_target(c.kind, c.host, c.db, c.user), c.expected);
    // Every target splits back into exactly prefix + four parts.
    const std::string t = build_external_db_target("mysql", "h:1", "d:b", "u:s:er");
    EXPECT_EQ(std::count(t.begin(), t.end(), ':'), 2 + 3);
}

TEST_F(InternalDbTest, VaultRoundTrip) {
    HALVEX_REQUIRE_SECRET_SERVICE();
    EXPECT_TRUE(vault_available());
    const std::string t1 = build_external_db_target("mysql", "lab-host", "pl", "dom:ann");
    const std::string t2 = build_external_db_target("postgresql", "lab-host", "pl", "bob");
    EXPECT_EQ(load_external_db_password(t1), std::nullopt);
    EXPECT_TRUE(delete_external_db_password(t1));  // absent counts as deleted

    ASSERT_TRUE(save_external_db_password(t1, "", "dom:ann"));
    EXPECT_EQ(load_external_db_password(t1), std::string(""));  // empty, not none

    ASSERT_TRUE(save_external_db_password(t1, "pä$$ wörd:1", "dom:ann"));
    EXPECT_EQ(load_external_db_password(t1), "pä$$ wörd:1");  // replaced, not duplicated
    ASSERT_TRUE(save_external_db_password(t2, "second"));
    EXPECT_EQ(list_external_db_password_targets(), (std::vector<std::string>{t1, t2}));

    EXPECT_TRUE(delete_external_db_password(t1));
    EXPECT_EQ(load_external_db_password(t1), std::nullopt);
    EXPECT_EQ(load_external_db_password(t2), "second");
    EXPECT_EQ(delete_all_external_db_passwords(), 1);
    EXPECT_TRUE(list_external_db_password_targets().empty());
}

TEST_F(InternalDbTest, VaultListingIgnoresOtherProgramsAndPrefixes) {
    HALVEX_REQUIRE_SECRET_SERVICE();
    const std::string ours = build_external_db_target("mysql", "h", "d", "u");
    ASSERT_TRUE(save_external_db_password(ours, "pw"));
    ASSERT_TRUE(save_external_db_password("OtherApp:thing", "pw"));
    // An entry of another program with the same target attribute, written by a generic tool.
    const std::string foreign = build_external_db_target("mysql", "foreign", "d", "u");
    const std::string cmd = "printf x | secret-tool store --label='other program' target '" + foreign +
                            "' application other-program";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    EXPECT_EQ(list_external_db_password_targets(), std::vector<std::string>{ours});
    EXPECT_EQ(list_external_db_password_targets("OtherApp:"), std::vector<std::string>{"OtherApp:thing"});
    EXPECT_EQ(load_external_db_password(foreign), std::nullopt);
    EXPECT_EQ(delete_all_external_db_passwords(), 1);
    EXPECT_EQ(load_external_db_password("OtherApp:thing"), "pw");
    EXPECT_EQ(delete_all_external_db_passwords("OtherApp:"), 1);
    const std::string clear = "secret-tool clear target '" + foreign + "' application other-program";
    EXPECT_EQ(std::system(clear.c_str()), 0);
}

TEST_F(InternalDbTest, VaultWithoutSessionBusIsNotAvailable) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
    const std::string t = build_external_db_target("mysql", "h", "d", "u");
    EXPECT_FALSE(vault_available());
    EXPECT_FALSE(save_external_db_password(t, "pw"));
    EXPECT_EQ(load_external_db_password(t), std::nullopt);
    EXPECT_FALSE(delete_external_db_password(t));
    EXPECT_TRUE(list_external_db_password_targets().empty());
    EXPECT_EQ(delete_all_external_db_passwords(), 0);
    // First run still completes without a vault.
    init_internal_db();
    EXPECT_EQ(list_users().size(), 1u);
}
