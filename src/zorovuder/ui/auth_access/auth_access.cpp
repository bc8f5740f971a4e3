/*
 * Turns a session into a viewer by checking its fields against the account row, then derives the
 * page, per-user data and administrator decisions from that result. write_sign_in stores the
 * fields that session_user later tests, so a key changed in one must change in the other.
 * Overloads that take no session find the running callback's session and pass it on. Outside a
 * callback, only guest access can still give an answer. Failed reads of the session, the account
 * or a setting end in the stricter answer, never in an exception from these readers.
 */
#include "zorovuder/ui/auth_access/auth_access.hpp"

#include <openssl/evp.h>

#include "webui/callback.hpp"
#include "webui/session.hpp"
#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/internal_db/repo.hpp"

namespace zorovuder::ui::auth_access {
namespace utils = zorovuder::core::utils;
namespace idb = zorovuder::services::internal_db;

namespace {

auto logger() {
    return utils::get_logger("zorovuder.ui.auth_access");
}

long long unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string user_data_name(const webui::Json& user_data) {
    // A store value that is not an object, or has no text under "username", gives an empty name,
    // which the callers read as "names nobody".
    if (!user_data.is_object()) return {};
    auto it = user_data.find("username");
    if (it == user_data.end() || !it->is_string()) return {};
    return utils::trim(it->get<std::string>());
}

}  // namespace

Viewer guest_viewer() {
    return {std::string(GUEST_USERNAME), std::string(GUEST_ROLE), true};
}

std::string session_version(std::string_view password_hash) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-256 yields 32 bytes and the tag keeps the first 12. The session therefore carries
    // neither the password hash nor its full digest.
    EVP_Digest(password_hash.data(), password_hash.size(), md, &len, EVP_sha256(), nullptr);
    return utils::hex_encode(
        std::string_view(reinterpret_cast<const char*>(md), std::min<unsigned int>(len, 12)));
}

void write_sign_in(webui::Session& session, const std::string& username, const std::string& role,
                   const std::string& password_hash, bool must_change_password) {
    session.set("username", username);
    session.set("role", role);
    session.set("must_change_password", must_change_password);
    // Both "sv" and "iat" are required by session_user; a session without them counts as signed
    // out.
    session.set("sv", session_version(password_hash));
    session.set("iat", unix_now());
}

// "iat" is left as it was, so a password change does not extend the session: its age still counts
// from the sign-in.
void refresh_after_password_change(webui::Session& session, const std::string& password_hash) {
    session.set("must_change_password", false);
    session.set("sv", session_version(password_hash));
}

std::optional<Viewer> session_user(const webui::Session& session) {
    try {
        const std::string username = session.get_string("username");
        const std::string role = session.get_string("role");
        // The stored role only has to be present. The role handed out below comes from the
        // account, so a changed role takes effect at the next call.
        if (username.empty() || role.empty()) return std::nullopt;
        const webui::Json iat = session.get("iat");
        if (!iat.is_number_integer()) return std::nullopt;
        const long long age = unix_now() - iat.get<long long>();
        // An age of 86400 s still passes and 86401 s does not. A negative age means the clock was
        // behind the one that issued the session; up to 300 s of that is tolerated.
        if (age > SESSION_MAX_AGE.count() || age < -300) return std::nullopt;
        std::optional<idb::User> user = idb::get_user(username);
        if (!user) return std::nullopt;
        // Replacing the password hash changes the tag, which ends every other session of that
        // account without keeping a list of sessions.
        if (session.get_string("sv") != session_version(user->password_hash)) return std::nullopt;
        return Viewer{user->username, user->role, false};
    } catch (const std::exception& e) {
        // A failed read counts as signed out, so callers need no handling of their own.
        logger()->warn("Failed to read session user: {}", e.what());
        return std::nullopt;
    }
}

webui::Session* current_session() {
    webui::Callback* cb = webui::current_callback();
    return cb ? &cb->session() : nullptr;
}

std::optional<Viewer> session_user() {
    webui::Session* s = current_session();
    if (!s) {
        logger()->debug("Session context is unavailable while reading user.");
        return std::nullopt;
    }
    return session_user(*s);
}

