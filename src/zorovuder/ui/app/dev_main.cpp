// halvex-lab-dev: serves the application in the foreground for development (the launcher does not use
// this). HALVEX_HOST, HALVEX_PORT and HALVEX_DEBUG override the stored serving address.
#include <charconv>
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

namespace {

std::optional<int> parse_port(std::string_view text) {
  std::string t = utils::trim(text);
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

int main() {
  auto log = utils::get_logger("zorovuder.ui.app");
  try {
    idb::init_internal_db();
  } catch (const std::exception& e) {
    std::cerr << "Failed to initialize internal database: " << e.what() << std::endl;
    return 1;
  }
  auto setting = [](const char* key) -> std::optional<std::string> {
    try {
      return idb::get_setting(key);
    } catch (...) {
      return std::nullopt;
    }
  };
  std::string bind_host = utils::trim(setting("external_db_bind_host").value_or(""));
  if (bind_host.empty()) bind_host = "127.0.0.1";
  int http_port = parse_port(setting("external_db_port_http").value_or("")).value_or(8050);

  // An empty HALVEX_HOST would bind every interface: serve on loopback instead.
  std::string host = utils::trim(utils::get_env("HALVEX_HOST").value_or(bind_host));
  if (host.empty()) host = "127.0.0.1";
  int port = http_port == 0 ? 8050 : http_port;
  if (auto env = utils::get_env("HALVEX_PORT")) {
    if (auto p = parse_port(*env)) {
      port = *p;
    } else {
      log->warn("Invalid HALVEX_PORT value, falling back to 8050.");
      port = 8050;
    }
  }
  if (port < 1 || port > 65535) {
    log->warn("HTTP port {} is outside 1-65535, falling back to 8050.", port);
    port = 8050;
  }
  const bool debug = utils::is_truthy(utils::get_env("HALVEX_DEBUG").value_or(""));

#ifndef _WIN32
  // Only the main thread takes SIGINT/SIGTERM, and stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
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
  if (!server.bind()) {
    std::cerr << "Cannot serve on " << host << ":" << port << ": " << server.error() << std::endl;
    return 1;
  }
  std::cout << "Halvex Lab (development) serving on http://" << (host == "0.0.0.0" ? "127.0.0.1" : host) << ":"
            << server.port() << std::endl;
#ifndef _WIN32
  server.start();
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
#else
  server.listen();
#endif
  utils::flush_all();
  return 0;
}
