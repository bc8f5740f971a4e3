#pragma once
// The launcher: start sequence, hand-over to a running instance, preflight, the served HTTP server, the
// tray menu, restart and stop. Operating-system work goes through Platform; the internal store and the
// web application are reached through LauncherEnv so that the sequence can run on any of them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "tray_launcher/platform.hpp"

namespace webui {
class App;
class Server;
}  // namespace webui

namespace tray_launcher {

inline constexpr std::string_view APP_VERSION = "1.1.1";
inline constexpr std::string_view APP_USER_MODEL_ID = "ZorovuDer.Tray";
inline constexpr std::string_view TRAY_NAME = "Halvex Lab";
inline constexpr std::string_view STARTUP_FAILED_TITLE = "Halvex Lab startup failed";
inline constexpr int DEFAULT_HTTP_PORT = 8050;
inline constexpr std::string_view DEFAULT_BIND_HOST = "127.0.0.1";
// Callbacks run on 8 workers; connections get a larger pool so that idle keep-alive connections of a
// few browser tabs cannot starve requests.
inline constexpr int CALLBACK_WORKERS = 8;
inline constexpr int CONNECTION_THREADS = 48;

// ---- Pure parts -------------------------------------------------------------------------------

struct BindSettings {
    std::string host = std::string(DEFAULT_BIND_HOST);
    int port = DEFAULT_HTTP_PORT;
    std::vector<std::string> notes;  // why a configured value was not used (logged by the launcher)
};

using SettingReader = std::function<std::optional<std::string>(const std::string& key)>;

// Host from external_db_bind_host (trimmed; 127.0.0.1 when missing, empty or unreadable), port from
// external_db_port_http (8050 when missing, empty, not a number, unreadable or 0). A port outside 1-65535
// also gives 8050, a host that is neither an IP address nor a host name gives 127.0.0.1, and a host other
// than loopback gives 127.0.0.1 unless external_db_allow_lan is on; each such case leaves a note.
BindSettings read_bind_settings(const SettingReader& get_setting);

bool is_valid_bind_host(std::string_view host);
bool is_loopback_host(std::string_view host);

// "http://host:port", with 0.0.0.0 shown as 127.0.0.1 (IPv6 literals in brackets, :: as ::1).
std::string ui_url(std::string_view host, int port);

// The message, an empty line, then "Logs: " and the logs folder.
std::string startup_failure_message(std::string_view message, const std::filesystem::path& logs_dir);

// TCP connect to host:port (127.0.0.1 for 0.0.0.0) with a time-out: true when accepted, false on
// refusal, time-out or connection error. Throws std::runtime_error when the host cannot be resolved.
bool is_port_busy(const std::string& host, int port, double timeout_seconds = 0.5);

// Loads the application and checks it with an in-process GET of "/": a status of 500 or more is refused.
struct PreflightResult {
    std::shared_ptr<webui::App> app;  // set on success
    std::string failure;              // set on failure
};
PreflightResult load_app_with_preflight(const std::function<std::shared_ptr<webui::App>()>& load_app);

// ---- Server -----------------------------------------------------------------------------------

// The embedded HTTP server on a background thread. The thread never keeps the process alive: the
// launcher ends the process without waiting for it.
class ServerHandle {
  public:
    ServerHandle(std::shared_ptr<webui::App> app, std::string host, int port);
    ~ServerHandle();
    ServerHandle(const ServerHandle&) = delete;
    ServerHandle& operator=(const ServerHandle&) = delete;

    // Binds (throws std::runtime_error with the reason when the address cannot be bound) and starts serving.
    void start();
    // Port actually bound (the configured one, or the ephemeral one for port 0).
    // Closes the server (failures ignored), then waits until its thread ended or `timeout` passed,
    // checking every 0.05 s. True when the thread ended.
    bool stop(double timeout = 3.0);
    int bound_port() const;
    bool running() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// ---- Tray menu ---------------------------------------------------------------------------------

struct TrayActions {
    std::function<void()> open_ui;
    std::function<void()> restart;
    std::function<void()> show_logs_folder;
    std::function<void()> clear_saved_password;
    std::function<void()> stop_exit;
};
std::vector<TrayMenuItem> build_tray_menu(const TrayActions& actions, std::string_view version = APP_VERSION);

// "Clear saved password": deletes the vault entry named by external_db_password_target (when set) and
// returns the balloon text.
std::string clear_saved_password(const SettingReader& get_setting,
                                 const std::function<void(const std::string& target)>& delete_password);

// ---- Start sequence ----------------------------------------------------------------------------

struct LauncherEnv {
    Platform* platform = nullptr;
    std::function<void()> configure_logging;
    std::function<std::filesystem::path()> logs_dir;
    std::function<void()> ensure_runtime_dirs;  // throws on failure
    std::function<void()> init_internal_db;     // throws on failure
    SettingReader get_setting;
    std::function<void(const std::string& target)> delete_saved_password;
    std::function<std::shared_ptr<webui::App>()> load_app;  // throws on failure
    // Where the generated initial administrator password was written, while it is still in use.
    std::function<std::optional<std::filesystem::path>()> initial_admin_password_file;
    std::vector<std::string> argv;    // for Restart
    std::ostream* console = nullptr;  // start message without a tray
};

// Runs the launcher to its end and returns the process exit code. Restart replaces the process and so
// does not return (unless replacing fails).
int run_launcher(LauncherEnv& env);

}  // namespace tray_launcher
