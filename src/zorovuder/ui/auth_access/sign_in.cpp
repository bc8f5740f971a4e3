/*
 * Decides sign-ins and password changes from values and functions passed in, and slows down
 * repeated failed sign-ins. The two decision functions stop at the first failed check and touch
 * neither the session nor the throttle; their caller applies the result. The throttle keeps one
 * failure record per client and one per account behind a single mutex. A caller asks wait_seconds
 * before an attempt and reports the outcome afterwards with record_failure or record_success.
 */
#include "zorovuder/ui/auth_access/sign_in.hpp"

#include <algorithm>

namespace zorovuder::ui::auth_access {

SignInDecision decide_sign_in(const std::string& username, const std::string& password,
                              const SignInDeps& deps) {
    SignInDecision d;
    if (username.empty() || password.empty()) {
        d.error = MSG_ENTER_CREDENTIALS;
        return d;
    }
    // An unset function counts as "no account", since calling an empty std::function would throw.
    std::optional<Account> acc = deps.find_user ? deps.find_user(username) : std::nullopt;
    if (!acc) {
        d.error = MSG_USER_NOT_FOUND;
        return d;
    }
    // A missing verifier refuses the sign-in rather than skipping the password check.
    if (!deps.verify_password || !deps.verify_password(password, acc->password_hash)) {
        d.error = MSG_INVALID_PASSWORD;
        return d;
    }
    d.ok = true;
    d.account = *acc;
    const bool initial =
        username == "admin" && deps.initial_admin_password && password == *deps.initial_admin_password;
    // Typing the initial password forces a change even if the setting says it was changed. While
    // the setting is off, every account with role "admin" is forced, whatever its name.
    d.force_password_change = acc->role == "admin" && (initial || !deps.admin_password_changed);
    return d;
}

// ---- throttle ---------------------------------------------------------------------------------

SignInThrottle& SignInThrottle::instance() {
    // One instance serves the whole process, so failures add up across requests; the counts are
    // lost on restart.
    static SignInThrottle t;
    return t;
}

int SignInThrottle::remaining(const std::map<std::string, Entry>& m, const std::string& key,
                              Clock::time_point now) {
    auto it = m.find(key);
    if (it == m.end() || it->second.blocked_until <= now) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.blocked_until - now).count();
    // Rounds up, so 1001 ms is reported as 2 s and the caller is not told to return too early.
    return static_cast<int>((ms + 999) / 1000);
}

int SignInThrottle::wait_seconds(const std::string& client, const std::string& account,
                                 Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    return std::max(remaining(clients_, client, now), remaining(accounts_, account, now));
}

void SignInThrottle::bump(std::map<std::string, Entry>& m, const std::string& key, Clock::time_point now) {
    Entry& e = m[key];
    // The window runs from the latest failure, not the first: only a pause longer than 15 minutes
    // resets the count.
    if (e.failures > 0 && now - e.last > WINDOW) e = Entry{};
    e.failures += 1;
    e.last = now;
    if (e.failures > FREE_FAILURES) {
        // The sixth failure gives 1 << 0 = 1 s, the seventh 2 s, the eleventh 32 s. From the
        // twelfth on, the shift stops at 6 and its 64 s are cut to 60 s.
        int extra = std::min(e.failures - FREE_FAILURES - 1, 6);
        auto delay = std::min<std::chrono::seconds>(std::chrono::seconds(1 << extra), MAX_DELAY);
        e.blocked_until = now + delay;
    }
}

void SignInThrottle::prune(Clock::time_point now) {
    // Keep the maps small under a flood of made-up names.
    auto drop = [&](std::map<std::string, Entry>& m) {
        if (m.size() < 4096) return;
        for (auto it = m.begin(); it != m.end();) {
            // A record goes only when it is both stale and no longer blocking, so pruning never
            // shortens a wait.
            if (now - it->second.last > WINDOW && it->second.blocked_until <= now)
                it = m.erase(it);
            else
                ++it;
        }
    };
    drop(clients_);
    drop(accounts_);
}

void SignInThrottle::record_failure(const std::string& client, const std::string& account,
                                    Clock::time_point now) {
    // prune and bump rely on this lock and must not take it themselves, because std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(mu_);
    prune(now);
    bump(clients_, client, now);
    bump(accounts_, account, now);
}

void SignInThrottle::record_success(const std::string& client, const std::string& account) {
    std::lock_guard<std::mutex> lock(mu_);
    clients_.erase(client);
    accounts_.erase(account);
}

std::string throttled_message(int seconds) {
    return "Too many failed sign-ins. Try again in " + std::to_string(seconds) +
           (seconds == 1 ? " second." : " seconds.");
}

// ---- password change --------------------------------------------------------------------------

PasswordChangeDecision decide_password_change(const std::string& current, const std::string& new_password,
                                              const std::string& confirm, const PasswordChangeDeps& deps) {
    PasswordChangeDecision d;
    // Without a session user there is nothing to change, so the dialog closes, the fields are
    // emptied and the force flag is turned off.
    if (!deps.session_user || deps.session_user->empty()) {
        d.message = MSG_NOT_AUTHENTICATED;
        d.dialog_open = false;
        d.fields = FieldsAction::clear_all;
        d.force_store = false;
        return d;
    }
    if (current.empty() || new_password.empty() || confirm.empty()) {
        d.message = MSG_FILL_ALL;
        return d;
    }
    if (new_password != confirm) {
        d.message = MSG_MISMATCH;
        return d;
    }
    // The comparisons of typed text come first, so the stored hash is fetched only for a request
    // that could succeed.
    if (new_password == current) {
        d.message = MSG_SAME;
        return d;
    }
    std::optional<std::string> hash =
        deps.password_hash ? deps.password_hash(*deps.session_user) : std::nullopt;
    if (!hash || !deps.verify_password || !deps.verify_password(current, *hash)) {
        d.message = MSG_CURRENT_WRONG;
        // Only the wrong entry is cleared; the new password stays typed in for another try.
        d.fields = FieldsAction::clear_current;
        return d;
    }
    // The only step that changes stored data, reached after all checks have passed.
    if (!deps.update_password || !deps.update_password(*deps.session_user, new_password)) {
        d.message = MSG_UPDATE_FAILED;
        return d;
    }
    d.message = MSG_UPDATED;
    d.color = "green";
    d.dialog_open = false;
    d.fields = FieldsAction::clear_all;
    d.force_store = false;
    // Once the stored hash differs, session_user rejects the current session until
    // refresh_after_password_change writes the new tag, so the caller must act on this flag.
    d.changed = true;
    return d;
}

}  // namespace zorovuder::ui::auth_access
