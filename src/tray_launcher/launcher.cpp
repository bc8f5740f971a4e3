/*
 * Takes the launcher from process start to exit code. run_launcher prepares folders and database,
 * reads the bind address, hands over to a running instance when the port is busy, and starts the
 * server only after the application has answered a request in process. It then waits for a signal
 * or in the tray loop, and these paths stop the server before finish returns an exit code or
 * replaces the process. ServerHandle keeps the application, the server and the stop flags in a
 * shared State, which lets its detached stop thread outlive the handle.
 */
#include "tray_launcher/launcher.hpp"

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "tray_launcher/tray_icon.hpp"
#include "webui/app.hpp"
#include "webui/server.hpp"
#include "zorovuder/core/utils/logging.hpp"

namespace tray_launcher {
namespace utils = zorovuder::core::utils;

namespace {
auto logger() {
    return utils::get_logger("tray_launcher");
}
}  // namespace

// Exceptions end up as text in failure and not at the caller. The app is stored only in the last
// step, so a result holds either an app or a failure, and callers can test app alone.
PreflightResult load_app_with_preflight(const std::function<std::shared_ptr<webui::App>()>& load_app) {
    PreflightResult out;
    std::shared_ptr<webui::App> app;
    try {
        app = load_app();
        // A null result is thrown as an error so that it takes the same path as a failed load,
        // with a log entry and a message.
        if (!app) throw std::runtime_error("no application");
    } catch (const std::exception& e) {
        utils::log_exception(logger(), "App import failed.", e);
        out.failure = std::string("App import failed: ") + e.what();
        return out;
    } catch (...) {
        utils::log_exception(logger(), "App import failed.");
        out.failure = "App import failed: unknown error";
        return out;
    }
    try {
        int status = app->handle(webui::Request::get("/")).status;
        // Anything below 500, such as a redirect or 404, counts as a working application. A 503 is
        // thrown here and caught just below, giving "App preflight failed: Startup preflight
        // returned HTTP 503".
        if (status >= 500)
            throw std::runtime_error("Startup preflight returned HTTP " + std::to_string(status));
    } catch (const std::exception& e) {
        utils::log_exception(logger(), "App preflight failed before server start.", e);
        out.failure = std::string("App preflight failed: ") + e.what();
        return out;
    } catch (...) {
        utils::log_exception(logger(), "App preflight failed before server start.");
        out.failure = "App preflight failed: unknown error";
        return out;
    }
    out.app = std::move(app);
    return out;
}

// ---- ServerHandle -----------------------------------------------------------------------------

struct ServerHandle::State {
    // Declared before the server, which is built from *app, so that the server is destroyed first
    // and the app after it.
    std::shared_ptr<webui::App> app;
    std::unique_ptr<webui::Server> server;
    std::atomic<bool> started{false};
    // Set by the detached stop thread and polled by stop() on other threads, hence atomic.
    std::atomic<bool> stopped{false};
    std::mutex stop_mutex;
    // Guarded by stop_mutex and never reset, so a handle starts at most one stop thread.
    bool stop_begun = false;
};

ServerHandle::ServerHandle(std::shared_ptr<webui::App> app, std::string host, int port)
    : state_(std::make_shared<State>()) {
    state_->app = std::move(app);
    webui::ServerOptions o;
    o.host = std::move(host);
    o.port = port;
    o.callback_workers = CALLBACK_WORKERS;
    o.connection_threads = CONNECTION_THREADS;
    o.keep_alive_seconds = 2;
    // The app must already be in State here, because the server is constructed from it. Nothing is
    // bound until start().
    state_->server = std::make_unique<webui::Server>(*state_->app, o);
}

ServerHandle::~ServerHandle() {
    // A zero timeout begins the shutdown without waiting for it. The stop thread holds its own
    // reference to State, so the handle can go away meanwhile.
    if (state_->started && !state_->stopped) stop(0.0);
}

void ServerHandle::start() {
    if (!state_->server->bind()) {
        throw std::runtime_error(state_->server->error().empty() ? "Cannot bind the HTTP server address"
                                                                 : state_->server->error());
    }
    state_->server->start();
    // Set only after bind and start succeeded. After a failed bind, stop() returns true at once
    // and the destructor does nothing.
    state_->started = true;
}

// May be called repeatedly and from several threads: the first call after start() launches the
// shutdown, later ones only wait for it, each with its own timeout.
bool ServerHandle::stop(double timeout) {
    if (!state_->started) return true;
    {
        std::lock_guard<std::mutex> lock(state_->stop_mutex);
        if (!state_->stop_begun) {
            state_->stop_begun = true;
            // Server::stop joins the serving thread, which waits for running requests: do it aside so that
            // the launcher waits at most `timeout`.
            std::thread([state = state_] {
                // An exception leaving a detached thread would end the process, so it is
                // swallowed. The stopped flag is set even then, otherwise callers would wait out
                // their full timeout.
                try {
                    state->server->stop();
                } catch (...) {
                }
                state->stopped = true;
            }).detach();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    // The flag is checked before the deadline, so stop(0.0) returns true when the server has
    // already stopped and false at once otherwise. Sleeping in 50 ms steps can overrun the
    // deadline slightly.
    while (!state_->stopped) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool ServerHandle::running() const {
    // Stays true during a shutdown until the stop thread has finished.
    return state_->started && !state_->stopped;
}
int ServerHandle::bound_port() const {
    return state_->server->port();
}

// ---- Start sequence ----------------------------------------------------------------------------

namespace {

// The value none means that the tray loop ended without a menu action or signal having chosen an
// ending.
enum class Ending { none, stop, restart };

std::string current_thread_name() {
#ifdef _WIN32
    return "main";
#else
    // The buffer starts zeroed, so a failed call or an unnamed thread leaves name[0] at 0 and
    // gives "main".
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name[0] ? name : "main";
#endif
}

}  // namespace

// env.platform must be set, as it is dereferenced at once. Most hooks may be empty and are then
// skipped; an empty load_app throws inside the preflight and ends as an ordinary startup failure.
int run_launcher(LauncherEnv& env) {
    Platform& platform = *env.platform;
    std::ostream& console = env.console ? *env.console : std::cerr;
    if (env.configure_logging) env.configure_logging();
    auto log = logger();
    // Falls back to the temporary folder when the hook is empty or throws, so that a failure
    // message still has a folder to name.
    auto logs_dir = [&] {
        try {
            return env.logs_dir ? env.logs_dir() : std::filesystem::temp_directory_path();
        } catch (...) {
            return std::filesystem::temp_directory_path();
        }
    };
    auto fail = [&](std::string_view text) {
        platform.show_message(STARTUP_FAILED_TITLE, startup_failure_message(text, logs_dir()));
        utils::flush_all();
        return 1;
    };

#ifdef _WIN32
    log->info("Launcher start (pid={})", static_cast<long>(GetCurrentProcessId()));
#else
    log->info("Launcher start (pid={})", static_cast<long>(getpid()));
#endif
    try {
        platform.set_app_user_model_id(APP_USER_MODEL_ID);
    } catch (...) {
        log->debug("Failed to set AppUserModelID.");
    }

    try {
        // The order matters: the folders come first, then the database, and only then are the
        // settings read.
        if (env.ensure_runtime_dirs) env.ensure_runtime_dirs();
    } catch (const std::exception& e) {
        utils::log_exception(log, "Failed to create the runtime folder.", e);
        return fail(e.what());
    }
    try {
        if (env.init_internal_db) env.init_internal_db();
    } catch (const std::exception& e) {
        utils::log_exception(log, "Failed to initialize internal DB before reading launcher settings.", e);
        // The dialog shows a fixed sentence here, while the details of the exception go to the log
        // only.
        return fail("Failed to initialize internal database.");
    } catch (...) {
        log->error("Failed to initialize internal DB before reading launcher settings.");
        return fail("Failed to initialize internal database.");
    }

    BindSettings bind = read_bind_settings(env.get_setting);
    for (const auto& note : bind.notes) log->warn(note);
    const std::string url = ui_url(bind.host, bind.port);

    bool busy = false;
    try {
        // Probing before the application is loaded lets a second start hand over quickly. A host
        // that cannot be resolved throws, which is reported as a startup failure and not as a free
        // port.
        busy = is_port_busy(bind.host, bind.port);
    } catch (const std::exception& e) {
        utils::log_exception(log, "Port probe failed.", e);
        return fail(e.what());
    }
    if (busy) {
        log->info("Port {} busy; opening existing UI and exiting launcher.", bind.port);
        // A busy port is an expected case and not an error: the user gets the existing UI and the
        // exit code is 0.
        platform.open_url(url);
        platform.show_message(TRAY_NAME, "Halvex Lab is already running.\nOpening " + url);
        utils::flush_all();
        return 0;
    }

    PreflightResult pre = load_app_with_preflight(env.load_app);
    if (!pre.app) return fail(pre.failure);

    auto server = std::make_shared<ServerHandle>(pre.app, bind.host, bind.port);
    try {
        // Binding can still fail after a free probe, for example when another process has taken
        // the port in between.
        server->start();
    } catch (const std::exception& e) {
        utils::log_exception(log, "Failed to start HTTP server.", e);
        return fail(e.what());
    }
    log->info("HTTP server started on {}:{}", bind.host, bind.port);

    std::string password_note;
    try {
        if (env.initial_admin_password_file) {
            if (auto f = env.initial_admin_password_file())
                password_note = "Initial admin password (user \"admin\") is in " + f->string();
        }
    } catch (...) {
    }

    // Written by the menu actions and the termination handler, and read once the tray loop has
    // returned.
    Ending ending = Ending::none;
    auto finish = [&](Ending e) -> int {
        if (e == Ending::restart) {
            log->info("Restarting launcher.");
            utils::flush_all();
            // On success nothing after this call runs, which is why the logs are flushed before
            // it. The lines below are reached only when replacing failed, and give exit code 1.
            // Callers stop the server first so that the new process can bind the same port.
            std::string err = replace_process(env.argv);
            log->error(err);
            utils::flush_all();
            return 1;
        }
        utils::flush_all();
        return 0;
    };

    if (!platform.has_desktop()) {
        // Headless: the address goes to the console and the log; SIGINT/SIGTERM stop, SIGHUP restarts.
        log->info("No desktop session; serving without tray icon at {}", url);
        console << "Halvex Lab " << APP_VERSION << " is running at " << url << "\n";
        if (!password_note.empty()) {
            console << password_note << "\n";
            log->info(password_note);
        }
        console << "Press Ctrl+C to stop." << std::endl;
        TerminationRequest req = wait_for_termination_signal();
        log->info(req == TerminationRequest::restart ? "Restart requested by signal."
                                                     : "Stop requested by signal.");
        // A timeout is only logged. The process then ends or is replaced without waiting any
        // longer for running requests.
        if (!server->stop(3.0)) log->warn("HTTP server did not stop within 3 s.");
        return finish(req == TerminationRequest::restart ? Ending::restart : Ending::stop);
    }

    platform.open_url(url);

    // The actions hold references to locals of this function, so they must not be called after it
    // returns.
    TrayActions actions;
    actions.open_ui = [&] { platform.open_url(url); };
    actions.restart = [&] {
        server->stop(3.0);
        // The ending is stored before stop_tray() lets the loop return. In the opposite order the
        // main path could still read none and treat a restart as a plain stop.
        ending = Ending::restart;
        platform.stop_tray();
    };
    actions.show_logs_folder = [&] {
        auto dir = logs_dir();
        // When the folder cannot be opened directly, its path is passed to open_url as a second
        // attempt.
        if (!platform.open_folder(dir)) platform.open_url(dir.string());
    };
    actions.clear_saved_password = [&] {
        // The clearing happens before the balloon is shown, so a failed notification does not
        // affect it.
        std::string text = clear_saved_password(env.get_setting, env.delete_saved_password);
        try {
            platform.notify(text, TRAY_NAME);
        } catch (...) {
        }
    };
    actions.stop_exit = [&] {
        server->stop(3.0);
        ending = Ending::stop;
        platform.stop_tray();
    };

    try {
        platform.create_tray(TRAY_NAME, TRAY_NAME, make_icon(), build_tray_menu(actions));
    } catch (const std::exception& e) {
        utils::log_exception(log, "Failed to create tray icon object.", e);
        // The shutdown is started without waiting, as the launcher gives up here and returns 1.
        server->stop(0.0);
        return fail("Failed to create tray icon.");
    }

    log->info("Starting tray event loop...");
    try {
        platform.run_tray_loop(
            [&] {
                log->info("Tray setup callback started (thread={}).", current_thread_name());
                // Showing the icon and balloons is optional: an exception is caught inside the
                // callback, so it does not reach the event loop.
                try {
                    platform.set_tray_visible(true);
                    platform.notify("Running at " + url, TRAY_NAME);
                    if (!password_note.empty()) platform.notify(password_note, TRAY_NAME);
                } catch (...) {
                    log->debug("Tray notify failed in setup callback.");
                }
            },
            [&](TerminationRequest req) {
                // Follows the same order as the menu actions: server, ending, then tray.
                server->stop(3.0);
                ending = req == TerminationRequest::restart ? Ending::restart : Ending::stop;
                platform.stop_tray();
            });
        log->warn("Tray event loop exited.");
    } catch (const std::exception& e) {
        utils::log_exception(log, "Tray icon failed to start.", e);
        // Unlike a failed create_tray, this does not end the launcher. The server is still
        // running, so the user is told the address and the process waits for a signal.
        platform.show_message(STARTUP_FAILED_TITLE,
                              startup_failure_message("Tray icon failed to initialize.", logs_dir()));
        platform.show_message(TRAY_NAME, "Application is running, but tray icon is not visible.\nOpen UI: " +
                                             url + "\nLogs: " + logs_dir().string());
        // Keep serving until the process is ended from outside (SIGTERM/SIGINT stop it cleanly).
        TerminationRequest req = wait_for_termination_signal();
        server->stop(3.0);
        return finish(req == TerminationRequest::restart ? Ending::restart : Ending::stop);
    }
    // The loop can also return by itself. The server has not been stopped in that case, so it is
    // done here and treated as a normal stop with exit code 0.
    if (ending == Ending::none) {
        server->stop(3.0);
        ending = Ending::stop;
    }
    return finish(ending);
}

}  // namespace tray_launcher
