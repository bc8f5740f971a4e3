// Sign-in and password-change decisions, the failed-sign-in back-off, and the viewer rules.
#include <gtest/gtest.h>

#include "zorovuder/ui/auth_access/auth_access.hpp"
#include "zorovuder/ui/auth_access/sign_in.hpp"

using namespace zorovuder::ui::auth_access;
using webui::Json;

namespace {

// Builds the dependencies from plain values, so no database is needed. Passing nullopt as initial
// means that no initial password is known.
SignInDeps deps_with(std::vector<Account> accounts, bool changed,
                     std::optional<std::string> initial = "init-pw") {
    SignInDeps d;
    // The accounts are captured by value because the lambda outlives this function's parameter.
    d.find_user = [accounts](const std::string& name) -> std::optional<Account> {
        for (const auto& a : accounts)
            if (a.username == name) return a;
        return std::nullopt;
    };
    // "Hashes" in these tests are the password itself.
    d.verify_password = [](std::string_view pw, std::string_view hash) { return pw == hash; };
    d.initial_admin_password = std::move(initial);
    d.admin_password_changed = changed;
    return d;
}

}  // namespace

TEST(SignIn, MessagesInOrder) {
    auto d = deps_with({{"admin", "admin", "init-pw"}, {"ann", "user", "secret"}}, true);
    struct Case {
        std::string user, pw, error;
    };
    // The rows follow the order of the checks: empty fields, then the account, then the password.
    // "Admin" and " ann" come with the right password for the similar account, so only the name
    // can be the cause.
    for (const auto& c : std::vector<Case>{
             {"", "x", "Enter username and password"},
             {"ann", "", "Enter username and password"},
             {"Admin", "init-pw", "User not found"},  // exact name, no case folding
             {" ann", "secret", "User not found"},    // no trimming
             {"ann", "wrong", "Invalid password"},
         }) {
        SignInDecision r = decide_sign_in(c.user, c.pw, d);
        EXPECT_FALSE(r.ok) << c.user;
        EXPECT_EQ(r.error, c.error) << c.user;
    }
    SignInDecision ok = decide_sign_in("ann", "secret", d);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.account.role, "user");
    EXPECT_FALSE(ok.force_password_change);
}

TEST(SignIn, ForceFlagForAdministrators) {
    // admin with the initial password: forced even when the setting says changed.
    EXPECT_TRUE(decide_sign_in("admin", "init-pw", deps_with({{"admin", "admin", "init-pw"}}, true))
                    .force_password_change);
    // Any administrator while the setting is not "true".
    EXPECT_TRUE(
        decide_sign_in("root", "pw", deps_with({{"root", "admin", "pw"}}, false)).force_password_change);
    // "pw" differs from the initial password "init-pw", so the setting alone makes the difference
    // between this case and the one before.
    EXPECT_FALSE(
        decide_sign_in("root", "pw", deps_with({{"root", "admin", "pw"}}, true)).force_password_change);
    // Never for a user account.
    EXPECT_FALSE(
        decide_sign_in("ann", "pw", deps_with({{"ann", "user", "pw"}}, false)).force_password_change);
    // No initial password known: only the setting decides.
    EXPECT_FALSE(
        decide_sign_in("admin", "init-pw", deps_with({{"admin", "admin", "init-pw"}}, true, std::nullopt))
            .force_password_change);
}

// The time is passed in, so the test moves through waits without sleeping. Each failure counts
// once for the client and once for the account, and a sign-in has to wait if either count asks for
// it.
TEST(SignInThrottle, BackOffPerClientAndAccount) {
    SignInThrottle t;
    auto now = SignInThrottle::Clock::now();
    for (int i = 0; i < 5; ++i) {
        // Asked before each failure is recorded, so this covers zero to four earlier failures.
        EXPECT_EQ(t.wait_seconds("10.0.0.1", "admin", now), 0);
        t.record_failure("10.0.0.1", "admin", now);
    }
    EXPECT_EQ(t.wait_seconds("10.0.0.1", "admin", now), 0);  // five failures are free
    // The sixth failure is the first that costs a wait: one second, then two after the seventh.
    t.record_failure("10.0.0.1", "admin", now);
    EXPECT_EQ(t.wait_seconds("10.0.0.1", "admin", now), 1);
    // The same account from another client and another account from the same client wait too.
    EXPECT_EQ(t.wait_seconds("10.0.0.2", "admin", now), 1);
    EXPECT_EQ(t.wait_seconds("10.0.0.1", "ann", now), 1);
    // Neither this client nor this account has a failure, although each has been asked about in
    // another pair.
    EXPECT_EQ(t.wait_seconds("10.0.0.2", "ann", now), 0);
    // Growing.
    t.record_failure("10.0.0.1", "admin", now);
    EXPECT_EQ(t.wait_seconds("10.0.0.1", "admin", now), 2);
    for (int i = 0; i < 20; ++i) t.record_failure("10.0.0.1", "admin", now);
    // 27 failures by now, yet the wait is only a minute, so a locked-out user can try again soon.
    EXPECT_EQ(t.wait_seconds("10.0.0.1", "admin", now), 60);
    EXPECT_EQ(t.wait_seconds("10.0.0.1", "admin", now + std::chrono::seconds(61)), 0);
    // A success clears both counts.
    t.record_success("10.0.0.1", "admin");
    // Asked for the original time again, when the wait was 60 seconds, so the 0 comes from the
    // cleared counts and not from time passing.
    EXPECT_EQ(t.wait_seconds("10.0.0.1", "admin", now), 0);
    // Old failures are forgotten after the window.
    SignInThrottle u;
    // Six failures would already cost a wait. The next one comes a second after the window and
    // must count as the first of a new series; with the old ones included it would be the seventh.
    for (int i = 0; i < 6; ++i) u.record_failure("c", "a", now);
    u.record_failure("c", "a", now + SignInThrottle::WINDOW + std::chrono::seconds(1));
    // Uses the same instant as the last failure, so no wait could have run out in between.
    EXPECT_EQ(u.wait_seconds("c", "a", now + SignInThrottle::WINDOW + std::chrono::seconds(1)), 0);
    EXPECT_EQ(throttled_message(3), "Too many failed sign-ins. Try again in 3 seconds.");
}

