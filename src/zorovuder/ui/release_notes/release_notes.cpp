/*
 * Finds the release notes on disk and wraps them in a page with a link back to the dashboard. The
 * layout function asks for the candidate paths, reads the first usable one and hands its text to
 * layout_for. Nothing is cached, so an edited file shows up the next time the layout is built.
 */
#include "zorovuder/ui/release_notes/release_notes.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "webui/components.hpp"
#include "zorovuder/ui/resources/resources.hpp"

namespace zorovuder::ui::release_notes {
namespace fs = std::filesystem;
using namespace webui;

// Existence is not checked here. The list only leaves out places whose folder cannot be
// determined, and its order sets which file wins.
std::vector<fs::path> release_notes_path_candidates() {
    std::vector<fs::path> out;
    if (auto res = resources::installed_resource_dir()) out.push_back(*res / "docs" / "RELEASE_NOTES.md");
    std::error_code ec;
    // The error_code form keeps an unreadable working folder from throwing, and that candidate is
    // then left out.
    fs::path cwd = fs::current_path(ec);
    if (!ec) out.push_back(cwd / "docs" / "RELEASE_NOTES.md");
    out.push_back(resources::source_root() / "docs" / "RELEASE_NOTES.md");
    return out;
}

// A candidate that is missing or fails to open or read passes the turn to the next one. An empty
// file still counts as found and gives empty text, not the fallback.
std::string read_release_notes(const std::vector<fs::path>& candidates) {
    for (const auto& p : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) continue;
        std::ifstream in(p, std::ios::binary);
        if (!in) continue;
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in.bad()) continue;
        std::string text = ss.str();
        // The three bytes are the UTF-8 byte-order mark, which would otherwise stand before the
        // first Markdown character.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        return text;
    }
    return std::string(FALLBACK_RELEASE_NOTES);
}

std::string read_release_notes() {
    return read_release_notes(release_notes_path_candidates());
}

Component layout_for(const std::string& markdown) {
    return kit::Container(
        kit::Stack(
            {
                kit::Group(
                    {
                        kit::Title("Release Notes", {{"order", 2}}),
                        kit::Anchor("Back to Dashboard",
                                    {{"href", "/"}, {"size", "sm"}, {"c", "orange"}, {"fw", 600}})
                            .id("release-notes-back"),
                    },
                    {{"justify", "space-between"}, {"align", "center"}}),
                kit::Paper(core::Markdown(markdown, {{"link_target", "_blank"}})
                               .id("release-notes-body")
                               .style({{"lineHeight", 1.6}}),
                           {{"withBorder", true}, {"shadow", "sm"}, {"radius", "sm"}, {"p", "lg"}}),
            },
            {{"gap", "md"}}),
        {{"size", "md"}, {"py", "xl"}});
}

Component layout() {
    return layout_for(read_release_notes());
}

}  // namespace zorovuder::ui::release_notes
