// The launcher with real applications and the real halvex-lab program: preflight, the server handle,
// headless start and stop, hand-over to a running instance, restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "support/test_servers.hpp"
#include "tray_launcher/launcher.hpp"
#include "webui/app.hpp"
#include "webui/components.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"

// Exercises the launcher at two levels. Preflight and the server handle are called in this process
// with small test applications; the built program is then run as a child. For the child, the
// fixture first writes a free port into the settings of a fresh runtime folder, then spawns the
// program with a filtered environment and its output on a pipe. Tests wait for text on that pipe,
// send signals, and confirm the effect over HTTP, in the launcher log and by the exit code.
extern char** environ;

using namespace tray_launcher;
namespace idb = zorovuder::services::internal_db;
using Clock = std::chrono::steady_clock;

namespace {

// The zeroed sin_port makes the kernel pick a port. The socket never listens and is closed before
// returning, so the caller can bind the number itself.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// With index_status 0 no page is registered at "/", which then answers 404. "/slow" keeps a
// request busy for 5 seconds, longer than the 3-second stop timeout used below.
std::shared_ptr<webui::App> test_app(int index_status) {
    webui::AppConfig cfg;
    cfg.session_secret = "launcher-test-secret-0123456789abcdef";
    auto app = std::make_shared<webui::App>(cfg);
    if (index_status > 0) {
        // The status is captured by value because the handler runs after this function has
        // returned.
        app->route("GET", "/",
                   [index_status](webui::Request&) { return webui::Response::text("x", index_status); });
    }
    app->route("GET", "/slow", [](webui::Request&) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return webui::Response::text("late");
    });
    return app;
}

// Uses the steady clock, so a change of the wall clock can't distort the time limits.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

// The loader takes a factory and gives back either an application or a failure text. A 5xx from
// the index page refuses the start, while a 404 passes.
TEST(Preflight, RefusesServerErrorsAndAcceptsNotFound) {
    PreflightResult r503 = load_app_with_preflight([] { return test_app(503); });
    EXPECT_EQ(r503.app, nullptr);
    EXPECT_EQ(r503.failure, "App preflight failed: Startup preflight returned HTTP 503");

    PreflightResult r500 = load_app_with_preflight([] { return test_app(500); });
    EXPECT_EQ(r500.failure, "App preflight failed: Startup preflight returned HTTP 500");

    // No page at "/": the index answers 404, which is served.
    PreflightResult r404 = load_app_with_preflight([] { return test_app(0); });
    EXPECT_NE(r404.app, nullptr);
    EXPECT_TRUE(r404.failure.empty());

    // A factory that throws is reported as an import failure, with the exception's text, and not
    // as a failed preflight.
    PreflightResult boom = load_app_with_preflight(
        []() -> std::shared_ptr<webui::App> { throw std::runtime_error("no such module"); });
    EXPECT_EQ(boom.failure, "App import failed: no such module");
}

TEST(ServerHandle, ServesAndStopsWithinTheTimeout) {
    const int port = free_port();
    ServerHandle server(test_app(0), "127.0.0.1", port);
    server.start();
    // The port must already accept when start() returns; there is no wait in between.
    EXPECT_TRUE(is_port_busy("127.0.0.1", port));
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/anything");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);

    // A request still running: stop waits at most its timeout.
    std::thread slow([port] {
        httplib::Client c("127.0.0.1", port);
        // Longer than the 5-second handler, so the client doesn't give up first and end the
        // request early.
        c.set_read_timeout(20, 0);
        c.Get("/slow");
    });
    // Gives the request time to reach its handler. Without the pause, stop() could find nothing in
    // progress and succeed at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = Clock::now();
    // About 0.2 of the handler's 5 seconds have passed, so some 4.8 remain and the 3-second limit
    // runs out first.
    EXPECT_FALSE(server.stop(3.0));  // gave up waiting for the slow request
    double took = seconds_since(t0);
    // The lower bound shows that stop() really waited, the upper one that it did not sit out the
    // whole request.
    EXPECT_GT(took, 2.9);
    EXPECT_LT(took, 3.5);
    // The listening socket must be gone even though a request is still being handled.
    EXPECT_FALSE(is_port_busy("127.0.0.1", port));
    // Destroying a joinable thread ends the process. The checks since its start are non-fatal
    // ones, so a failure among them still reaches this join.
    slow.join();
}

