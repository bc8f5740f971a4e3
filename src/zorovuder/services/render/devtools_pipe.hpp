#pragma once
// A Chromium process and its DevTools connection over --remote-debugging-pipe: the browser reads
// NUL-terminated JSON commands on its fd 3 and writes NUL-terminated replies and events on fd 4.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorovuder::services::render::detail {

using Clock = std::chrono::steady_clock;

// A DevTools call that failed; `timed_out` tells a missing answer from an error answer.
struct DevToolsError : std::runtime_error {
    DevToolsError(const std::string& what, bool timed_out_, bool closed_)
        : std::runtime_error(what), timed_out(timed_out_), closed(closed_) {}
    bool timed_out;
    bool closed;
};

class BrowserProcess {
public:
    // Events arrive on the reader thread; the handler may send() but must not call().
    using EventHandler = std::function<void(BrowserProcess&, const nlohmann::json&)>;

    // Starts the browser with a fresh profile under a temporary folder and waits until it answers.
    static std::shared_ptr<BrowserProcess> launch(const std::filesystem::path& binary, EventHandler on_event,
                                                  std::chrono::milliseconds startup_timeout);
    ~BrowserProcess();

    // Sends a command and waits for its answer's `result`; throws DevToolsError.
    nlohmann::json call(const std::string& method, nlohmann::json params, const std::string& session_id,
                        Clock::time_point deadline);
    // Sends a command without waiting for its answer.
    void send(const std::string& method, nlohmann::json params, const std::string& session_id);

    bool alive() const { return alive_.load(); }
    pid_t pid() const { return pid_; }
    // Last lines the browser wrote to its standard error, for diagnostics.
    std::string stderr_tail() const;
    // Ends the browser: a polite Browser.close, then SIGKILL to its process group.
    void terminate();

    static std::vector<std::string> launch_arguments(const std::filesystem::path& profile_dir, bool as_root);

private:
    BrowserProcess() = default;
    void reader_loop();
    int write_message(const nlohmann::json& msg);
    void fail_all_pending(const std::string& why);

    pid_t pid_ = -1;
    int fd_ = -1;
    std::filesystem::path profile_dir_;
    std::thread reader_;
    std::atomic<bool> alive_{false};
    std::atomic<int> next_id_{1};
    EventHandler on_event_;

    std::mutex write_mu_;
    mutable std::mutex pending_mu_;
    std::map<int, std::promise<nlohmann::json>> pending_;
    std::string closed_reason_;
    std::once_flag terminated_;
};

}  // namespace zorovuder::services::render::detail
