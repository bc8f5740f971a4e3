#pragma once
// The built-in pictures a report names by asset path, as both report exports read them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorovuder::ui::shared_components {

// The bytes of the file named after the last "/" of `asset_src`, looked for in `assets_dir` first, then in
// assets/ under the working folder; nullopt when neither holds it or the name is empty, "." or "..".
std::optional<std::string> read_report_asset(std::string_view asset_src, const std::filesystem::path& assets_dir);

}  // namespace zorovuder::ui::shared_components
