// halvex-lab-dev: serves the application in the foreground for development (the launcher does not use
// this). HALVEX_HOST, HALVEX_PORT and HALVEX_DEBUG override the stored serving address.
#include <iostream>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "webui/server.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"
#include "zorovuder/ui/app/app.hpp"

namespace utils = zorovuder::core::utils;
namespace idb = zorovuder::services::internal_db;

int main() {
    auto log = utils::get_logger("zorovuder.ui.app");
    try {
        // The store has to be ready first, because the address lookup below reads stored settings
        // from it.
        idb::init_internal_db();
    } catch (const std::exception& e) {
        std::cerr << "Failed to initialize internal database: " << e.what() << std::endl;
        return 1;
    }
    // A failed read counts as an unset setting, so the defaults apply instead of the program
    // ending.
    auto setting = [](const char* key) -> std::optional<std::string> {
        try {
            return idb::get_setting(key);
        } catch (...) {
            return std::nullopt;
        }
    };
    zorovuder::ui::app::DevAddress addr = zorovuder::ui::app::resolve_dev_address(
        setting, [](const char* name) { return utils::get_env(name); });
    for (const auto& w : addr.warnings) log->warn(w);
    const std::string host = addr.host;
    const int port = addr.port;
    const bool debug = addr.debug;

#ifndef _WIN32
    // Only the main thread takes SIGINT/SIGTERM, and stops the server cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Set before load_app and the server can start threads, since a new thread inherits the mask
    // of its creator. A thread with the signals unblocked could otherwise take one and end the
    // process without a clean stop.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
#endif
    std::shared_ptr<webui::App> app;
    try {
        app = zorovuder::ui::app::load_app({.debug = debug});
    } catch (const std::exception& e) {
        std::cerr << "App import failed: " << e.what() << std::endl;
        return 1;
    }
    webui::Server server(*app, {.host = host, .port = port});
    // Binding as a step of its own lets a taken port be reported with exit code 1 before the
    // address is announced.
    if (!server.bind()) {
        std::cerr << "Cannot serve on " << host << ":" << port << ": " << server.error() << std::endl;
        return 1;
    }
    std::cout << "Halvex Lab (development) serving on http://" << (host == "0.0.0.0" ? "127.0.0.1" : host)
              << ":" << server.port() << std::endl;
#ifndef _WIN32
    server.start();
    int sig = 0;
    // The main thread sleeps here until a blocked SIGINT or SIGTERM is pending, then goes on to
    // stop the server.
    sigwait(&stop_signals, &sig);
    server.stop();
#else
    server.listen();
#endif
    utils::flush_all();
    return 0;
}
