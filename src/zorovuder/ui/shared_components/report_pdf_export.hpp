#pragma once
// A user's report as PDF bytes: the layout of services/render/report_pdf with the pictures taken from
// the user's inbox and the built-in logo from the assets folder.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorovuder::ui::shared_components {

// `assets_dir`: the installation's assets folder, searched first for the logo file (the name after
// the last "/" of `builtin_logo_asset_src`), then assets/ under the working folder. Inbox records
// whose media type starts with "image/" and whose Base64 decodes give the pictures; anything else
// leaves the picture out and keeps the caption.
std::string pdf_from_doc(const nlohmann::json& doc, std::string_view username, const std::filesystem::path& assets_dir,
                         std::string_view builtin_logo_asset_src = "/assets/Halvex-Logo_Name4_.png");

}  // namespace zorovuder::ui::shared_components