TEST(ServerHandle, BindFailureIsReported) {
    // An address of no interface of this computer (TEST-NET-1).
    ServerHandle server(test_app(0), "192.0.2.1", free_port());
    // The failure comes out of start(), on the caller's thread, where it can be caught.
    EXPECT_THROW(server.start(), std::runtime_error);
}

// ---- the real program -------------------------------------------------------------------------

namespace {

// Owns a spawned process and the read end of its output pipe. A pid of -1 means there is nothing
// left to signal or reap.
struct Child {
    pid_t pid = -1;
    int out = -1;  // stdout + stderr
    std::string text;

    ~Child() {
        // The guard matters: kill() with -1 would signal every process this user may signal. For a
        // live child, SIGKILL followed by waitpid leaves neither a process nor a zombie, even when
        // a test ends early on a fatal check.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }

    // Reads output until `pattern` appears or `timeout` seconds pass.
    bool wait_for(const std::string& pattern, double timeout) {
        auto t0 = Clock::now();
        // Output accumulates in text across calls, so a pattern that was printed earlier is found
        // without reading. A test that waits for the same message twice has to clear text in
        // between.
        while (text.find(pattern) == std::string::npos) {
            if (seconds_since(t0) > timeout) return false;
            pollfd p{out, POLLIN, 0};
            // Waits in slices of 50 ms, so the time limit is noticed even when the program prints
            // nothing.
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                // A read of 0 bytes means that the write ends are closed and nothing more can
                // come, so the answer is final before the timeout.
                ssize_t n = read(out, buf, sizeof buf);
                if (n > 0)
                    text.append(buf, static_cast<size_t>(n));
                else if (n == 0)
                    return text.find(pattern) != std::string::npos;
            }
        }
        return true;
    }

    // Waits for the exit; the exit code, or -1 after `timeout` seconds.
    int wait_exit(double timeout) {
        auto t0 = Clock::now();
        while (seconds_since(t0) < timeout) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The process is reaped and its number may be reused, so the destructor must not
                // signal it.
                pid = -1;
                // The pattern is one the program does not print, so the call keeps reading until
                // the pipe ends or the time is up, and text then holds the last messages.
                wait_for("\x01never", 0.2);  // drain
                // Death by a signal is kept apart from a normal exit in the shell's way: SIGTERM,
                // 15, gives 143, so a test expecting 0 fails if the signal was not handled.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Serves as the pause of the loop and also keeps the pipe empty. A child blocked on
            // writing to a full pipe would never get to exit.
            wait_for("\x01never", 0.02);
        }
        return -1;
    }
};

