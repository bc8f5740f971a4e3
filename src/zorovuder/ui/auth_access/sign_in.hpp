#pragma once
// Sign-in and password-change decisions as plain functions over the account data they need, and the
// back-off of repeated failed sign-ins. The callbacks of the shell apply them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zorovuder::ui::auth_access {

inline constexpr std::string_view MSG_ENTER_CREDENTIALS = "Enter username and password";
inline constexpr std::string_view MSG_USER_NOT_FOUND = "User not found";
inline constexpr std::string_view MSG_INVALID_PASSWORD = "Invalid password";

struct Account {
    std::string username;
    std::string role;
    std::string password_hash;
};

struct SignInDecision {
    bool ok = false;
    std::string error;  // the text for login-error when not ok
    Account account;    // when ok
    bool force_password_change = false;
};

struct SignInDeps {
    std::function<std::optional<Account>(const std::string& username)> find_user;  // exact name
    std::function<bool(std::string_view password, std::string_view hash)> verify_password;
    std::optional<std::string> initial_admin_password;
    bool admin_password_changed = false;
};

// The checks of handle_auth in their order: both fields filled, the account by the exact name typed (no
// trimming), the password; then the force flag of an administrator.
SignInDecision decide_sign_in(const std::string& username, const std::string& password,
                              const SignInDeps& deps);

// Back-off of failed sign-ins per client address and per account name. Five failures within the window
// are free; after that each further attempt must wait 1 s, doubling per failure up to 60 s. A successful
// sign-in clears the client's and the account's count. Thread-safe.
class SignInThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int FREE_FAILURES = 5;
    static constexpr std::chrono::seconds WINDOW{15 * 60};
    static constexpr std::chrono::seconds MAX_DELAY{60};

    // Seconds (rounded up) until this client may try this account again; 0 when it may try now.
    int wait_seconds(const std::string& client, const std::string& account,
                     Clock::time_point now = Clock::now());
    void record_failure(const std::string& client, const std::string& account,
                        Clock::time_point now = Clock::now());
    void record_success(const std::string& client, const std::string& account);

    static SignInThrottle& instance();

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point last{};
        Clock::time_point blocked_until{};
    };
    void bump(std::map<std::string, Entry>& m, const std::string& key, Clock::time_point now);
    static int remaining(const std::map<std::string, Entry>& m, const std::string& key,
                         Clock::time_point now);
    void prune(Clock::time_point now);

    std::mutex mu_;
    std::map<std::string, Entry> clients_;
    std::map<std::string, Entry> accounts_;
};

// "Too many failed sign-ins. Try again in N seconds."
std::string throttled_message(int seconds);

// ---- password change --------------------------------------------------------------------------

inline constexpr std::string_view MSG_NOT_AUTHENTICATED = "Not authenticated.";
inline constexpr std::string_view MSG_FILL_ALL = "Fill all password fields.";
inline constexpr std::string_view MSG_MISMATCH = "New passwords do not match.";
inline constexpr std::string_view MSG_SAME = "New password must differ from current password.";
inline constexpr std::string_view MSG_CURRENT_WRONG = "Current password is incorrect.";
inline constexpr std::string_view MSG_UPDATE_FAILED = "Failed to update password.";
inline constexpr std::string_view MSG_UPDATED = "Password updated.";
inline constexpr std::string_view MSG_MUST_CHANGE = "Admin password must be changed before continuing.";

enum class FieldsAction { keep, clear_all, clear_current };

struct PasswordChangeDecision {
    std::string message;
    std::string color = "red";
    bool dialog_open = true;
    FieldsAction fields = FieldsAction::keep;
    std::optional<bool> force_store;  // none: unchanged
    bool changed = false;             // the password was updated
};

struct PasswordChangeDeps {
    // The session's user name, or none.
    std::optional<std::string> session_user;
    // The stored hash of the session user (none when the account no longer exists).
    std::function<std::optional<std::string>(const std::string& username)> password_hash;
    std::function<bool(std::string_view password, std::string_view hash)> verify_password;
    std::function<bool(const std::string& username, const std::string& new_password)> update_password;
};

PasswordChangeDecision decide_password_change(const std::string& current, const std::string& new_password,
                                              const std::string& confirm, const PasswordChangeDeps& deps);

}  // namespace zorovuder::ui::auth_access
