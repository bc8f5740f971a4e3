// Loading the application: the start-up steps in their order, the page registry and the page modules.
#include "zorovuder/ui/app/app.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <arpa/inet.h>
#include <unistd.h>
#else
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/secret_key.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"
#include "zorovuder/ui/auth_access/guards.hpp"
#include "zorovuder/ui/instruments/instruments.hpp"
#include "zorovuder/ui/release_notes/release_notes.hpp"
#include "zorovuder/ui/resources/resources.hpp"

// Generated at configure time: the page families that are built, in load order.
#include "zv_ui_app/page_modules.inc"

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

std::string instrument_title(std::string_view mode, std::string_view page) {
    return inst::instrument_page_title(mode, page) + " - Halvex Lab";
}

// Tells whether a host name is a plain IPv4 or IPv6 address. inet_pton needs a terminated string,
// hence the copy, and returns 1 only for text that parses as a whole address; 16 bytes hold the
// larger IPv6 result.
bool is_ip_literal(std::string_view host) {
    std::string h(host);
    // An IPv6 host may arrive in brackets: "[::1]" is cut to "::1" before parsing. The size check
    // leaves "[]" uncut, and it then fails both parses.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    unsigned char buf[16];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// Lower-cased because the host filter compares against lower-cased names. A failed lookup gives an
// empty name, which the filter takes as having no machine name to match.
std::string machine_host_name() {
    // Zero-filled and passed one byte short, so the name stays terminated even when it is cut off.
    char name[256] = {0};
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return utils::to_lower(name);
}

}  // namespace

// Built once on first use and shared by reference afterwards. The content ids are the contract
// with the code that fills the containers: /analytics and /scanner/analytics both use
// analytics-content, while /pro/analytics has its own id, so renaming one here breaks whatever
// targets it.
const std::vector<PageEntry>& page_registry() {
    static const std::vector<PageEntry> pages = {
        {"/", "Dashboard", 0, "Dashboard \u2014 Halvex Lab", ""},
        {"/scanner/dashboard", "Dashboard", 0, instrument_title("scanner", "dashboard"), "dashboard-content"},
        {"/pro/dashboard", "Dashboard", 0, instrument_title("pro", "dashboard"), "pro-dashboard-content"},
        {"/analytics", "Analytics", 1, "Analytics \u2014 Halvex Lab", "analytics-content"},
        {"/scanner/analytics", "Analytics", 1, instrument_title("scanner", "analytics"), "analytics-content"},
        {"/pro/analytics", "Analytics", 1, instrument_title("pro", "analytics"), "pro-analytics-content"},
        {"/builder", "Builder", 3, "Builder \u2014 Halvex Lab", "builder-content"},
        {"/scanner/builder", "Builder", 2, instrument_title("scanner", "builder"), "builder-content"},
        {"/pro/builder", "Builder", 2, instrument_title("pro", "builder"), "pro-builder-content"},
        {"/reports", "Reports", 3, "Reports \u2014 Halvex Lab", "reports-content"},
        {"/data_manager", "Data Manager", std::nullopt, "Data Manager \u2014 Halvex Lab", "dm-content"},
        {"/admin", "Admin", std::nullopt, "Admin Panel - Halvex Lab", "admin-content"},
        {"/release_notes", "Release Notes", std::nullopt, "Release Notes - Halvex Lab", ""},
    };
    return pages;
}

// The generated modules keep their order and the release notes come last, since load_app wires
// that page straight from the registry. A module listed without a register function still appears
// here, although load_app skips it.
const std::vector<std::string>& page_module_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& m : PAGE_MODULES) n.emplace_back(m.name);
        n.emplace_back("zorovuder.ui.release_notes.page");
        return n;
    }();
    return names;
}