// Gives each test its own runtime folder and port, and starts the real program against them.
class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        // The internal database is process-wide state here, so it is reset before this test's
        // folder is put to use.
        idb::reset_internal_engine();
        tmp_ = std::make_unique<halvex::testing::TempDir>("halvex-launcher");
        root_ = tmp_->path() / "rt";
        port_ = free_port();
        // Seed the settings the launcher reads, then leave the file to the program.
        {
            halvex::testing::ScopedEnv rt("HALVEX_APPDATA_DIR", root_.string());
            halvex::testing::ScopedEnv pw("HALVEX_INITIAL_ADMIN_PASSWORD", std::nullopt);
            idb::init_internal_db();
            idb::set_setting("external_db_port_http", std::to_string(port_));
            // Resets it again before any child starts, so that this process is done with the
            // database when the program opens it.
            idb::reset_internal_engine();
        }
    }
    // Runs before tmp_ is destroyed, so the log sinks of this process are detached while the
    // folder still exists.
    void TearDown() override { zorovuder::core::utils::detach_all_file_sinks(); }

    // Spawns the program with stdout and stderr joined on one pipe. Entries of extra_env replace
    // inherited variables of the same name.
    std::unique_ptr<Child> start(const std::vector<std::string>& extra_env = {}) {
        auto c = std::make_unique<Child>();
        int fds[2];
        // Close-on-exec keeps both original descriptors out of spawned programs. The copies made
        // by dup2 lose that flag, so the child keeps just its descriptors 1 and 2.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            // rfind with position 0 is a prefix test. Dropping the display variables makes the
            // program run headless unless a test supplies a display, and dropping the others keeps
            // the caller's own setup out of the test.
            if (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                kv.rfind("HALVEX_APPDATA_DIR=", 0) == 0 ||
                kv.rfind("HALVEX_INITIAL_ADMIN_PASSWORD=", 0) == 0 || kv.rfind("DB_URL=", 0) == 0)
                continue;
            bool overridden = false;
            // Names are compared up to and including "=": "PATH=/usr/bin" and "PATH=/x:/usr/bin"
            // both give "PATH=", while a longer name such as "PATHEXT=" does not match.
            for (const auto& x : extra_env)
                overridden = overridden || kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1);
            if (!overridden) env.push_back(kv);
        }
        for (const auto& x : extra_env) env.push_back(x);
        env.push_back("HALVEX_APPDATA_DIR=" + root_.string());
        std::vector<char*> envp;
        // The pointers refer to the strings in env, so env must not grow or change from here until
        // the spawn. posix_spawn expects the list to end with a null pointer.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = HALVEX_LAUNCHER_EXE;
        char* argv[] = {exe.data(), nullptr};
        EXPECT_EQ(posix_spawn(&c->pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The parent has to give up its write end, or reading would never report the end of output
        // after the child exits.
        close(fds[1]);
        c->out = fds[0];
        return c;
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Reads the file anew on each call, so lines added since the last call are seen. A missing
    // file gives an empty string.
    std::string launcher_log() const {
        std::ifstream in(root_ / "logs" / "zorovuder_launcher.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Gives -1 when no response arrives, which the tests use as proof that nobody is serving any
    // more.
    int http_status(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(2, 0);
        auto res = client.Get(path);
        return res ? res->status : -1;
    }

    std::unique_ptr<halvex::testing::TempDir> tmp_;
    std::filesystem::path root_;
    int port_ = 0;
};

}  // namespace

TEST_F(Program, HeadlessStartAndStopWithinThreeSeconds) {
    auto c = start();
    // The expected address contains the seeded port, so this also shows that the program read the
    // setting. On failure the whole output is printed.
    ASSERT_TRUE(c->wait_for("is running at " + url(), 30)) << c->text;
    // The start message names the file that holds the generated administrator password, never the password.
    EXPECT_NE(c->text.find((root_ / "initial_admin_password.txt").string()), std::string::npos) << c->text;
    EXPECT_EQ(http_status("/"), 200);
    EXPECT_EQ(http_status("/release_notes"), 200);

    auto t0 = Clock::now();
    kill(c->pid, SIGTERM);
    // The wait allows 5 seconds although the limit is 3, so a slow but clean stop shows up as a
    // timing failure and not as a missing exit.
    EXPECT_EQ(c->wait_exit(5), 0);
    EXPECT_LT(seconds_since(t0), 3.0);
    EXPECT_EQ(http_status("/"), -1);
    const std::string log = launcher_log();
    EXPECT_NE(log.find("Launcher start (pid="), std::string::npos);
    EXPECT_NE(log.find("HTTP server started on 127.0.0.1:" + std::to_string(port_)), std::string::npos);
}

TEST_F(Program, HandsOverToTheRunningInstance) {
    auto first = start();
    ASSERT_TRUE(first->wait_for("is running at", 30)) << first->text;
    // Shares the folder and the port with the first instance, so it finds the port busy, points to
    // the running address and exits with 0.
    auto second = start();
    EXPECT_EQ(second->wait_exit(10), 0);
    EXPECT_NE(second->text.find("Halvex Lab is already running.\nOpening " + url()), std::string::npos)
        << second->text;
    // Both processes write to the same log file, so the second one's line is found there.
    EXPECT_NE(launcher_log().find("Port " + std::to_string(port_) +
                                  " busy; opening existing UI and exiting launcher."),
              std::string::npos);
    // The first one is untouched.
    EXPECT_EQ(http_status("/"), 200);
    kill(first->pid, SIGINT);
    EXPECT_EQ(first->wait_exit(5), 0);
}

TEST_F(Program, RestartReExecutesAndServesAgain) {
    auto c = start();
    ASSERT_TRUE(c->wait_for("is running at", 30)) << c->text;
    const pid_t pid = c->pid;
    // SIGHUP asks for a restart. Replacing the program image keeps the process id, so the child
    // handle stays valid.
    kill(pid, SIGHUP);
    // The same process runs the start sequence again: the old socket must not make it hand over to itself.
    c->text.clear();
    ASSERT_TRUE(c->wait_for("is running at", 30)) << c->text;
    EXPECT_EQ(c->text.find("already running"), std::string::npos) << c->text;
    EXPECT_EQ(http_status("/"), 200);
    std::string log = launcher_log();
    std::regex start_line("Launcher start \\(pid=" + std::to_string(pid) + "\\)");
    // Counts the start lines that carry this process id: one from the first start and one from the
    // restart.
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), start_line), std::sregex_iterator()),
              2)
        << log;
    kill(pid, SIGTERM);
    EXPECT_EQ(c->wait_exit(5), 0);
}

