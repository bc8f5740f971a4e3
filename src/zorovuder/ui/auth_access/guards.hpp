#pragma once
// Page guards: every page except the release notes is an empty container with a content identifier,
// filled by its guard callback (input user-store, also at first load) with the page body for a viewer
// (or, for the two administration pages, an administrator whose initial password was replaced), and
// with the refusal otherwise.
//
// Page modules register their body builder for their content identifier:
//
//   void register_page(webui::App& app, auth_access::PageGuards& guards) {
//     guards.set_body("dashboard-content", [](webui::Callback& cb, const Viewer& v) { return body(v); });
//     app.callback(...);  // the page's own callbacks
//   }
//
// The shell registers every guard once all modules have loaded; a content without a body renders an
// empty container behind its guard.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "webui/app.hpp"
#include "webui/components.hpp"
#include "zorovuder/ui/auth_access/auth_access.hpp"

namespace zorovuder::ui::auth_access {

enum class GuardCheck { viewer, admin, ai };

struct GuardSpec {
    std::string_view name;        // protect_dashboard
    std::string_view content_id;  // dashboard-content
    GuardCheck check;
    std::string_view hint;  // small dimmed hint under "Sign in required" (viewer guards)
};

// Every guard, in table order.
const std::vector<GuardSpec>& guard_table();

using PageBody = std::function<webui::Component(webui::Callback& cb, const Viewer& viewer)>;

// Refusals as shown by the guards.
webui::Component viewer_refusal(std::string_view hint);  // "Sign in required" + hint
webui::Component reports_refusal();
webui::Component admin_refusal(
    bool signed_in_admin);  // "Access denied" / "Change default admin password first."
webui::Component dm_refusal(bool signed_in_admin);  // "Access restricted" / "Admin setup required"
webui::Component ai_disabled();

class PageGuards {
  public:
    explicit PageGuards(webui::App& app) : app_(app) {}
    // The body builder for a content identifier of the guard table (throws std::invalid_argument for an
    // unknown one).
    void set_body(std::string_view content_id, PageBody body);
    bool has_body(std::string_view content_id) const;
    // Registers one guard callback per table entry; call once, after every page module.
    void register_guards(bool ai_enabled);

  private:
    webui::App& app_;
    std::map<std::string, PageBody, std::less<>> bodies_;
};

}  // namespace zorovuder::ui::auth_access
