/*
 * Starts a headless Chromium process and exchanges NUL-terminated JSON with it over a socket pair.
 * launch() prepares a private folder, spawns the browser, starts the reader thread and proves the
 * connection with one call(). Writers take turns under write_mu_; the reader thread splits the
 * incoming bytes, hands a reply to the promise stored in pending_ under its id, and passes other
 * messages to on_event_. When the stream ends, the reader marks the browser dead and answers the
 * waiting calls with a closing marker. terminate() ends the process before it joins the reader,
 * closes the descriptor and deletes the folder.
 */
#include "zorovuder/services/render/devtools_pipe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program; launch() copies the variables for the child.
extern char** environ;

namespace zorovuder::services::render::detail {

using nlohmann::json;

namespace {

// A descriptor that will not collide with 0–4 in the child after dup2 (a dup2 onto itself would
// keep FD_CLOEXEC and the browser would lose its pipe).
int move_high(int fd) {
    // F_DUPFD_CLOEXEC takes the lowest free number from 10 upwards and sets close-on-exec in the
    // same step. The old descriptor is closed next, so callers must use the returned one.
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// Reads errno at the moment of the call, so it must directly follow the failed system call.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Profiles of renderers whose process was killed (the browser itself exits with its pipe, but its
// folder stays): halvex-render-<pid>-XXXXXX of a pid that no longer runs.
void remove_stale_profiles() {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    for (const auto& e : std::filesystem::directory_iterator(tmp, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("halvex-render-")) continue;
        // The prefix is 14 characters long: "halvex-render-1234-AbCdEf" leaves "1234-AbCdEf", the
        // dash is at 4 and the pid is 1234. Names without that form are skipped.
        const std::string rest = name.substr(14);
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        long pid = 0;
        try {
            pid = std::stol(rest.substr(0, dash));
        } catch (...) {
            continue;
        }
        // Signal 0 just tests for existence. A process of another user fails with EPERM and still
        // counts as running; ESRCH alone lets the folder go. Folders of this process stay for the
        // same reason.
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        // A separate error code, so that a folder that cannot be deleted does not disturb the
        // directory iteration.
        std::error_code rm;
        std::filesystem::remove_all(e.path(), rm);
    }
}

}  // namespace

// Builds the switches without the program name, which launch() puts in front as argv[0].
std::vector<std::string> BrowserProcess::launch_arguments(const std::filesystem::path& profile_dir, bool as_root) {
    std::vector<std::string> args = {
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile_dir.string(),
        // WebGL traces (scattergl, scatter3d) render in software; --use-gl=swiftshader would turn WebGL off.
        "--enable-unsafe-swiftshader",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--disable-default-apps",
        "--disable-component-extensions-with-background-pages",
        "--disable-client-side-phishing-detection",
        "--disable-domain-reliability",
        "--disable-crash-reporter",
        "--disable-breakpad",
        "--no-pings",
        "--metrics-recording-only",
        "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,CertificateTransparencyComponentUpdater",
        // Nothing the page asks for may resolve a host name.
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--disable-dev-shm-usage",
        "--mute-audio",
        "--hide-scrollbars",
        // Pages other than the focused one must not be throttled while they render.
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
    };
    // Chromium's sandbox refuses to run as root; elsewhere it stays on.
    if (as_root) args.emplace_back("--no-sandbox");
    // The start page comes last, as a plain argument after the switches.
    args.emplace_back("about:blank");
    return args;
}

std::shared_ptr<BrowserProcess> BrowserProcess::launch(const std::filesystem::path& binary, EventHandler on_event,
                                                       std::chrono::milliseconds startup_timeout) {
    // The constructor is private, so make_shared cannot be used. From here on a throw destroys
    // self, and its destructor runs terminate(), which cleans up whatever has been recorded in the
    // members so far.
    std::shared_ptr<BrowserProcess> self(new BrowserProcess());
    self->on_event_ = std::move(on_event);

    remove_stale_profiles();
    std::string tmpl =
        (std::filesystem::temp_directory_path() / ("halvex-render-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable and holds the real path
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw DevToolsError(errno_text("cannot create the browser profile folder"), false, true);
    self->profile_dir_ = tmpl;

    // One socket pair carries both directions, which is why the child gets the same end as fd 3
    // and as fd 4.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw DevToolsError(errno_text("cannot create the browser pipe"), false, true);
    int parent_fd = move_high(sv[0]);
    int child_fd = move_high(sv[1]);
    // A browser that stops reading must not block a writer for ever.
    timeval tv{30, 0};
    ::setsockopt(parent_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    self->fd_ = parent_fd;

    // The log, config and cache sit beside the "profile" subfolder, so deleting profile_dir_
    // removes them together.
    const std::string err_path = (self->profile_dir_ / "browser-stderr.log").string();
    const std::string config_home = (self->profile_dir_ / "config").string();
    const std::string cache_home = (self->profile_dir_ / "cache").string();

    std::vector<std::string> args = launch_arguments(self->profile_dir_ / "profile", ::geteuid() == 0);
    // argv holds bare pointers into bin and args; neither may change before posix_spawn has
    // returned.
    std::vector<char*> argv;
    std::string bin = binary.string();
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        // The inherited values are left out rather than followed by a second entry, since which
        // duplicate a program sees is not defined.
        if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_CACHE_HOME=")) continue;
        env_store.emplace_back(v);
    }
    env_store.push_back("XDG_CONFIG_HOME=" + config_home);
    env_store.push_back("XDG_CACHE_HOME=" + cache_home);
    // Pointers are taken once env_store is complete, because a push_back that reallocates would
    // leave earlier ones dangling.
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The actions run in the child in this order. stderr is duplicated from fd 1 after the log is
    // opened there, child_fd is 10 or higher and so survives the steps on 0 to 4, and closing from
    // 5 upwards comes last because it closes child_fd as well.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_adddup2(&fa, child_fd, 3);
    posix_spawn_file_actions_adddup2(&fa, child_fd, 4);
    posix_spawn_file_actions_addclosefrom_np(&fa, 5);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec, so the child starts with an empty
    // mask and default handling for these four, whatever the host program has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group, so that the renderer and GPU children can be ended together.
    posix_spawnattr_setpgroup(&attr, 0);
    // The attributes set above take effect just through these flags. Group 0 makes the child's pid
    // its group id, which terminate() relies on when it signals -pid_.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, bin.c_str(), &fa, &attr, argv.data(), envp.data());
    // The parent's copy of child_fd is closed right after this. If it stayed open, the reader
    // would see no end of stream when the browser exits.
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(child_fd);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) and not
    // errno_text().
    if (rc != 0) {
        ::close(parent_fd);
        self->fd_ = -1;
        std::error_code ec;
        std::filesystem::remove_all(self->profile_dir_, ec);
        throw DevToolsError("cannot start the browser " + bin + ": " + std::strerror(rc), false, true);
    }
    self->pid_ = pid;
    // Set before the thread starts: a browser that exits at once makes the reader store false, and
    // a later store of true would hide that.
    self->alive_ = true;
    self->reader_ = std::thread([p = self.get()] { p->reader_loop(); });

    try {
        // A successful spawn does not yet mean a working browser, so the first answer is awaited
        // here.
        self->call("Browser.getVersion", json::object(), "", Clock::now() + startup_timeout);
    } catch (const DevToolsError& e) {
        // Read before terminate(), which deletes the folder that holds the log.
        std::string tail = self->stderr_tail();
        self->terminate();
        throw DevToolsError("the browser " + bin + " did not start (" + e.what() + ")" +
                                (tail.empty() ? "" : ": " + tail),
                            e.timed_out, true);
    }
    return self;
}

BrowserProcess::~BrowserProcess() { terminate(); }

void BrowserProcess::reader_loop() {
    std::string buf;
    // Offset up to which buf is known to hold no NUL, so that a long message arriving in many
    // chunks is not searched from its beginning each time.
    std::size_t scan_from = 0;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk.data(), static_cast<std::size_t>(n));
        // One read may hold several messages or part of one. With 8 bytes of a complete message
        // (NUL included) followed by 4 bytes of the next, start becomes 8, the erase below leaves
        // those 4, and the next read is appended to them.
        std::size_t start = 0;
        for (;;) {
            std::size_t nul = buf.find('\0', std::max(start, scan_from));
            if (nul == std::string::npos) break;
            json msg = json::parse(std::string_view(buf).substr(start, nul - start), nullptr, false);
            start = nul + 1;
            scan_from = start;
            // Parsing runs without exceptions and marks bad input as discarded; such a message is
            // skipped and the stream goes on after its NUL.
            if (msg.is_discarded() || !msg.is_object()) continue;
            if (msg.contains("id") && msg["id"].is_number_integer()) {
                // The promise is moved out under the lock and fulfilled after it is released. An
                // id that is not registered is dropped: that is the answer to a send() or to a
                // call() that has timed out.
                std::promise<json> p;
                bool found = false;
                {
                    std::lock_guard lk(pending_mu_);
                    auto it = pending_.find(msg["id"].get<int>());
                    if (it != pending_.end()) {
                        p = std::move(it->second);
                        pending_.erase(it);
                        found = true;
                    }
                }
                if (found) p.set_value(std::move(msg));
            } else if (on_event_) {
                // An exception leaving the thread function would end the whole program, so a
                // failing handler loses just its event.
                try {
                    on_event_(*this, msg);
                } catch (...) {
                }
            }
        }
        if (start > 0) {
            buf.erase(0, start);
            scan_from = 0;
        } else {
            scan_from = buf.size();
        }
    }
    // The order matters. call() tests alive_ and registers its promise under pending_mu_, so it
    // either sees false here and throws, or is in pending_ before fail_all_pending() takes the
    // lock and gets its answer.
    alive_ = false;
    fail_all_pending("the browser process exited");
}

void BrowserProcess::fail_all_pending(const std::string& why) {
    std::map<int, std::promise<json>> pending;
    {
        std::lock_guard lk(pending_mu_);
        closed_reason_ = why;
        // Swapping empties pending_ under the lock, and the waiting threads are then woken without
        // it.
        pending.swap(pending_);
    }
    for (auto& [id, p] : pending) p.set_value(json{{"__closed", why}});
}

int BrowserProcess::write_message(const json& msg) {
    std::string text = msg.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\0');
    // Held over the whole loop, since send may take a part of the text and another thread's
    // message must not land in between.
    std::lock_guard lk(write_mu_);
    std::size_t off = 0;
    while (off < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE for the process. A send
        // timeout is returned as its errno.
        ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EPIPE;
        off += static_cast<std::size_t>(n);
    }
    return 0;
}

void BrowserProcess::send(const std::string& method, json params, const std::string& session_id) {
    if (!alive_) return;
    // Takes an id from the same counter as call() but registers no promise, so the reader discards
    // the answer.
    json msg = {{"id", next_id_++}, {"method", method}, {"params", std::move(params)}};
    if (!session_id.empty()) msg["sessionId"] = session_id;
    write_message(msg);
}

json BrowserProcess::call(const std::string& method, json params, const std::string& session_id,
                          Clock::time_point deadline) {
    const int id = next_id_++;
    std::future<json> fut;
    {
        // The promise is registered before the command is written, because the answer can arrive
        // before write_message() returns.
        std::lock_guard lk(pending_mu_);
        if (!alive_) throw DevToolsError(closed_reason_.empty() ? "the browser is not running" : closed_reason_, false, true);
        std::promise<json> p;
        fut = p.get_future();
        pending_.emplace(id, std::move(p));
    }
    json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session_id.empty()) msg["sessionId"] = session_id;
    if (int err = write_message(msg); err != 0) {
        {
            std::lock_guard lk(pending_mu_);
            pending_.erase(id);
        }
        // Part of the message may already be out, which breaks the framing for whatever would
        // follow, so the connection counts as dead.
        alive_ = false;
        throw DevToolsError(std::string("cannot talk to the browser: ") + std::strerror(err), false, true);
    }
    // The entry is withdrawn so that pending_ does not grow; a late answer then finds no match.
    // The browser is still considered alive, as closed is false.
    if (fut.wait_until(deadline) != std::future_status::ready) {
        std::lock_guard lk(pending_mu_);
        pending_.erase(id);
        throw DevToolsError(method + " got no answer in time", true, false);
    }
    json reply = fut.get();
    // This marker comes from fail_all_pending(), not from the browser, and is reported as a closed
    // connection.
    if (reply.contains("__closed")) throw DevToolsError(reply["__closed"].get<std::string>(), false, true);
    if (reply.contains("error")) {
        const json& e = reply["error"];
        std::string text = e.value("message", std::string("DevTools error"));
        if (e.contains("data") && e["data"].is_string()) text += ": " + e["data"].get<std::string>();
        throw DevToolsError(text, false, false);
    }
    // An answer without a result yields an empty object.
    return reply.contains("result") ? std::move(reply["result"]) : json::object();
}

