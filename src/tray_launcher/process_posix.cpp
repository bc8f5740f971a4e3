// Process operations shared by the POSIX platforms: signals, spawning openers, re-executing the program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tray_launcher/platform.hpp"
#include "tray_launcher/process.hpp"

extern char** environ;

namespace tray_launcher {
namespace {

// A function-local static is built on first use, so the list is ready even if it is asked for
// during static initialisation.
std::vector<std::string>& stored_arguments() {
    static std::vector<std::string> args;
    return args;
}

// Blocking, waiting and unblocking build their set here, because sigwait needs the signals it
// waits for to be blocked.
sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void set_program_arguments(int argc, char** argv) {
    auto& args = stored_arguments();
    args.clear();
    // A null entry is stored as an empty string, since constructing a std::string from null is
    // undefined.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& program_arguments() {
    return stored_arguments();
}

// Call this before starting other threads: they inherit the mask, and a thread left unblocked
// could take the signal with its default action instead of leaving it to sigwait.
void block_termination_signals() {
    sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_termination_signals() {
    sigset_t set = termination_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationRequest wait_for_termination_signal() {
    sigset_t set = termination_set();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGHUP) return TerminationRequest::restart;
        return TerminationRequest::stop;
    }
}

SpawnResult spawn_and_check(const std::vector<std::string>& argv, double wait_seconds) {
    SpawnResult result;
    if (argv.empty()) {
        result.error = "empty argument vector";
        return result;
    }
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    // The pointers borrow the strings in argv, which outlive the spawn call; the null pushed
    // afterwards marks the end of the list.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener must not inherit the launcher's terminal input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Children start with the default signal mask, not the launcher's blocked termination signals.
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    // An ignored signal stays ignored across exec, so the termination signals are put back to
    // their default action as well as unblocked.
    sigset_t defaults = termination_set();
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group, so Ctrl-C in the launcher's terminal does
    // not reach it.
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        result.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;

    // Openers usually hand over to the desktop and exit at once; an early non-zero exit is a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
    for (;;) {
        int status = 0;
        // Polling comes before the deadline test, so a wait of zero still checks once.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            result.exited = true;
            // Death by a signal is reported as shells do: SIGTERM, number 15, gives 143.
            result.exit_code =
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return result;
        }
        if (w < 0 && errno != EINTR) return result;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running (a browser started in the foreground): reap it later without blocking.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return result;
}

void mark_inherited_descriptors_cloexec() {
    std::error_code ec;
    // Numbers are collected before any flag changes. The listing's own descriptor is closed by
    // then, and F_GETFD fails on it below, which skips it.
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        try {
            fds.push_back(std::stoi(entry.path().filename().string()));
        } catch (...) {
        }
    }
    if (ec || fds.empty()) {
        long max_fd = sysconf(_SC_OPEN_MAX);
        // An unknown or huge limit is capped to keep the fallback scan short.
        if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
        for (int fd = 3; fd < max_fd; ++fd) fds.push_back(fd);
    }
    for (int fd : fds) {
        if (fd <= 2) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

std::string replace_process(const std::vector<std::string>& argv) {
    mark_inherited_descriptors_cloexec();
    std::vector<std::string> args = argv.empty() ? std::vector<std::string>{"halvex-lab"} : argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The new program starts with the signal mask of this thread: give it a clean one.
    sigset_t set = termination_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    execv("/proc/self/exe", cargv.data());
    // Saved before the fallback runs, so the message describes the first attempt.
    std::string err = std::strerror(errno);
    // Fall back to the path the program was started with.
    execvp(cargv[0], cargv.data());
    // Reached only when both exec calls failed: the process lives on and needs its signals blocked
    // again for sigwait.
    block_termination_signals();
    return "Restart failed: " + err;
}

}  // namespace tray_launcher
