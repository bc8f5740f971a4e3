#pragma once
// Where the program finds the data files it ships with (assets folder, release notes, tray icons).
// Installed layout: <prefix>/bin/halvex-lab with the data in <prefix>/share/halvex-lab. A build tree
// runs from the source checkout's files.
#include <filesystem>
#include <optional>
#include <vector>

namespace zorovuder::ui::resources {

// The running program file (/proc/self/exe), or empty when it cannot be read.
std::filesystem::path program_file();
// Its folder, or empty.
std::filesystem::path program_dir();
// The installed program's resource folder when the program runs installed (the folder exists and holds
// assets or docs), else nullopt.
std::optional<std::filesystem::path> installed_resource_dir();
// The top of the source tree this program was built from.
std::filesystem::path source_root();

// The first existing of: <resource>/assets, <resource>/../assets (installed only); else the source tree's
// assets folder.
std::filesystem::path resolve_assets_folder();

}  // namespace zorovuder::ui::resources
