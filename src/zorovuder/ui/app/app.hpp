#pragma once
// The web application the launcher serves: internal store and lab-data start-up, logging, the signed
// session, every page module in a fixed order, the shell layout (header, page area, dialogs), the shell's
// callbacks and the two plain HTTP endpoints.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webui/app.hpp"
#include "webui/components.hpp"

namespace zorovuder::ui::app {

inline constexpr std::string_view APP_VERSION = "1.1.1";
inline constexpr std::string_view MAIN_BG = "#f9f9f9";
inline constexpr std::string_view PRIMARY_BG = "#001D35";
inline constexpr std::string_view APP_TITLE = "Halvex Lab";

// One entry of the page registry.
struct PageEntry {
    std::string path;
    std::string name;
    std::optional<int> order;
    std::string title;
    std::string content_id;  // empty for "/" and the release notes
};
// Every page, in registration order.
const std::vector<PageEntry>& page_registry();

// Page modules in load order ("zorovuder.ui.dashboard.page", …).
const std::vector<std::string>& page_module_names();

webui::Component build_header();
webui::Component shell_layout();

// The shell's callbacks (routing, navigation, sign-in, dialogs) and the two HTTP endpoints.
void register_shell_callbacks(webui::App& app);
void register_http_routes(webui::App& app);

// Options of the application object.
struct LoadOptions {
    bool debug = false;
};

// Loads the application (the start-up steps in order). Throws when a step that may stop start-up fails
// (internal database, logging, session secret, a page module).
std::shared_ptr<webui::App> load_app(const LoadOptions& options = {});

// The serving address of halvex-lab-dev: the stored bind host and HTTP port, overridden by HALVEX_HOST and
// HALVEX_PORT (a port that is not a whole number, or outside 1-65535, gives 8050 with a warning; an empty
// host gives 127.0.0.1), and HALVEX_DEBUG.
struct DevAddress {
    std::string host;
    int port = 8050;
    bool debug = false;
    std::vector<std::string> warnings;
};
DevAddress resolve_dev_address(const std::function<std::optional<std::string>(const char*)>& setting,
                               const std::function<std::optional<std::string>(const char*)>& env);

// `_callback_triggered_id`: the canonical id of the input that fired the running callback, or none.
std::optional<std::string> callback_triggered_id() noexcept;

}  // namespace zorovuder::ui::app
