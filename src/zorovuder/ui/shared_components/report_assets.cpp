/*
 * Reads a picture's bytes by reducing its asset path to a bare file name and trying that name in
 * two folders in turn.
 */
#include "zorovuder/ui/shared_components/report_assets.hpp"

#include <fstream>
#include <sstream>

namespace zorovuder::ui::shared_components {

namespace fs = std::filesystem;

std::optional<std::string> read_report_asset(std::string_view asset_src, const fs::path& assets_dir) {
    const std::string src(asset_src);
    // Without a slash the search result wraps to 0 when 1 is added, so the whole text is the name.
    const std::string name = src.substr(src.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::error_code ec;
    for (const fs::path& dir : {assets_dir, fs::current_path(ec) / "assets"}) {
        // An empty folder would turn the name into a path relative to the working folder.
        if (dir.empty()) continue;
        const fs::path p = dir / name;
        if (!fs::is_regular_file(p, ec)) continue;
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in) return ss.str();
    }
    return std::nullopt;
}

}  // namespace zorovuder::ui::shared_components