std::string BrowserProcess::stderr_tail() const {
    std::ifstream in(profile_dir_ / "browser-stderr.log");
    if (!in) return {};
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        lines.push_back(line);
        // Keeps the last 3 non-empty lines: a, b, c, d ends as "b | c | d", which is then cut to
        // its last 600 bytes.
        if (lines.size() > 3) lines.erase(lines.begin());
    }
    std::string out;
    for (auto& l : lines) out += (out.empty() ? "" : " | ") + l;
    return out.size() > 600 ? out.substr(out.size() - 600) : out;
}

void BrowserProcess::terminate() {
    // Both launch() on failure and the destructor may come here; call_once makes the second run do
    // nothing.
    std::call_once(terminated_, [this] {
        if (pid_ > 0) {
            if (alive_) send("Browser.close", json::object(), "");
            int status = 0;
            bool reaped = false;
            // Up to 50 polls 20 ms apart give the browser about one second to close by itself.
            // ECHILD means the child has already been collected elsewhere.
            for (int i = 0; i < 50 && !reaped; ++i) {
                pid_t r = ::waitpid(pid_, &status, WNOHANG);
                if (r == pid_ || (r < 0 && errno == ECHILD)) reaped = true;
                else std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::kill(-pid_, SIGKILL);
            // SIGKILL cannot be ignored, so the blocking wait ends; it is repeated when a signal
            // interrupts it and leaves no zombie.
            if (!reaped) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        // shutdown wakes the reader from its blocking recv. The descriptor is closed after the
        // join, so the reader cannot end up using a number that has been given to something else.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        alive_ = false;
        // Comes after the process has ended, so that the browser does not write into the folder
        // while it is deleted.
        if (!profile_dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(profile_dir_, ec);
        }
    });
}

}  // namespace zorovuder::services::render::detail