bool guest_access_enabled() {
    try {
        // The setting is read anew on each call, so switching guest access on or off works without
        // a restart.
        return utils::setting_bool(idb::get_setting(GUEST_ACCESS_SETTING));
    } catch (...) {
        return false;
    }
}

bool admin_password_changed() {
    try {
        auto v = idb::get_setting("admin_password_changed");
        // A missing setting counts as not changed, while " True " counts as changed.
        return v && utils::to_lower(utils::trim(*v)) == "true";
    } catch (...) {
        return false;
    }
}

std::optional<Viewer> viewer_user(const webui::Session& session) {
    // A valid session wins over guest access, and the guest setting is then not read at all.
    if (auto u = session_user(session)) return u;
    if (guest_access_enabled()) return guest_viewer();
    return std::nullopt;
}

std::optional<Viewer> viewer_user() {
    webui::Session* s = current_session();
    if (s) return viewer_user(*s);
    if (guest_access_enabled()) return guest_viewer();
    return std::nullopt;
}

std::optional<Viewer> viewer_data_for(const webui::Json& user_data, const std::optional<Viewer>& session,
                                      bool guest_on) {
    const std::string name = user_data_name(user_data);
    // The store value alone grants nothing; it must agree with the validated session. With store
    // "bob" and session "alice", the result is the guest viewer if guest access is on, otherwise
    // none.
    if (!name.empty() && session && session->username == name) return session;
    if (guest_on) return guest_viewer();
    return std::nullopt;
}

std::optional<std::string> session_or_guest_username_for(const webui::Json& user_data,
                                                         const std::optional<Viewer>& session,
                                                         bool guest_on) {
    // Unlike viewer_data_for, an empty store name is accepted here and the session name is used. A
    // different name gives none even with guest access on, so one user's data is not swapped for
    // the guest's.
    if (session && !session->username.empty()) {
        const std::string name = user_data_name(user_data);
        if (!name.empty() && name != session->username) return std::nullopt;
        return session->username;
    }
    if (guest_on) return std::string(GUEST_USERNAME);
    return std::nullopt;
}

std::optional<Viewer> viewer_data(const webui::Json& user_data, const webui::Session& session) {
    auto s = session_user(session);
    // Guest access is read only when it can matter.
    const std::string name = user_data_name(user_data);
    // This is the same test as in viewer_data_for, made early to save the setting read; keep the
    // two in step.
    if (!name.empty() && s && s->username == name) return s;
    return viewer_data_for(user_data, s, guest_access_enabled());
}

std::optional<Viewer> viewer_data(const webui::Json& user_data) {
    webui::Session* s = current_session();
    if (s) return viewer_data(user_data, *s);
    return viewer_data_for(user_data, std::nullopt, guest_access_enabled());
}

std::optional<std::string> session_or_guest_username(const webui::Json& user_data,
                                                     const webui::Session& session) {
    auto s = session_user(session);
    // Passing false skips the setting read: for a session user with a name, the result is settled
    // before guest_on is looked at.
    if (s) return session_or_guest_username_for(user_data, s, false);
    return session_or_guest_username_for(user_data, std::nullopt, guest_access_enabled());
}

std::optional<std::string> session_or_guest_username(const webui::Json& user_data) {
    webui::Session* s = current_session();
    if (s) return session_or_guest_username(user_data, *s);
    return session_or_guest_username_for(user_data, std::nullopt, guest_access_enabled());
}

bool is_admin_session(const webui::Session& session) {
    auto u = session_user(session);
    return u && !u->username.empty() && u->role == "admin";
}

bool is_admin_session() {
    webui::Session* s = current_session();
    return s && is_admin_session(*s);
}

bool password_change_required_for_session(const webui::Session& session) {
    auto u = session_user(session);
    // False also covers visitors who are not signed in, so this cannot stand in for a sign-in
    // check.
    if (!u || u->role != "admin") return false;
    // The flag belongs to this session and the setting to the whole installation. Both must be
    // clear, so a session with its flag off is still held while the setting is not "true".
    return session.get_bool("must_change_password") || !admin_password_changed();
}

bool password_change_required_for_session() {
    webui::Session* s = current_session();
    return s && password_change_required_for_session(*s);
}

}  // namespace zorovuder::ui::auth_access
