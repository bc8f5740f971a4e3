#pragma once
// The application object: root layout, page registry, callbacks, extra HTTP routes and the request
// pipeline (security checks, framework endpoints, assets, index page). Serve it with webui::Server
// or call handle() in process.
//
//   webui::App app({.title = "Lab", .assets_dir = "assets", .session_secret = secret});
//   app.set_layout([] { return html::Div({core::Location("url"), html::Div().id("page")}); });
//   app.register_page({.path = "/", .name = "Home", .title = "Home - Lab", .layout = home});
//   app.callback({...}, fn);
//   webui::Server server(app, {.host = "127.0.0.1", .port = 8050});
//   server.listen();
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webui/callback.hpp"
#include "webui/component.hpp"
#include "webui/http.hpp"
#include "webui/json.hpp"
#include "webui/session.hpp"

namespace spdlog {
class logger;
}

namespace webui {

struct Page {
    std::string path = {};         // "/reports"; matched without trailing slashes and query part
    std::string name = {};         // "Reports"
    std::optional<int> order = {};  // pages() sorts by order (none last), then registration
    std::string title = {};        // document title while the page is shown
    std::function<Component()> layout = {};  // run on every visit
};

using RouteHandler = std::function<Response(Request&)>;

struct RouteOptions {
    // Same-origin checks (JSON content type + Origin/Referer) for this route when its method is not
    // GET/HEAD. On by default; turn off only for endpoints that change nothing.
    bool csrf_checks = true;
};

struct AppConfig {
    std::string title = "App";                // document title when no page matches
    std::filesystem::path assets_dir = {};    // served at /assets/; built bundle in assets/build/
    std::string session_secret = {};          // required: signs the session cookie
    CookieOptions cookie = {};
    bool debug = false;                       // error texts of callbacks reach the browser
    // Extra style sheets and scripts: names under /assets/ ("app.css"), or absolute paths of the
    // app's own routes ("/x.js"); scripts load after the bundle, before the first render.
    std::vector<std::string> stylesheets = {};
    std::vector<std::string> scripts = {};
    Json theme = Json::object();              // Mantine theme ({"primaryColor": "orange"})
    std::size_t max_body_bytes = 512u << 20;  // request bodies (big row sets travel as states)
    int max_json_depth = 256;
};

class App {
public:
    explicit App(AppConfig config);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- layout and pages ----
    void set_layout(std::function<Component()> root);
    void register_page(Page page);
    // Registered pages in display order.
    std::vector<const Page*> pages() const;
    // The page for a path (trailing slashes and query part ignored), or nullptr.
    const Page* find_page(std::string_view path) const;
    // The page's layout for this path, or the not-found layout.
    Component page_layout(std::string_view path) const;
    // Layout shown for unregistered paths (default: a short "Page not found" notice with a link to "/").
    void set_not_found_layout(std::function<Component(std::string_view path)> fn);

    // ---- callbacks ----
    // Returns the callback's id in the callback graph.
    std::string callback(CallbackSpec spec, CallbackFn fn);
    // A callback run in the browser by a function registered from an asset script:
    //   webui.clientside.register(namespace_, function_name, (inputs..., states..., ctx) => …)
    std::string clientside_callback(CallbackSpec spec, std::string namespace_, std::string function_name);

    // ---- plain HTTP routes beside the framework ----
    // Path segments "<name>" capture one segment: route("GET", "/image/<id>", h) → req.param("id").
    void route(std::string method, std::string path_pattern, RouteHandler handler, RouteOptions options = {});

    // ---- host allow-list ----
    // Host names (without port) always served: localhost, 127.0.0.0/8, ::1, plus these.
    void allow_host(std::string host_name);
    // Extra decision for other names (for example the LAN names while LAN access is on).
    void set_host_filter(std::function<bool(std::string_view host_name)> filter);

    // ---- the request pipeline ----
    // Everything the HTTP server does, without a socket. Thread-safe.
    Response handle(Request request) const;

    const AppConfig& config() const;
    void set_logger(std::shared_ptr<spdlog::logger> logger);
    // Callback workers: at most this many callbacks run at once (the server sets 8).
    void set_callback_workers(int n);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace webui