TEST_F(Program, StartupFailureNamesTheLogsFolder) {
    // An unusable runtime folder: a file where the folder should be.
    std::filesystem::remove_all(root_);
    // The folder with the seeded settings was removed first; a plain file of that name now makes
    // creating anything below it fail.
    std::ofstream(root_) << "not a folder";
    auto c = start();
    // The program must end by itself with code 1 and not hang; wait_exit would give -1 in that
    // case.
    EXPECT_EQ(c->wait_exit(10), 1);
    EXPECT_NE(c->text.find("Halvex Lab startup failed"), std::string::npos) << c->text;
    EXPECT_NE(c->text.find("Logs: "), std::string::npos) << c->text;
}

TEST_F(Program, DesktopTrayStartsOpensTheBrowserAndStops) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        // In CI a missing X server fails the test, so its coverage can't vanish unnoticed.
        // Elsewhere it is just skipped.
        if (halvex::testing::in_ci()) FAIL() << "Xvfb is missing (scripts/install-deps installs it)";
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // A private X display.
    int display = 0;
    // Takes the first number with neither a socket nor a lock file. The search starts at 90, so 0
    // can stand for "none found".
    for (int n = 90; n < 140; ++n) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            display = n;
            break;
        }
    }
    ASSERT_NE(display, 0);
    pid_t xvfb = -1;
    {
        std::string exe = "/usr/bin/Xvfb", disp = ":" + std::to_string(display), nolisten = "-nolisten",
                    tcp = "tcp";
        char* argv[] = {exe.data(), disp.data(), nolisten.data(), tcp.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // Fatal on failure, so Reap below never holds -1, which kill() would take as every
        // process.
        ASSERT_EQ(posix_spawn(&xvfb, exe.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
    }
    // Declared before the launcher's handle and therefore destroyed after it: the display outlives
    // the program that uses it.
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reap{xvfb};
    // The socket file shows that the server is up. At most 100 waits of 50 ms, 5 seconds in all.
    for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // A stand-in browser opener that records its arguments.
    auto bin = tmp_->path() / "bin";
    std::filesystem::create_directories(bin);
    auto record = tmp_->path() / "opened.txt";
    {
        std::ofstream f(bin / "xdg-open");
        // The script writes each argument on its own line, so an address split into several
        // arguments would not match the first line read back.
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");

    auto c = start({"DISPLAY=:" + std::to_string(display),
                    "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
    auto t0 = Clock::now();
    std::string log;
    while (seconds_since(t0) < 30) {
        log = launcher_log();
        if (log.find("Tray setup callback started") != std::string::npos) break;
        // Pauses between looks at the log and empties the output pipe meanwhile.
        c->wait_for("\x01never", 0.1);
    }
    ASSERT_NE(log.find("Tray setup callback started"), std::string::npos) << log << c->text;
    EXPECT_NE(log.find("Starting tray event loop..."), std::string::npos);
    EXPECT_EQ(http_status("/"), 200);
    std::ifstream opened(record);
    std::string first;
    std::getline(opened, first);
    EXPECT_EQ(first, url());  // the address as one argument, no shell involved

    auto t1 = Clock::now();
    kill(c->pid, SIGTERM);
    EXPECT_EQ(c->wait_exit(5), 0);
    EXPECT_LT(seconds_since(t1), 3.0);
    // This line can appear only if the event loop returned, so the tray was shut down in order and
    // not just cut off.
    EXPECT_NE(launcher_log().find("Tray event loop exited."), std::string::npos);
}
