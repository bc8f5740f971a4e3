#pragma once
// The release notes page: docs/RELEASE_NOTES.md shipped with the program, read anew on every visit.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "webui/component.hpp"

namespace zorovuder::ui::release_notes {

inline constexpr std::string_view FALLBACK_RELEASE_NOTES =
    "# Halvex Lab Release Notes\n\nRelease notes are not available in this build.";

// docs/RELEASE_NOTES.md in the installed program's resource folder, in the working folder, and at the top
// of the source tree, in this order.
std::vector<std::filesystem::path> release_notes_path_candidates();

// The first candidate that exists and can be read (UTF-8, a byte-order mark dropped), else the fallback.
std::string read_release_notes(const std::vector<std::filesystem::path>& candidates);
std::string read_release_notes();

// The page: title, "Back to Dashboard" and the rendered notes.
webui::Component layout();
webui::Component layout_for(const std::string& markdown);

}  // namespace zorovuder::ui::release_notes
