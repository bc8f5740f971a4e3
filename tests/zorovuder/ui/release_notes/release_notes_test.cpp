/*
 * Checks that the notes come from the first candidate that can be read, that a fixed text replaces
 * them if none can, and that the page layout carries its links.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_servers.hpp"
#include "zorovuder/ui/release_notes/release_notes.hpp"

using namespace zorovuder::ui::release_notes;

TEST(ReleaseNotes, FirstReadableCandidateWithoutByteOrderMark) {
    halvex::testing::TempDir dir("halvex-notes");
    auto with_bom = dir / "a.md";
    std::ofstream(with_bom, std::ios::binary) << "\xEF\xBB\xBF# Notes\n\n- one";
    auto folder = dir / "folder.md";  // exists but is not a readable file
    std::filesystem::create_directories(folder);
    // The missing path and the folder must both be skipped to reach the third candidate, and its
    // three leading marker bytes must not appear in the text.
    EXPECT_EQ(read_release_notes({dir / "missing.md", folder, with_bom}), "# Notes\n\n- one");
}

TEST(ReleaseNotes, FallbackText) {
    halvex::testing::TempDir dir("halvex-notes");
    std::string text = read_release_notes({dir / "missing.md"});
    EXPECT_EQ(text, "# Halvex Lab Release Notes\n\nRelease notes are not available in this build.");
}

TEST(ReleaseNotes, ShippedDocumentIsFound) {
    // The fallback text has no version line, so this fails if none of the default candidates can
    // be read.
    std::string text = read_release_notes();
    EXPECT_NE(text.find("Version 1.1.1"), std::string::npos);
}

TEST(ReleaseNotes, LayoutLinksBackAndOpensLinksInNewTabs) {
    // The searches below rely on dump() writing compact JSON, with no space after a colon.
    std::string j = layout_for("# X").json().dump();
    EXPECT_NE(j.find("\"Back to Dashboard\""), std::string::npos);
    EXPECT_NE(j.find("\"link_target\":\"_blank\""), std::string::npos);
    EXPECT_NE(j.find("\"href\":\"/\""), std::string::npos);
}