// The dependencies capture hashes and update_ok by reference, so changing these between calls
// changes what the next decision sees.
TEST(PasswordChange, Table) {
    std::map<std::string, std::string> hashes = {{"ann", "old"}};
    bool update_ok = true;
    PasswordChangeDeps d;
    d.session_user = "ann";
    d.password_hash = [&](const std::string& u) -> std::optional<std::string> {
        auto it = hashes.find(u);
        if (it == hashes.end()) return std::nullopt;
        return it->second;
    };
    d.verify_password = [](std::string_view pw, std::string_view hash) { return pw == hash; };
    // A failed update leaves the stored hash alone, which lets the same old and new passwords be
    // used again for the successful attempt below.
    d.update_password = [&](const std::string& u, const std::string& pw) {
        if (update_ok) hashes[u] = pw;
        return update_ok;
    };
    struct Case {
        std::string cur, nw, conf, msg, color;
        bool open;
        FieldsAction fields;
    };
    // An empty current password is reported as a missing field, so that check comes before
    // verification. The other rows each break one rule and satisfy the rest. Only a wrong current
    // password clears a field, and just that one, so the user need not type the new password
    // again.
    for (const auto& c : std::vector<Case>{
             {"", "a", "a", "Fill all password fields.", "red", true, FieldsAction::keep},
             {"old", "a", "b", "New passwords do not match.", "red", true, FieldsAction::keep},
             {"old", "old", "old", "New password must differ from current password.", "red", true,
              FieldsAction::keep},
             {"bad", "new", "new", "Current password is incorrect.", "red", true,
              FieldsAction::clear_current},
         }) {
        auto r = decide_password_change(c.cur, c.nw, c.conf, d);
        EXPECT_EQ(r.message, c.msg);
        EXPECT_EQ(r.color, c.color);
        EXPECT_EQ(r.dialog_open, c.open);
        EXPECT_EQ(r.fields, c.fields);
        // No value here, as opposed to false: a refused change says nothing about the force flag.
        EXPECT_FALSE(r.force_store.has_value());
        EXPECT_FALSE(r.changed);
    }
    update_ok = false;
    EXPECT_EQ(decide_password_change("old", "new", "new", d).message, "Failed to update password.");
    update_ok = true;
    auto ok = decide_password_change("old", "new", "new", d);
    EXPECT_EQ(ok.message, "Password updated.");
    EXPECT_EQ(ok.color, "green");
    EXPECT_FALSE(ok.dialog_open);
    EXPECT_EQ(ok.fields, FieldsAction::clear_all);
    // An empty optional does not equal false, so this also proves that a value was set.
    EXPECT_EQ(ok.force_store, false);
    EXPECT_EQ(hashes["ann"], "new");
    // The account was deleted meanwhile.
    d.session_user = "gone";
    // A missing account gets the same answer as a wrong password.
    EXPECT_EQ(decide_password_change("x", "y", "y", d).message, "Current password is incorrect.");
    d.session_user.reset();
    // Without a session user a retry is pointless, so the dialog closes, the fields are emptied
    // and the force flag is reset, unlike the refusals above.
    auto na = decide_password_change("x", "y", "y", d);
    EXPECT_EQ(na.message, "Not authenticated.");
    EXPECT_FALSE(na.dialog_open);
    EXPECT_EQ(na.fields, FieldsAction::clear_all);
    EXPECT_EQ(na.force_store, false);
}

// The store is supplied by the browser and can be stale or altered. It can only confirm the
// session user, not replace it.
TEST(ViewerRules, StoreMustNameTheSessionUser) {
    const Viewer ann{"ann", "user", false};
    // The spaces check that the name is trimmed before comparison; the admin role checks that it
    // is ignored.
    const Json store_ann = {{"username", " ann "}, {"role", "admin"}};
    const Json store_bob = {{"username", "bob"}, {"role", "user"}};
    EXPECT_EQ(viewer_data_for(store_ann, ann, false), ann);  // role from the session user, not the store
    EXPECT_EQ(viewer_data_for(store_bob, ann, false), std::nullopt);
    // A store naming someone else falls back to the guest view when guests are allowed, and to
    // nothing otherwise.
    EXPECT_EQ(viewer_data_for(store_bob, ann, true), guest_viewer());
    EXPECT_EQ(viewer_data_for(nullptr, std::nullopt, true), guest_viewer());
    EXPECT_EQ(viewer_data_for(store_ann, std::nullopt, false), std::nullopt);

    EXPECT_EQ(session_or_guest_username_for(store_ann, ann, false), "ann");
    // A missing store is no contradiction, so the session user stands.
    EXPECT_EQ(session_or_guest_username_for(nullptr, ann, false), "ann");
    EXPECT_EQ(session_or_guest_username_for(store_bob, ann, true),
              std::nullopt);  // never another user's data
    // Guest is the answer only when there is no session at all; with ann signed in, the same store
    // gave no name.
    EXPECT_EQ(session_or_guest_username_for(store_bob, std::nullopt, true), "guest");
    EXPECT_EQ(session_or_guest_username_for(store_bob, std::nullopt, false), std::nullopt);
}
