/*
 * Covers how passwords for external databases are named and kept in the desktop's Secret Service
 * keyring. build_external_db_target() turns connection details into a key, and the save, load,
 * delete and list calls work on such keys. Other tests check that a missing bus, a missing keyring
 * or a locked one shows up as false, nullopt, zero or an empty list. The two keyring states need a
 * private D-Bus session, so the test program starts itself again as a child for them.
 */
#include <cstdlib>

#include "fixture.hpp"

using namespace zorovuder::services::internal_db;
using halvex::testing::ScopedEnv;

TEST(VaultTarget, BuildsNormalisedEncodedTargets) {
    struct Case {
        const char *kind, *host, *db, *user, *expected;
    };
    // Kind and host are trimmed and lower-cased; database and user are trimmed but keep their
    // case, so PL and pl give different targets. Reserved characters are percent-encoded byte by
    // byte in UTF-8, which makes ä two escapes, %C3%A4.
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
    // Two colons belong to the prefix and three separate the parts. The four colons inside h:1,
    // d:b and u:s:er are encoded as %3A and do not count.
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
    // The whole list is compared, so the vault must hold no other entries under the default prefix
    // when the test starts.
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
    // The secret goes in through stdin, and the single quotes keep the target one shell word.
    const std::string cmd = "printf x | secret-tool store --label='other program' target '" + foreign +
                            "' application other-program";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    EXPECT_EQ(list_external_db_password_targets(), std::vector<std::string>{ours});
    EXPECT_EQ(list_external_db_password_targets("OtherApp:"), std::vector<std::string>{"OtherApp:thing"});
    // The target attribute matches but the application attribute differs, so the lookup must miss.
    EXPECT_EQ(load_external_db_password(foreign), std::nullopt);
    EXPECT_EQ(delete_all_external_db_passwords(), 1);
    EXPECT_EQ(load_external_db_password("OtherApp:thing"), "pw");
    EXPECT_EQ(delete_all_external_db_passwords("OtherApp:"), 1);
    // The delete calls above leave this entry alone, so it has to be cleared with the tool that
    // wrote it.
    const std::string clear = "secret-tool clear target '" + foreign + "' application other-program";
    EXPECT_EQ(std::system(clear.c_str()), 0);
}

TEST_F(InternalDbTest, VaultWithoutSessionBusIsNotAvailable) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Without a bus address, D-Bus clients can fall back to the socket in this folder, so both
    // variables have to go.
    ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
    const std::string t = build_external_db_target("mysql", "h", "d", "u");
    EXPECT_FALSE(vault_available());
    EXPECT_FALSE(save_external_db_password(t, "pw"));
    EXPECT_EQ(load_external_db_password(t), std::nullopt);
    // False here, unlike the true for an absent entry in VaultRoundTrip: with no vault, nothing
    // can be confirmed as gone.
    EXPECT_FALSE(delete_external_db_password(t));
    EXPECT_TRUE(list_external_db_password_targets().empty());
    EXPECT_EQ(delete_all_external_db_passwords(), 0);
    // First run still completes without a vault.
    init_internal_db();
    EXPECT_EQ(list_users().size(), 1u);
}

namespace {

// Runs one of the child tests below inside a D-Bus session of its own with a keyring in `mode`:
// "missing" (a daemon without any keyring) or "locked" (unlocked at start, locked by the child).
int run_child(const std::string& mode) {
    halvex::testing::TempDir home("halvex-keyring");
    // Resolved here because inside the shell command /proc/self would mean another process.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string unlock = mode == "locked" ? "printf pw | " : "";
    const std::string h = home.path().string();
    // The inner script sits in single quotes and its paths are unquoted, so they must hold no
    // quotes or spaces. The semicolon lets the child run whatever the daemon call returned, and
    // exec makes the child's exit status that of the script. The filter spells out the child
    // test's name and must follow any rename.
    const std::string cmd =
        "dbus-run-session -- sh -c '" + unlock + "env HOME=" + h + " XDG_DATA_HOME=" + h + "/d XDG_RUNTIME_DIR=" + h +
        " gnome-keyring-daemon --daemonize " + (mode == "locked" ? "--unlock " : "") +
        "--components=secrets >/dev/null 2>&1; HALVEX_VAULT_CHILD_MODE=" + mode + " exec " + self +
        " --gtest_also_run_disabled_tests --gtest_filter=DISABLED_VaultChild.NotAvailable' 2>/dev/null";
    return std::system(cmd.c_str());
}

}  // namespace

TEST(Vault, MissingOrLockedKeyringIsNotAvailable) {
    HALVEX_REQUIRE_SECRET_SERVICE();
    EXPECT_EQ(run_child("missing"), 0);
    EXPECT_EQ(run_child("locked"), 0);
}

// The DISABLED_ prefix keeps this out of normal runs; run_child() enables it and passes the mode.
TEST(DISABLED_VaultChild, NotAvailable) {
    const std::string mode = halvex::testing::env_or_empty("HALVEX_VAULT_CHILD_MODE");
    ASSERT_FALSE(mode.empty());
    const std::string t = build_external_db_target("mysql", "h", "d", "u");
    if (mode == "locked") {
        // A save and load before locking prove that the keyring worked, so the failures below come
        // from the lock.
        ASSERT_TRUE(save_external_db_password(t, "pw"));
        ASSERT_EQ(load_external_db_password(t), "pw");
        ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                              "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                              "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
                  0);
    }
    EXPECT_FALSE(save_external_db_password(t, "new"));
    EXPECT_EQ(load_external_db_password(t), std::nullopt);
    EXPECT_TRUE(list_external_db_password_targets().empty());
    EXPECT_EQ(delete_all_external_db_passwords(), 0);
    if (mode == "locked") {
        EXPECT_FALSE(delete_external_db_password(t));
    }
}
