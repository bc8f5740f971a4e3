#pragma once
// The operating-system side of the launcher: message boxes, the notification-area icon with its menu and
// balloons, opening folders and addresses, and replacing the process. One implementation per platform
// (Linux: GTK + AppIndicator + libnotify, or headless without a desktop session; Windows: Shell_NotifyIcon).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tray_launcher {

// What a termination signal asks for: SIGINT/SIGTERM stop, SIGHUP restarts.
enum class TerminationRequest { stop, restart };

struct TrayMenuItem {
    std::string label;
    bool enabled = true;
    std::function<void()> action;  // runs on the thread of the tray's event loop
};

// 8-bit RGBA pixels, row by row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

class Platform {
  public:
    virtual ~Platform() = default;

    // True when a tray icon and dialogs can be shown (a desktop session on Linux; always on Windows).
    virtual bool has_desktop() const = 0;

    // The process's application user-model identifier; throws when it cannot be set (Linux has none).
    virtual void set_app_user_model_id(std::string_view id) = 0;

    // A message box with an OK button and the information icon, waiting until it is closed. Without a
    // desktop the text goes to standard error. Never throws.
    virtual void show_message(std::string_view title, std::string_view message) = 0;

    // Opens a folder in the file manager / an address in the default browser, with an argument vector
    // (never a shell command line). False when the opener could not be started.
    virtual bool open_folder(const std::filesystem::path& folder) = 0;
    virtual bool open_url(std::string_view url) = 0;

    // Builds the tray icon (hidden until set_tray_visible). Throws when the icon cannot be created.
    virtual void create_tray(std::string_view name, std::string_view tooltip, const RgbaImage& icon,
                             std::vector<TrayMenuItem> items) = 0;
    virtual void set_tray_visible(bool visible) = 0;
    // A balloon of the tray icon; throws when it cannot be shown (callers ignore that).
    virtual void notify(std::string_view text, std::string_view title) = 0;

    // Runs the tray's event loop on the calling thread: `setup` runs once inside the loop, then the loop
    // runs until stop_tray(). SIGINT, SIGTERM and SIGHUP call `on_signal` inside the loop. Throws when the
    // loop cannot run.
    virtual void run_tray_loop(const std::function<void()>& setup,
                               const std::function<void(TerminationRequest)>& on_signal) = 0;
    // Hides the icon and makes run_tray_loop return. Safe from the loop's thread and from signal threads.
    virtual void stop_tray() = 0;
};

// The platform of this build: on Linux a desktop implementation when a display can be opened (and
// `allow_desktop` is true), else the headless one.
std::unique_ptr<Platform> make_platform(bool allow_desktop = true);

// Signals that end or restart a launcher without tray. Call block_termination_signals() before any
// thread starts so that only wait_for_termination_signal() receives them.
void block_termination_signals();
// Waits for SIGINT or SIGTERM (stop) or SIGHUP (restart).
TerminationRequest wait_for_termination_signal();

// Replaces the running process by a new start of the same program file with the same arguments.
// Every inherited descriptor above 2 is marked close-on-exec first, so a listening socket that survived
// the server's stop cannot make the new process believe another instance is running. Returns only on
// failure (with the error text).
std::string replace_process(const std::vector<std::string>& argv);

// The program's arguments as given to main(), kept for replace_process.
void set_program_arguments(int argc, char** argv);
const std::vector<std::string>& program_arguments();

}  // namespace tray_launcher