// The object returned is fully wired: pages first, then the page modules and their guards, then
// layout, routes and shell callbacks. When a step throws past this function, the caller gets no
// App at all rather than a half-built one.
std::shared_ptr<App> load_app(const LoadOptions& options) {
    auto log = logger();
    // 1. The internal store.
    idb::init_internal_db();
    // 2. Lab-database indexes; an unreachable or unconfigured lab database must not stop start-up.
    try {
        zorovuder::core::data_engine::init_data_engine();
    } catch (...) {
    }
    // 3. The application log.
    utils::configure_logging();

    // 4-6. The application object with its session secret and cookie flags.
    AppConfig cfg;
    cfg.title = std::string(APP_TITLE);
    cfg.assets_dir = resources::resolve_assets_folder();
    cfg.session_secret = utils::get_session_secret();
    cfg.cookie.secure = utils::is_truthy(utils::get_env("HALVEX_SECURE_COOKIE").value_or(""));
    cfg.cookie.same_site = "Lax";
    cfg.debug = options.debug;
    // Every style sheet and script at the top of the assets folder ships with the pages that use it
    // (shell.css first, then by name).
    {
        std::vector<std::string> css, js;
        std::error_code ec;
        // The error_code form does not throw when the folder cannot be opened; the loop then sees
        // no entries and only shell.css is listed.
        for (const auto& e : std::filesystem::directory_iterator(cfg.assets_dir, ec)) {
            if (!e.is_regular_file(ec)) continue;
            const std::string name = e.path().filename().string();
            if (e.path().extension() == ".css" && name != "shell.css") css.push_back(name);
            if (e.path().extension() == ".js") js.push_back(name);
        }
        // Directory order is unspecified, so sorting gives the same load order on each start:
        // b.css, shell.css and a.css end up as shell.css, a.css, b.css.
        std::sort(css.begin(), css.end());
        std::sort(js.begin(), js.end());
        cfg.stylesheets = {"shell.css"};
        cfg.stylesheets.insert(cfg.stylesheets.end(), css.begin(), css.end());
        cfg.scripts = js;
    }
    cfg.theme = Json{{"primaryColor", "orange"}, {"colorScheme", "light"}};
    auto app = std::make_shared<App>(std::move(cfg));
    app->set_logger(utils::get_logger("zorovuder.ui.webui"));

    // Host names served besides loopback: with LAN access on, the addresses and names of this machine
    // (a rebinding domain is neither).
    const bool allow_lan = utils::setting_bool([] {
        // A failed read is passed on as an unset value, so a store error at this point does not
        // stop start-up.
        try {
            return idb::get_setting("external_db_allow_lan");
        } catch (...) {
            return std::optional<std::string>{};
        }
    }());
    if (allow_lan) {
        std::string bind_host;
        try {
            bind_host = utils::to_lower(utils::trim(idb::get_setting("external_db_bind_host").value_or("")));
        } catch (...) {
        }
        const std::string host_name = machine_host_name();
        // Both names are captured by value because the filter is still used after load_app has
        // returned and its locals are gone.
        app->set_host_filter([bind_host, host_name](std::string_view name) {
            std::string n = utils::to_lower(name);
            if (is_ip_literal(n)) return true;
            if (!bind_host.empty() && n == bind_host) return true;
            // Without a machine name the comparisons below would run against an empty string and a
            // bare ".local", so the answer is given first.
            if (host_name.empty()) return false;
            return n == host_name || n == host_name + ".local" || n.rfind(host_name + ".", 0) == 0;
        });
    }

    // The page registry: every page but "/" and the release notes is an empty container that its guard fills.
    for (const auto& p : page_registry()) {
        Page page{.path = p.path, .name = p.name, .order = p.order, .title = p.title};
        if (p.path == "/release_notes") {
            page.layout = [] { return release_notes::layout(); };
        } else {
            // Copied into the closure, so the layout function owns its id. The dashboard at "/"
            // has none and gets a plain Div.
            const std::string content = p.content_id;
            page.layout = [content] {
                Component c = html::Div();
                if (!content.empty()) c.id(content);
                return c;
            };
        }
        app->register_page(std::move(page));
    }

    // 7. Page modules in their fixed order.
    auth::PageGuards guards(*app);
    for (const auto& m : PAGE_MODULES) {
        if (!m.register_fn) continue;
        try {
            m.register_fn(*app, guards);
            log->info("Imported page module: {}", m.name);
        } catch (const std::exception& e) {
            // Logged with the module's name, then rethrown: one broken module stops loading rather
            // than leaving pages without their content.
            utils::log_exception(log, std::string("Failed to import page module: ") + m.name, e);
            throw;
        }
    }
    log->info("Imported page module: {}", "zorovuder.ui.release_notes.page");
    // Kept after the loop: by then every module with a register function has been handed this same
    // guards object.
    guards.register_guards(false);

    // 8. Layout, HTTP routes, callbacks.
    app->set_layout(shell_layout);
    register_http_routes(*app);
    register_shell_callbacks(*app);
    app->set_callback_workers(8);
    return app;
}

}  // namespace zorovuder::ui::app
