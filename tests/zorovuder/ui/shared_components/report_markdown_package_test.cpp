// The Markdown package of a report, on the real report store.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_servers.hpp"
#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/ui/shared_components/report_markdown_package.hpp"

namespace rr = zorovuder::services::internal_db::reports_repo;
namespace idb = zorovuder::services::internal_db;
using namespace zorovuder::ui::shared_components;
using nlohmann::json;

namespace {
// Gives a test its own temporary folder with an internal database and a stand-alone assets folder.
// Pictures are stored for the user "ana", and the tests pass the same name to the package builder.
class MarkdownPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HALVEX_APPDATA_DIR", dir_.path().c_str(), 1);
        // Drop an engine left over from an earlier test before opening the database in this test's
        // folder.
        idb::reset_internal_engine();
        idb::init_internal_db((dir_.path() / "internal.db").string());
        std::filesystem::create_directories(dir_ / "assets");
        // Four plain bytes are enough here: the package copies the logo without decoding it, and
        // the test compares the bytes.
        std::ofstream(dir_ / "assets/Halvex-Logo_Name4_.png", std::ios::binary) << "LOGO";
    }
    void TearDown() override { idb::reset_internal_engine(); }
    // Stores raw bytes as base64 text, which is the form the store takes, and returns the new
    // image id.
    std::string save(const std::string& title, const std::string& mime, const std::string& bytes) {
        return rr::save_image_b64("ana", title, mime, zorovuder::core::utils::base64_encode(bytes), "test");
    }
    halvex::testing::TempDir dir_{"halvex-mdpkg"};
};
// An empty caption gives the alt text "image" and no italic line below the picture.
json image_block(const std::string& id, const std::string& caption = "") {
    return {{"id", "b"}, {"type", "image"}, {"image_id", id}, {"caption", caption}, {"scale_pct", 50}, {"align", "left"}};
}
}  // namespace

TEST_F(MarkdownPackageTest, ExamplePackage) {
    // Two pictures share one title on purpose: the first becomes Dashboard_PLQY_map.png and the
    // second gets the suffix _2.
    std::string a = save("Dashboard PLQY map", "image/png", "PNG-A");
    std::string b = save("Dashboard PLQY map", "image/png", "PNG-B");
    // The outer spaces of the title disappear in the heading, the trailing spaces of the text
    // block stay, and the block of type "other" adds nothing.
    json doc = {{"title", " PL batch 7 "},
                {"blocks", json::array({image_block(std::string(rr::BUILTIN_LOGO_IMAGE_ID)),
                                        json{{"type", "md"}, {"text", "Some *text*   "}},
                                        image_block(a, "PLQY of S-001"), image_block(b), json{{"type", "other"}}})}};
    MarkdownPackage pkg = doc_to_markdown_package(doc, "ana", dir_ / "assets");
    EXPECT_EQ(pkg.markdown,
              "# PL batch 7\n\n![image](images/image_01_halvex_logo.png)\n\nSome *text*   \n\n"
              "![PLQY of S-001](images/Dashboard_PLQY_map.png)\n*PLQY of S-001*\n\n"
              "![image](images/Dashboard_PLQY_map_2.png)\n");
    ASSERT_EQ(pkg.assets.size(), 3u);
    EXPECT_EQ(pkg.assets[0].name, "images/image_01_halvex_logo.png");
    EXPECT_EQ(pkg.assets[0].data, "LOGO");
    EXPECT_EQ(pkg.assets[1].data, "PNG-A");
    EXPECT_EQ(pkg.assets[2].name, "images/Dashboard_PLQY_map_2.png");
    auto entries = zorovuder::services::render::read_zip(markdown_package_zip(pkg));
    // Three images plus report.md, which comes first.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "report.md");
    EXPECT_EQ(entries[0].data, pkg.markdown);
    EXPECT_EQ(entries[3].name, "images/Dashboard_PLQY_map_2.png");
    // substr(1, 10) cuts the outer spaces off " PL batch 7 ", leaving ten characters.
    EXPECT_EQ(safe_filename(doc["title"].get<std::string>().substr(1, 10), "zip"), "PL_batch_7.zip");
}

TEST_F(MarkdownPackageTest, ImagesThatCannotBePackaged) {
    std::string svg = save("", "image/svg+xml", "<svg/>");  // stored under the title "Image"
    std::string text = save("notes", "text/plain", "hello");
    // "@@@@" is not valid base64, so the record exists but yields no bytes to package.
    std::string broken = rr::save_image_b64("ana", "broken", "image/png", "@@@@", "test");
    // Only the SVG ends up in the package; the other three blocks keep a line that points at
    // image:<id>.
    json doc = {{"blocks", json::array({image_block(svg), image_block(text, "a note"), image_block(broken),
                                        image_block("nope0000000004")})}};
    MarkdownPackage pkg = doc_to_markdown_package(doc, "ana", dir_ / "assets");
    EXPECT_EQ(pkg.markdown, "# Report\n\n![image](images/Image.svg)\n\n![a note](image:" + text + ")\n*a note*\n\n![image](image:" +
                                broken + ")\n\n![image](image:nope0000000004)\n");
    ASSERT_EQ(pkg.assets.size(), 1u);
    // Without the logo file the line points at the asset address.
    std::filesystem::remove(dir_ / "assets/Halvex-Logo_Name4_.png");
    json logo = {{"blocks", json::array({image_block(std::string(rr::BUILTIN_LOGO_IMAGE_ID), "Logo")})}};
    EXPECT_EQ(doc_to_markdown_package(logo, "ana", dir_ / "assets").markdown,
              "# Report\n\n![Logo](/assets/Halvex-Logo_Name4_.png)\n*Logo*\n");
}

TEST(SafeFilename, Table) {
    struct Case {
        std::string title, expected;
    };
    // Space, slash and space turn into three underscores that are not merged, while outer
    // underscores are cut. A title with nothing left becomes "report", and 90 letters are cut to
    // 80 before the extension.
    const std::vector<Case> cases = {
        {"PL batch 7", "PL_batch_7.zip"},
        {"", "report.zip"},
        {"%%%!!", "report.zip"},
        {"__x__", "x.zip"},
        {"Probe η-7 / Übersicht", "Probe_η-7___Übersicht.zip"},
        {"样品 A", "样品_A.zip"},
        {std::string(100, 'a'), std::string(80, 'a') + ".zip"},
        {std::string(90, 'a') + "!", std::string(80, 'a') + ".zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_filename(c.title, "zip"), c.expected) << c.title;
}
