// Sessions are checked against the users table on every read.
#include <gtest/gtest.h>

#include "support/test_servers.hpp"
#include "webui/session.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"
#include "zorovuder/ui/auth_access/auth_access.hpp"

using namespace zorovuder::ui::auth_access;
namespace idb = zorovuder::services::internal_db;

class SessionCheck : public ::testing::Test {
  protected:
    // The order matters: the engine of an earlier test is dropped first, then the environment
    // points to the new directory and first password, and only then is the database created.
    void SetUp() override {
        idb::reset_internal_engine();
        tmp_ = std::make_unique<halvex::testing::TempDir>("halvex-auth");
        root_ = std::make_unique<halvex::testing::ScopedEnv>("HALVEX_APPDATA_DIR", tmp_->path().string());
        pw_ = std::make_unique<halvex::testing::ScopedEnv>("HALVEX_INITIAL_ADMIN_PASSWORD", "first-pw");
        idb::init_internal_db();
    }
    // Runs while the members still exist, so the engine and the log files are let go before the
    // temporary directory is destroyed.
    void TearDown() override {
        idb::reset_internal_engine();
        zorovuder::core::utils::detach_all_file_sinks();
    }
    // Signs in without a password check, using the account as stored at this moment. The account
    // must exist, since the lookup result is dereferenced unchecked. The session keeps the
    // password hash of that moment, which later reads compare with the table.
    webui::Session signed_in(const std::string& name) {
        webui::Session s;
        auto u = idb::get_user(name);
        write_sign_in(s, u->username, u->role, u->password_hash, false);
        return s;
    }
    std::unique_ptr<halvex::testing::TempDir> tmp_;
    // Declared after tmp_ and therefore destroyed before it.
    std::unique_ptr<halvex::testing::ScopedEnv> root_, pw_;
};

TEST_F(SessionCheck, ValidWhileAccountAndPasswordUnchanged) {
    idb::create_user("ann", "pw1", "user");
    webui::Session s = signed_in("ann");
    EXPECT_EQ(session_user(s), (Viewer{"ann", "user", false}));

    idb::update_user_password("ann", "pw2");  // e.g. an administrator's reset
    EXPECT_EQ(session_user(s), std::nullopt);

    webui::Session again = signed_in("ann");
    // Shows that the new sign-in is valid, so the failure after delete_user comes from the
    // deletion.
    ASSERT_TRUE(session_user(again));
    idb::delete_user("ann");
    EXPECT_EQ(session_user(again), std::nullopt);
}

TEST_F(SessionCheck, RoleComesFromTheAccount) {
    idb::create_user("ann", "pw1", "user");
    webui::Session s = signed_in("ann");
    s.set("role", "admin");  // a cookie that claims more than the account has
    EXPECT_EQ(session_user(s)->role, "user");
    EXPECT_FALSE(is_admin_session(s));
    EXPECT_FALSE(password_change_required_for_session(s));
}

TEST_F(SessionCheck, TooOldOrIncomplete) {
    webui::Session s = signed_in("admin");
    ASSERT_TRUE(session_user(s));
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // iat is in seconds since the epoch. Five seconds past the limit leaves no doubt about
    // rounding, and the session was valid just before, so its age is the only reason for refusal.
    s.set("iat", now - SESSION_MAX_AGE.count() - 5);
    EXPECT_EQ(session_user(s), std::nullopt);
    webui::Session legacy;  // a cookie of the old form: name and role only
    legacy.set("username", "admin");
    legacy.set("role", "admin");
    // The account exists, but without a sign-in time and password hash there is nothing to check
    // the cookie against.
    EXPECT_EQ(session_user(legacy), std::nullopt);
}

TEST_F(SessionCheck, AdminPasswordStateAndGuestSetting) {
    webui::Session s = signed_in("admin");
    EXPECT_TRUE(is_admin_session(s));
    EXPECT_FALSE(admin_password_ready());
    EXPECT_TRUE(password_change_required_for_session(s));
    // The setting is read without regard to case or surrounding spaces.
    idb::set_setting("admin_password_changed", " TRUE ");
    EXPECT_TRUE(admin_password_ready());
    EXPECT_FALSE(password_change_required_for_session(s));
    // Either reason is enough: the session's own mark forces a change even though the setting now
    // says it is done.
    s.set("must_change_password", true);
    EXPECT_TRUE(password_change_required_for_session(s));

    webui::Session nobody;
    EXPECT_EQ(viewer_user(nobody), std::nullopt);
    idb::set_setting("guest_access_enabled", "Yes");
    EXPECT_EQ(viewer_user(nobody), guest_viewer());
    // The name in the store does not count without a session: the result is guest, not admin.
    EXPECT_EQ(session_or_guest_username(webui::Json{{"username", "admin"}}, nobody), "guest");
    EXPECT_EQ(viewer_data(webui::Json{{"username", "admin"}}, s), (Viewer{"admin", "admin", false}));
    // The setting is read on each call, so the same empty session loses guest access at once.
    idb::set_setting("guest_access_enabled", "false");
    EXPECT_EQ(viewer_user(nobody), std::nullopt);
}
