#pragma once
// Who is asking: the signed-in session user (checked against the users table on every call), the guest
// viewer when guest access is on, or nobody. Every page guard, data callback and HTTP endpoint decides
// with these.
//
// The session cookie holds username, role, must_change_password, plus a session version (derived from
// the account's password hash) and the issue time. A session is valid only while its account exists,
// its password is unchanged and it is younger than SESSION_MAX_AGE; the role always comes from the
// account.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "webui/json.hpp"

namespace webui {
class Session;
class Request;
}  // namespace webui

namespace zorovuder::ui::auth_access {

inline constexpr std::string_view GUEST_ACCESS_SETTING = "guest_access_enabled";
inline constexpr std::string_view GUEST_USERNAME = "guest";
inline constexpr std::string_view GUEST_ROLE = "user";
inline constexpr std::chrono::seconds SESSION_MAX_AGE{24 * 60 * 60};

struct Viewer {
    std::string username;
    std::string role;
    bool guest = false;
    bool operator==(const Viewer&) const = default;
};
Viewer guest_viewer();

// ---- the session ----------------------------------------------------------------------------------

// Short tag of a password hash: a reset or changed password gives another tag.
std::string session_version(std::string_view password_hash);

// Writes a fresh sign-in into the session.
void write_sign_in(webui::Session& session, const std::string& username, const std::string& role,
                   const std::string& password_hash, bool must_change_password);
// After the session user changed their own password: the new version, must_change_password off.
void refresh_after_password_change(webui::Session& session, const std::string& password_hash);

// (username, role of the account) when the session names an existing account with the same session
// version and is not too old; none otherwise, and on any failure to read.
std::optional<Viewer> session_user(const webui::Session& session);
// The same for the running callback's request; none outside a callback.
std::optional<Viewer> session_user();
// The session of the running callback, or nullptr outside a callback.
webui::Session* current_session();

// ---- settings -------------------------------------------------------------------------------------

// The setting guest_access_enabled is on; false when it cannot be read.
bool guest_access_enabled();
// The setting admin_password_changed is "true" (trimmed, any case); false when it cannot be read.
bool admin_password_changed();
inline bool admin_password_ready() {
    return admin_password_changed();
}

// ---- access decisions -----------------------------------------------------------------------------

// The signed-in user, else the guest viewer when guest access is on, else none.
std::optional<Viewer> viewer_user(const webui::Session& session);
std::optional<Viewer> viewer_user();

// For page guards: the session user when `user_data` (the user-store value) names that same user;
// otherwise the guest viewer when guest access is on; otherwise none.
std::optional<Viewer> viewer_data(const webui::Json& user_data, const webui::Session& session);
std::optional<Viewer> viewer_data(const webui::Json& user_data);

// The name under which per-user data is read and written: the session user, unless `user_data` names a
// different user (then none); without a session user "guest" when guest access is on; otherwise none.
std::optional<std::string> session_or_guest_username(const webui::Json& user_data,
                                                     const webui::Session& session);
std::optional<std::string> session_or_guest_username(const webui::Json& user_data);

// The session user's account has role "admin".
bool is_admin_session(const webui::Session& session);
bool is_admin_session();

// An administrator session that still has to replace the initial password: its must_change_password flag
// is set or admin_password_changed is not "true". False for anyone else.
bool password_change_required_for_session(const webui::Session& session);
bool password_change_required_for_session();

// Pure form of viewer_data for tests: `session` is the validated session user.
std::optional<Viewer> viewer_data_for(const webui::Json& user_data, const std::optional<Viewer>& session,
                                      bool guest_on);
std::optional<std::string> session_or_guest_username_for(const webui::Json& user_data,
                                                         const std::optional<Viewer>& session, bool guest_on);

}  // namespace zorovuder::ui::auth_access
