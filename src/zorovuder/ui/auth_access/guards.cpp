/*
 * Decides, for each protected page, whether its container receives the page body or a refusal.
 * Page modules hand in bodies through set_body, and register_guards then turns each table row into
 * one callback that captures its own copy of the row and the body. When the callback runs, it
 * picks the check by the row's kind, returns a refusal at the first failed test, and otherwise
 * calls the body with the viewer it found. Bodies must be set before registration, because later
 * ones do not reach callbacks already made.
 */
#include "zorovuder/ui/auth_access/guards.hpp"

#include <stdexcept>

#include "zorovuder/core/utils/logging.hpp"

namespace zorovuder::ui::auth_access {
using namespace webui;

const std::vector<GuardSpec>& guard_table() {
    // Built once on first use. The rows hold string views of literals, so copies of a row stay
    // valid for the whole run. An empty hint marks rows whose refusal does not use one.
    static const std::vector<GuardSpec> table = {
        {"protect_dashboard", "dashboard-content", GuardCheck::viewer,
         "Please sign in (top-right) to view dashboard data."},
        {"protect_pro_dashboard", "pro-dashboard-content", GuardCheck::viewer,
         "Please sign in (top-right) to view Orvy Pro dashboard data."},
        {"protect_analytics", "analytics-content", GuardCheck::viewer,
         "Please sign in (top-right) to view analytics data."},
        {"protect_pro_analytics", "pro-analytics-content", GuardCheck::viewer,
         "Please sign in (top-right) to view Orvy Pro analytics data."},
        {"protect_builder", "builder-content", GuardCheck::viewer,
         "Please sign in (top-right) to view the builder."},
        {"protect_pro_builder", "pro-builder-content", GuardCheck::viewer,
         "Please sign in (top-right) to view the builder."},
        {"protect_reports", "reports-content", GuardCheck::viewer, ""},
        {"protect_ai", "ai-content", GuardCheck::ai, "Please sign in (top-right) to view AI."},
        {"protect_admin", "admin-content", GuardCheck::admin, ""},
        {"protect_dm", "dm-content", GuardCheck::admin, ""},
    };
    return table;
}

Component viewer_refusal(std::string_view hint) {
    return kit::Stack(
               {
                   kit::Text("Sign in required", {{"c", "red"}, {"fw", 700}, {"size", "lg"}}),
                   kit::Text(std::string(hint), {{"size", "sm"}, {"c", "dimmed"}}),
               },
               {{"align", "center"}, {"gap", "md"}, {"mt", 80}})
        .className("guard-refusal");
}

Component reports_refusal() {
    return kit::Center(kit::Text("Sign in required", {{"c", "red"}, {"fw", 700}, {"size", "lg"}}))
        .className("guard-refusal");
}

Component admin_refusal(bool signed_in_admin) {
    // The flag separates two reasons for refusing: not an administrator at all, or an
    // administrator whose initial password still stands.
    const char* text = signed_in_admin ? "Change default admin password first." : "Access denied";
    return kit::Center(kit::Text(text, {{"c", "red"}, {"fw", 700}}), {{"mt", 70}}).className("guard-refusal");
}

Component dm_refusal(bool signed_in_admin) {
    // Only this case offers the sign-in link, since an administrator who is already signed in has
    // to change the password instead.
    if (!signed_in_admin) {
        return kit::Stack(
                   {
                       kit::Text("Access restricted", {{"c", "red"}, {"fw", 700}, {"size", "lg"}}),
                       kit::Text("You must be signed in as an admin to configure the external database.",
                                 {{"size", "sm"}, {"c", "dimmed"}}),
                       kit::Anchor("Open sign-in dialog", {{"href", "#"}, {"c", "orange"}})
                           .id("dm-open-login"),
                   },
                   {{"align", "center"}, {"mt", 40}})
            .className("guard-refusal");
    }
    return kit::Stack(
               {
                   kit::Text("Admin setup required", {{"c", "red"}, {"fw", 700}, {"size", "lg"}}),
                   kit::Text("Please change the default admin password before using Data Manager.",
                             {{"size", "sm"}, {"c", "dimmed"}}),
               },
               {{"align", "center"}, {"mt", 40}})
        .className("guard-refusal");
}

Component ai_disabled() {
    return kit::Stack(
               {
                   kit::Text("AI Assistant is temporarily disabled.",
                             {{"c", "orange"}, {"fw", 700}, {"size", "lg"}}),
                   kit::Text("This section is hidden while AI is not in use.",
                             {{"size", "sm"}, {"c", "dimmed"}}),
               },
               {{"align", "center"}, {"mt", 80}})
        .className("guard-refusal");
}

void PageGuards::set_body(std::string_view content_id, PageBody body) {
    bool known = false;
    for (const auto& g : guard_table()) known = known || g.content_id == content_id;
    // Rejecting unknown identifiers here makes a misspelt one fail at startup; otherwise the body
    // would be stored and no guard would ever look it up.
    if (!known) throw std::invalid_argument("no page guard for content " + std::string(content_id));
    // A second call for the same identifier replaces the earlier body.
    bodies_[std::string(content_id)] = std::move(body);
}

bool PageGuards::has_body(std::string_view content_id) const {
    // The map's std::less<> comparator lets the string view be looked up without building a
    // std::string.
    return bodies_.find(content_id) != bodies_.end();
}

void PageGuards::register_guards(bool ai_enabled) {
    for (const auto& g : guard_table()) {
        PageBody body;
        // The body is copied as it stands now, and stays empty when no module supplied one.
        if (auto it = bodies_.find(g.content_id); it != bodies_.end()) body = it->second;
        // The lambda runs long after this loop, so it captures the row by value.
        const GuardSpec spec = g;
        app_.callback(
            {
                .name = std::string(spec.name),
                .outputs = {Output(std::string(spec.content_id), "children")},
                .inputs = {Input("user-store", "data")},
            },
            [spec, body, ai_enabled](Callback& cb) -> Outputs {
                std::optional<Viewer> viewer;
                // Administration pages go straight to the session and ignore the user-store value.
                // Guest access therefore cannot open them, and the guest role "user" would not
                // pass either.
                if (spec.check == GuardCheck::admin) {
                    viewer = session_user(cb.session());
                    const bool admin = viewer && !viewer->username.empty() && viewer->role == "admin";
                    if (!admin)
                        return spec.content_id == "dm-content" ? dm_refusal(false) : admin_refusal(false);
                    // This comes after the role test, so other visitors see only the plain denial
                    // and learn nothing about the state of the administrator password.
                    if (!admin_password_ready())
                        return spec.content_id == "dm-content" ? dm_refusal(true) : admin_refusal(true);
                } else {
                    // Tested before the viewer, so with AI off everyone gets the same notice,
                    // signed in or not.
                    if (spec.check == GuardCheck::ai && !ai_enabled) return ai_disabled();
                    // Input 0 is the user-store value, the only input declared above. The result
                    // may be the guest viewer, so a body must not assume a real account.
                    viewer = viewer_data(cb.input(0).json(), cb.session());
                    if (!viewer)
                        return spec.content_id == "reports-content" ? reports_refusal()
                                                                    : viewer_refusal(spec.hint);
                }
                // An empty array gives the container no children. Access was already checked, so a
                // page without a body still shows its refusal to those not allowed.
                if (!body) return Json::array();
                // Both branches have returned by now if no viewer was found, so the dereference
                // always has a value.
                return body(cb, *viewer);
            });
    }
}

}  // namespace zorovuder::ui::auth_access
