#pragma once
// A report as a Markdown package: report.md with its pictures under images/, zipped for download.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorovuder/services/render/zip_package.hpp"

namespace zorovuder::ui::shared_components {

struct MarkdownPackage {
    std::string markdown;                              // report.md (UTF-8, one final line feed)
    std::vector<services::render::ZipEntry> assets;    // "images/<name>", in the order the images occur
};

// Builds the package from the document: the inbox pictures of `username`, the built-in logo file
// from `assets_dir` (the name after the last "/" of `builtin_logo_asset_src`).
MarkdownPackage doc_to_markdown_package(const nlohmann::json& doc, std::string_view username,
                                        const std::filesystem::path& assets_dir,
                                        std::string_view builtin_logo_asset_src = "/assets/Halvex-Logo_Name4_.png");

// The ZIP: report.md first, then the assets.
std::string markdown_package_zip(const MarkdownPackage& package);

// Letters and digits of any script, "_" and "-" stay, anything else becomes "_"; outer "_" go; empty
// gives "report"; cut to 80 characters; "." + ext appended.
std::string safe_filename(std::string_view title, std::string_view ext);

}  // namespace zorovuder::ui::shared_components
