// The shell layout: header bar, page area, stores and the four dialogs.
#include "zorovuder/ui/app/app.hpp"
#include "zorovuder/ui/instruments/instruments.hpp"

namespace zorovuder::ui::app {
using namespace webui;
namespace inst = zorovuder::ui::instruments;

namespace {

// The id is what the callbacks address: update_instrument_nav_links replaces the href given here
// for the three instrument links, and update_nav_active replaces the class name.
Component nav_link(const char* label, const char* id, const char* href) {
    return kit::Anchor(label,
                       {{"href", href}, {"c", "white"}, {"fw", 600}, {"size", "md"}, {"underline", "never"}})
        .id(id)
        .className("nav-link");
}

// Starting from Json::array() keeps the result a list even with no options; a default Json value
// would be null. The nested pairs turn into one object per option, with a value and a label.
Json instrument_options() {
    Json out = Json::array();
    for (const auto& o : inst::instrument_select_options())
        out.push_back({{"value", o.value}, {"label", o.label}});
    return out;
}

// Starts closed; toggle_login opens it, and handle_auth reads the two inputs after a click on the
// button or Enter in either field. login-error stays empty until handle_auth writes a refusal into
// it. Unlike the password dialog, this one does not switch off the other ways to close it.
Component login_modal() {
    return kit::Modal(
               {
                   kit::TextInput({{"label", "Username"}, {"autoComplete", "username"}}).id("login-username"),
                   kit::PasswordInput(
                       {{"label", "Password"}, {"mt", "sm"}, {"autoComplete", "current-password"}})
                       .id("login-password"),
                   kit::Text("", {{"c", "red"}, {"size", "sm"}, {"mt", "xs"}}).id("login-error"),
                   kit::Group(
                       {
                           kit::Button("Cancel", {{"variant", "default"}}).id("login-cancel"),
                           kit::Button("Sign in", {{"color", "orange"}}).id("login-submit"),
                       },
                       {{"justify", "flex-end"}, {"mt", "md"}}),
               },
               {{"title", "Sign in"}, {"size", "sm"}, {"centered", true}, {"opened", false}})
        .id("login-modal");
}

// The two texts start empty: toggle_profile_modal fills them from the session when the dialog
// opens. The change-password button closes this dialog and opens the password one through two
// separate callbacks.
Component profile_modal() {
    return kit::Modal(
               {
                   kit::Text("", {{"fw", 700}}).id("profile-user"),
                   kit::Text("", {{"c", "dimmed"}, {"size", "sm"}}).id("profile-role"),
                   kit::Group(
                       {
                           kit::Button("Change password", {{"color", "orange"}}).id("profile-open-password"),
                           kit::Button("Close", {{"variant", "default"}}).id("profile-close"),
                       },
                       {{"justify", "flex-end"}, {"mt", "md"}}),
               },
               {{"title", "Account"}, {"size", "sm"}, {"centered", true}, {"opened", false}})
        .id("profile-modal");
}

// Closing by outside click, Escape or the corner button is switched off, so the dialog closes only
// through callbacks: Cancel goes to toggle_password_modal, which refuses while a change is forced,
// and Save to save_password_change. password-msg gets its colour from those callbacks together
// with its text, so the red set here is just the starting value.
Component password_modal() {
    return kit::Modal(
               {
                   kit::PasswordInput({{"label", "Current password"}, {"autoComplete", "current-password"}})
                       .id("password-current"),
                   kit::PasswordInput(
                       {{"label", "New password"}, {"mt", "sm"}, {"autoComplete", "new-password"}})
                       .id("password-new"),
                   kit::PasswordInput(
                       {{"label", "Confirm new password"}, {"mt", "sm"}, {"autoComplete", "new-password"}})
                       .id("password-confirm"),
                   kit::Text("", {{"size", "sm"}, {"c", "red"}, {"mt", "xs"}}).id("password-msg"),
                   kit::Group(
                       {
                           kit::Button("Cancel", {{"variant", "default"}}).id("password-cancel"),
                           kit::Button("Save", {{"color", "orange"}}).id("password-save"),
                       },
                       {{"justify", "flex-end"}, {"mt", "md"}}),
               },
               {{"title", "Change password"},
                {"size", "sm"},
                {"centered", true},
                {"opened", false},
                {"closeOnClickOutside", false},
                {"closeOnEscape", false},
                {"withCloseButton", false}})
        .id("password-modal");
}

// Offers no way to dismiss it: its one button opens the password dialog.
// toggle_force_password_modal hides this notice while that dialog is open and brings it back if
// the change is still due.
Component force_password_modal() {
    return kit::Modal(
               {
                   kit::Alert("Please change the default admin password before using admin features.",
                              {{"color", "yellow"}, {"variant", "light"}}),
                   kit::Text("Data Manager and destructive operations are blocked until password is updated.",
                             {{"size", "sm"}, {"c", "dimmed"}, {"mt", "sm"}}),
                   kit::Group(
                       {kit::Button("Change password now", {{"color", "orange"}}).id("force-password-open")},
                       {{"justify", "flex-end"}, {"mt", "md"}}),
               },
               {{"title", "Admin password change required"},
                {"size", "md"},
                {"centered", true},
                {"opened", false},
                {"closeOnClickOutside", false},
                {"closeOnEscape", false},
                {"withCloseButton", false}})
        .id("force-password-modal");
}

}  // namespace

// Builds the signed-out scanner state as a starting point; callbacks then adjust links, classes
// and visibility by id. An id that a callback uses has to be renamed in callbacks.cpp as well.
Component build_header() {
    // The selector's local persistence keeps the chosen instrument in the browser, and it can be
    // neither cleared nor deselected, so one instrument stays selected. Data Manager and Admin are
    // built for everybody; update_nav_visibility hides them unless the session belongs to an
    // admin, and hides Data Manager while a password change is pending.
    Component left = kit::Group(
        {
            html::Img(
                {{"src", "/assets/Halvex_Lab_header.png"},
                 {"alt", "Halvex Lab"},
                 {"style", {{"height", "40px"}, {"width", "auto"}, {"margin", 0}, {"display", "block"}}}})
                .id("header-logo"),
            kit::Select({{"data", instrument_options()},
                         {"value", std::string(inst::DEFAULT_INSTRUMENT_MODE)},
                         {"persistence", "local"},
                         {"clearable", false},
                         {"allowDeselect", false},
                         {"size", "xs"},
                         {"w", 150},
                         {"ml", 12},
                         {"comboboxProps", {{"zIndex", 5000}}},
                         {"styles",
                          {{"input",
                            {{"backgroundColor", "rgba(255,255,255,0.12)"},
                             {"borderColor", "rgba(255,255,255,0.25)"},
                             {"color", "white"},
                             {"fontWeight", 700}}}}}})
                .id("instrument-mode-select"),
            kit::Group(
                {
                    nav_link("Dashboard", "nav-dashboard", "/scanner/dashboard"),
                    nav_link("Analytics", "nav-analytics", "/scanner/analytics"),
                    nav_link("Builder", "nav-builder", "/scanner/builder"),
                    nav_link("Reports", "nav-reports", "/reports"),
                    nav_link("Data Manager", "nav-data-manager", "/data_manager"),
                    nav_link("Admin", "nav-admin", "/admin"),
                },
                {{"gap", "lg"}, {"ml", 22}, {"wrap", "nowrap"}}),
        },
        {{"gap", "xs"}, {"align", "center"}, {"wrap", "nowrap"}});

    // open-login starts visible and account-menu-wrap hidden, which fits a visitor who is not
    // signed in; update_user swaps them. keepMounted holds the menu items in the page while the
    // menu is closed, because Profile, Change password and Logout are inputs of callbacks. The
    // version pill leads to the release notes, which gate_all_pages shows without sign-in.
    Component right = kit::Group(
        {
            kit::Anchor("v" + std::string(APP_VERSION), {{"href", "/release_notes"},
                                                         {"size", "sm"},
                                                         {"c", "white"},
                                                         {"fw", 600},
                                                         {"underline", "never"},
                                                         {"style",
                                                          {{"background", "#12324A"},
                                                           {"border", "1px solid rgba(255, 255, 255, 0.18)"},
                                                           {"borderRadius", "999px"},
                                                           {"padding", "4px 10px"},
                                                           {"lineHeight", 1},
                                                           {"display", "inline-flex"},
                                                           {"alignItems", "center"}}}})
                .id("version-pill"),
            kit::Text("", {{"size", "sm"}, {"c", "white"}}).id("current-user"),
            kit::Button("Sign in", {{"variant", "light"}, {"color", "gray"}, {"size", "xs"}})
                .id("open-login"),
            html::Div(
                kit::Menu(
                    {
                        kit::MenuTarget(
                            kit::Button("Account", {{"variant", "light"}, {"color", "gray"}, {"size", "xs"}})
                                .id("account-menu-button")),
                        kit::MenuDropdown({
                            kit::MenuLabel("Personal account"),
                            kit::MenuItem("Profile").id("open-profile"),
                            kit::MenuItem("Change password").id("open-password"),
                            kit::MenuItem("Logout", {{"color", "red"}}).id("logout-btn"),
                        }),
                    },
                    {{"position", "bottom-end"}, {"withArrow", true}, {"keepMounted", true}}))
                .id("account-menu-wrap")
                .style({{"display", "none"}}),
        },
        {{"gap", "sm"}, {"align", "center"}, {"wrap", "nowrap"}});

    // The two groups sit at opposite ends of one unwrapped row. PRIMARY_BG is a string_view, so it
    // is turned into a std::string for the style value.
    return kit::Box(kit::Group({left, right},
                               {{"justify", "space-between"}, {"align", "center"}, {"wrap", "nowrap"}}),
                    {{"px", "sm"}, {"py", 6}})
        .id("app-header")
        .style({{"backgroundColor", std::string(PRIMARY_BG)}, {"color", "white"}, {"border", "none"}});
}

// Header, stores and dialogs sit outside app-pages: gate_all_pages replaces the content of
// app-pages on navigation and sign-in, and the ids the shell callbacks use have to survive that.
// user-store is in local storage and outlives the browser session, while force-password-store is
// in session storage and lasts only as long as the tab. The page area is empty until
// gate_all_pages first runs.
Component shell_layout() {
    return html::Div({
                         build_header(),
                         kit::Box({
                                      core::Location("url"),
                                      core::Store("user-store", nullptr, core::Storage::local),
                                      core::Store("force-password-store", false, core::Storage::session),
                                      html::Div().id("app-pages"),
                                      login_modal(),
                                      profile_modal(),
                                      password_modal(),
                                      force_password_modal(),
                                  })
                             .id("app-main")
                             .style({{"background", std::string(MAIN_BG)}, {"minHeight", "100vh"}}),
                     })
        .id("app-shell");
}

}  // namespace zorovuder::ui::app
