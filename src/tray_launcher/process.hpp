#pragma once
// POSIX process helpers behind the platform layer.
#include <string>
#include <vector>

namespace tray_launcher {

struct SpawnResult {
    bool started = false;  // the program could be started
    bool exited = false;   // it ended within the wait
    int exit_code = 0;     // when exited
    std::string error;     // when not started
    bool ok() const { return started && (!exited || exit_code == 0); }
};

// Starts argv[0] (searched on PATH) with the given arguments, no shell involved, stdin from /dev/null,
// in its own process group. Waits up to `wait_seconds` for an early exit; a child still running then
// is reaped in the background.
SpawnResult spawn_and_check(const std::vector<std::string>& argv, double wait_seconds = 1.5);

void unblock_termination_signals();
void mark_inherited_descriptors_cloexec();

}  // namespace tray_launcher
