// The shell's callbacks: instrument routing, navigation links, sign-in, the page area, the account
// dialogs and the visibility of the administration links.
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"
#include "zorovuder/ui/app/app.hpp"
#include "zorovuder/ui/auth_access/auth_access.hpp"
#include "zorovuder/ui/auth_access/sign_in.hpp"
#include "zorovuder/ui/instruments/instruments.hpp"

namespace zorovuder::ui::app {
using namespace webui;
namespace inst = zorovuder::ui::instruments;
namespace auth = zorovuder::ui::auth_access;
namespace idb = zorovuder::services::internal_db;
namespace utils = zorovuder::core::utils;

namespace {

auto logger() {
    return utils::get_logger("zorovuder.ui.app");
}

const Json SHOWN = {{"display", "inline-flex"}};
const Json HIDDEN = {{"display", "none"}};

// Null, a missing value or a non-string becomes nullopt. The result is a view into the argument's
// JSON, not a copy; the callers here use it up within the same expression or copy it into a
// std::string.
std::optional<std::string_view> opt_str(const Arg& a) {
    if (a.is_string()) return std::string_view(a.json().get_ref<const std::string&>());
    return std::nullopt;
}

// Adapts a stored user to the account shape that decide_sign_in expects; an unknown name gives
// nullopt. The password hash travels along because handle_auth later writes it into the session.
std::optional<auth::Account> find_account(const std::string& name) {
    auto u = idb::get_user(name);
    if (!u) return std::nullopt;
    return auth::Account{u->username, u->role, u->password_hash};
}

Component sign_in_required() {
    return kit::Stack(
               {
                   kit::Title("Sign in required", {{"order", 3}}),
                   kit::Text("Please sign in to access Halvex Lab.", {{"c", "dimmed"}}),
               },
               {{"align", "center"}, {"gap", "sm"}, {"mt", 120}})
        .id("sign-in-required");
}

}  // namespace

// An exception leaving a noexcept function ends the process, so a throw from the lookup is turned
// into nullopt, the same answer as no trigger.
std::optional<std::string> callback_triggered_id() noexcept {
    try {
        auto id = webui::triggered_id();
        if (!id) return std::nullopt;
        return id->canonical();
    } catch (...) {
        return std::nullopt;
    }
}

// The callbacks meet through two browser stores: handle_auth writes user-store and
// force-password-store, and the page area, the user label, the navigation and the forced dialog
// rerun on the change. The stores mostly serve as signals; who is signed in is read from the
// session. One closure keeps a reference to app, so the App must outlive its callbacks.
void register_shell_callbacks(App& app) {
    // ---- instrument routing and navigation ----
    app.callback(
        {
            .name = "route_instrument_context",
            .outputs = {Output("url", "pathname"), Output("instrument-mode-select", "value")},
            .inputs = {Input("instrument-mode-select", "value"), Input("url", "pathname")},
        },
        [](Callback& cb) -> Outputs {
            // The first run counts as the location firing: an opened address (a bookmark of a pro page)
            // selects its instrument instead of being sent elsewhere.
            const bool selector_fired =
                cb.is_triggered("instrument-mode-select.value") && !cb.is_triggered("url.pathname");
            // With both inputs firing, as on the first load of /pro/analytics, selector_fired is
            // false and the third argument is true. Picking an instrument on an open page fires
            // only the selector and passes false.
            auto r =
                inst::route_instrument_context(opt_str(cb.input(0)), opt_str(cb.input(1)), !selector_fired);
            // The location is both input and output here, so it is written only when the router
            // names a path; otherwise no_update leaves it alone.
            Out path = r.pathname ? Out(*r.pathname) : Out(no_update);
            return {path, r.selector};
        });

    app.callback(
        {
            .name = "update_instrument_nav_links",
            .outputs = {Output("nav-dashboard", "href"), Output("nav-analytics", "href"),
                        Output("nav-builder", "href")},
            .inputs = {Input("instrument-mode-select", "value")},
        },
        [](Callback& cb) -> Outputs {
            const std::string mode = inst::normalize_instrument_mode(opt_str(cb.input(0)));
            return {inst::instrument_path(mode, "dashboard"), inst::instrument_path(mode, "analytics"),
                    inst::instrument_path(mode, "builder")};
        });

    app.callback(
        {
            .name = "update_nav_active",
            .outputs = {Output("nav-dashboard", "className"), Output("nav-analytics", "className"),
                        Output("nav-builder", "className"), Output("nav-reports", "className"),
                        Output("nav-data-manager", "className"), Output("nav-admin", "className")},
            .inputs = {Input("url", "pathname")},
        },
        [](Callback& cb) -> Outputs {
            // The classes come back by position: the six entries must stay in the order of the six
            // outputs above, or the wrong link is marked.
            auto c = inst::nav_active_classes(opt_str(cb.input(0)));
            return {c[0], c[1], c[2], c[3], c[4], c[5]};
        });

    // ---- sign-in ----
    app.callback(
        {
            .name = "toggle_login",
            .outputs = {Output("login-modal", "opened")},
            .inputs = {Input("open-login", "n_clicks"), Input("login-cancel", "n_clicks")},
            .prevent_initial_call = true,
        },
        [](Callback& cb) -> Outputs {
            if (cb.is_triggered("open-login")) return true;
            if (cb.is_triggered("login-cancel")) return false;
            return no_update;
        });

    // The Data Manager's refusal offers the sign-in dialog too.
    app.callback(
        {
            .name = "open_login_from_data_manager",
            .outputs = {Output("login-modal", "opened")},
            .inputs = {Input("dm-open-login", "n_clicks")},
            .prevent_initial_call = true,
        },
        [](Callback& cb) -> Outputs {
            // The button belongs to page content and can appear after start-up; a missing or zero
            // click count must not open the dialog.
            if (!cb.input(0).truthy()) return no_update;
            return true;
        });

    // Logout and sign-in share this callback because they write the same four outputs. Sign-in
    // goes in order through empty fields, throttle, password decision, session and stores; an
    // early refusal keeps the dialog open and leaves both stores untouched.
    app.callback(
        {
            .name = "handle_auth",
            .outputs = {Output("login-error", "children"), Output("login-modal", "opened"),
                        Output("user-store", "data"), Output("force-password-store", "data")},
            .inputs = {Input("login-submit", "n_clicks"), Input("login-username", "n_submit"),
                       Input("login-password", "n_submit"), Input("logout-btn", "n_clicks")},
            .state = {State("login-username", "value"), State("login-password", "value")},
            .prevent_initial_call = true,
        },
        [](Callback& cb) -> Outputs {
            // Comes before the credential checks, as logging out needs none. Setting user-store to
            // null reruns the callbacks that listen to it, and they read the session again.
            if (cb.is_triggered("logout-btn")) {
                try {
                    cb.session().clear();
                } catch (...) {
                    logger()->warn("Failed to clear session on logout.");
                }
                return {"", false, nullptr, false};
            }
            const std::string username = cb.state(0).str();
            const std::string password = cb.state(1).str();
            // Returns before the throttle is touched, so an empty form does not count as a failed
            // attempt.
            if (username.empty() || password.empty())
                return {std::string(auth::MSG_ENTER_CREDENTIALS), true, no_update, no_update};

            const std::string client = cb.request() ? cb.request()->remote_addr : std::string();
            auto& throttle = auth::SignInThrottle::instance();
            // Asked before the password is verified: during the wait even a correct password is
            // refused, and the refused try is not recorded here as another failure.
            if (int wait = throttle.wait_seconds(client, username); wait > 0) {
                logger()->warn("Sign-in refused for a while after repeated failures (client {}).", client);
                return {auth::throttled_message(wait), true, no_update, no_update};
            }

            auth::SignInDeps deps;
            deps.find_user = find_account;
            deps.verify_password = [](std::string_view pw, std::string_view hash) {
                return idb::verify_password(pw, hash);
            };
            deps.initial_admin_password = idb::known_initial_admin_password();
            deps.admin_password_changed = auth::admin_password_changed();
            auth::SignInDecision d = auth::decide_sign_in(username, password, deps);
            if (!d.ok) {
                throttle.record_failure(client, username);
                return {d.error, true, no_update, no_update};
            }
            throttle.record_success(client, username);
            try {
                // The password hash goes into the session as its version; save_password_change has
                // to refresh it after a change, or this session would no longer match.
                auth::write_sign_in(cb.session(), d.account.username, d.account.role, d.account.password_hash,
                                    d.force_password_change);
            } catch (...) {
                logger()->warn("Failed to persist login session state.");
            }
            // Only the name and role go to the browser store, not the hash. The values serve as a
            // change signal, since the callbacks below take identity and role from the session.
            return {"", false, Json{{"username", d.account.username}, {"role", d.account.role}},
                    d.force_password_change};
        });

    // ---- page area ----
    app.callback(
        {
            .name = "gate_all_pages",
            .outputs = {Output("app-pages", "children")},
            .inputs = {Input("user-store", "data"), Input("url", "pathname")},
        },
        [&app](Callback& cb) -> Outputs {
            std::string path(opt_str(cb.input(1)).value_or("/"));
            // Trailing slashes are dropped for the comparison only: /release_notes/ becomes
            // /release_notes and stays open to visitors who are not signed in. The size check
            // keeps "/" itself, and page_layout still gets the path as it came.
            std::string trimmed = path;
            while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
            if (trimmed == "/release_notes") return app.page_layout(path);
            if (auth::viewer_user(cb.session())) return app.page_layout(path);
            return sign_in_required();
        });

    app.callback(
        {
            .name = "update_user",
            .outputs = {Output("current-user", "children"), Output("account-menu-wrap", "style"),
                        Output("open-login", "style")},
            .inputs = {Input("user-store", "data")},
        },
        [](Callback& cb) -> Outputs {
            // The account menu and the sign-in button swap places: one of the two is shown, the
            // other hidden. Because the session is read rather than user-store, a leftover store
            // value does not show a name.
            if (auto u = auth::session_user(cb.session()))
                return {u->username + " (" + u->role + ")", SHOWN, HIDDEN};
            return {auth::guest_access_enabled() ? "Guest (viewer)" : "Guest", HIDDEN, SHOWN};
        });

    // ---- dialogs ----
    app.callback(
        {
            .name = "toggle_force_password_modal",
            .outputs = {Output("force-password-modal", "opened")},
            .inputs = {Input("force-password-store", "data"), Input("user-store", "data"),
                       Input("password-modal", "opened")},
        },
        [](Callback& cb) -> Outputs {
            // An open password dialog takes precedence, so the two do not stack. Closing it fires
            // this callback again, and the notice returns if the change is still due.
            if (cb.input(2).truthy()) return false;
            // Strict comparison: null, a number or the text "true" does not count as forced.
            const bool forced = cb.input(0).json() == Json(true);
            // Both sides must agree: a flag left over in the browser store does not raise the
            // dialog once the session no longer requires a change.
            return forced && auth::password_change_required_for_session(cb.session());
        });

    app.callback(
        {
            .name = "toggle_profile_modal",
            .outputs = {Output("profile-modal", "opened"), Output("profile-user", "children"),
                        Output("profile-role", "children")},
            .inputs = {Input("open-profile", "n_clicks"), Input("profile-close", "n_clicks"),
                       Input("profile-open-password", "n_clicks")},
            .prevent_initial_call = true,
        },
        [](Callback& cb) -> Outputs {
            if (cb.is_triggered("open-profile")) {
                if (auto u = auth::session_user(cb.session()))
                    return {true, "Username: " + u->username, "Role: " + u->role};
                return {false, "", ""};
            }
            // Reached by Close and by the change-password button. The latter also fires
            // toggle_password_modal, so this dialog closes as the other opens.
            return {false, no_update, no_update};
        });

    app.callback(
        {
            .name = "toggle_password_modal",
            .outputs = {Output("password-modal", "opened"), Output("password-msg", "children"),
                        Output("password-msg", "c"), Output("password-current", "value"),
                        Output("password-new", "value"), Output("password-confirm", "value")},
            .inputs = {Input("open-password", "n_clicks"), Input("profile-open-password", "n_clicks"),
                       Input("force-password-open", "n_clicks"), Input("password-cancel", "n_clicks")},
            .state = {State("force-password-store", "data")},
            .prevent_initial_call = true,
        },
        [](Callback& cb) -> Outputs {
            if (cb.is_triggered("open-password") || cb.is_triggered("profile-open-password") ||
                cb.is_triggered("force-password-open"))
                return {true, "", "red", "", "", ""};
            // Only Cancel gets here. While the change is forced the dialog stays open with a
            // message, and no_update keeps what was typed.
            if (cb.state(0).json() == Json(true))
                return {true, std::string(auth::MSG_MUST_CHANGE), "red", no_update, no_update, no_update};
            return {false, "", "red", "", "", ""};
        });

    app.callback(
        {
            .name = "save_password_change",
            .outputs = {Output("password-msg", "children"), Output("password-msg", "c"),
                        Output("password-modal", "opened"), Output("password-current", "value"),
                        Output("password-new", "value"), Output("password-confirm", "value"),
                        Output("force-password-store", "data")},
            .inputs = {Input("password-save", "n_clicks"), Input("password-current", "n_submit"),
                       Input("password-new", "n_submit"), Input("password-confirm", "n_submit")},
            .state = {State("password-current", "value"), State("password-new", "value"),
                      State("password-confirm", "value")},
            .prevent_initial_call = true,
        },
        [](Callback& cb) -> Outputs {
            std::optional<auth::Viewer> user = auth::session_user(cb.session());
            auth::PasswordChangeDeps deps;
            // Left unset when nobody is signed in. The account to change comes from the session,
            // not from anything the browser sends in the form.
            if (user) deps.session_user = user->username;
            deps.password_hash = [](const std::string& name) -> std::optional<std::string> {
                auto u = idb::get_user(name);
                if (!u) return std::nullopt;
                return u->password_hash;
            };
            deps.verify_password = [](std::string_view pw, std::string_view hash) {
                return idb::verify_password(pw, hash);
            };
            deps.update_password = [](const std::string& name, const std::string& pw) {
                // A store error thrown as std::exception becomes false, so decide_password_change
                // can treat it as a failed save instead of the callback breaking off.
                try {
                    return idb::update_user_password(name, pw);
                } catch (const std::exception& e) {
                    logger()->error("Failed to update password for {}: {}", name, e.what());
                    return false;
                }
            };
            auth::PasswordChangeDecision d =
                auth::decide_password_change(cb.state(0).str(), cb.state(1).str(), cb.state(2).str(), deps);
            if (d.changed && user) {
                // The new hash is the session's new version, so this session stays valid.
                try {
                    // The user is read again because a hash fetched before the change is out of
                    // date by now.
                    if (auto u = idb::get_user(user->username))
                        auth::refresh_after_password_change(cb.session(), u->password_hash);
                } catch (...) {
                    logger()->debug("Unable to update session flag after password change.");
                }
                if (user->role == "admin") {
                    try {
                        idb::set_setting("admin_password_changed", "true");
                        if (user->username == "admin") idb::discard_initial_admin_password_file();
                    } catch (const std::exception& e) {
                        logger()->error("Failed to record the admin password change: {}", e.what());
                    }
                }
            }
            // The fields start as no_update and are emptied only when the decision asks: clear_all
            // empties all three, clear_current just the current password, so the new one need not
            // be typed again.
            Out cur = no_update, nw = no_update, conf = no_update;
            if (d.fields == auth::FieldsAction::clear_all) cur = nw = conf = "";
            if (d.fields == auth::FieldsAction::clear_current) cur = "";
            // An unset force_store leaves the browser flag alone; a set value overwrites it, and
            // the forced dialog and the navigation links listen to that flag.
            Out force = d.force_store ? Out(*d.force_store) : Out(no_update);
            return {d.message, d.color, d.dialog_open, cur, nw, conf, force};
        });

    app.callback(
        {
            .name = "update_nav_visibility",
            .outputs = {Output("nav-data-manager", "style"), Output("nav-admin", "style")},
            .inputs = {Input("user-store", "data"), Input("force-password-store", "data")},
        },
        [](Callback& cb) -> Outputs {
            auto u = auth::session_user(cb.session());
            if (!u || u->role != "admin") return {HIDDEN, HIDDEN};
            // Here either sign of a pending change is enough, unlike the forced dialog, which
            // needs both. Data Manager disappears while Admin stays, in the order of the outputs.
            if (cb.input(1).json() == Json(true) || auth::password_change_required_for_session(cb.session()))
                return {HIDDEN, SHOWN};
            return {SHOWN, SHOWN};
        });
}

}  // namespace zorovuder::ui::app
