/*
 * Locates the shipped data by starting from the running program's own path and falling back to the
 * source tree. Each step signals failure with an empty path or nullopt instead of throwing, and
 * the next step tests for it.
 */
#include "zorovuder/ui/resources/resources.hpp"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef HALVEX_SOURCE_ROOT
// Without a definition from the build, the source root is the working folder.
#define HALVEX_SOURCE_ROOT "."
#endif

namespace zorovuder::ui::resources {
namespace fs = std::filesystem;

fs::path program_file() {
    std::error_code ec;
#ifdef _WIN32
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    // A length equal to the buffer size means the path was cut off, so it is refused like a
    // failure.
    if (n == 0 || n >= std::size(buf)) return {};
    return fs::path(std::wstring(buf, n));
#else
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
#endif
}

fs::path program_dir() {
    fs::path p = program_file();
    return p.empty() ? p : p.parent_path();
}

std::optional<fs::path> installed_resource_dir() {
    fs::path dir = program_dir();
    if (dir.empty()) return std::nullopt;
    std::error_code ec;
    std::vector<fs::path> candidates;
#ifdef _WIN32
    candidates.push_back(dir / "_internal");
    candidates.push_back(dir);
#else
    // A program in /usr/bin gets /usr/share/halvex-lab.
    candidates.push_back(dir.parent_path() / "share" / "halvex-lab");
#endif
    for (const auto& c : candidates) {
        // Either subfolder is enough, so a resource folder holding only docs still counts.
        if (fs::is_directory(c / "assets", ec) || fs::is_directory(c / "docs", ec)) return c;
    }
    return std::nullopt;
}

fs::path source_root() {
    return fs::path(HALVEX_SOURCE_ROOT);
}

fs::path resolve_assets_folder() {
    std::error_code ec;
    if (auto res = installed_resource_dir()) {
        for (const auto& c : {*res / "assets", res->parent_path() / "assets"}) {
            if (fs::is_directory(c, ec)) return c;
        }
    }
    // This last path is returned without checking that it exists.
    return source_root() / "assets";
}

}  // namespace zorovuder::ui::resources
