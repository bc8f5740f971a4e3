// Report store on a real internal SQLite database in a throwaway runtime folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "support/test_servers.hpp"
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/repo.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"

namespace rr = zorovuder::services::internal_db::reports_repo;
namespace idb = zorovuder::services::internal_db;
using nlohmann::json;

namespace {

// gtest builds a new fixture object for each test, so each test has its own folder and database
// file. The tests pass db_ to each storage call, which keeps them on that file.
class ReportsRepo : public ::testing::Test {
protected:
    // The environment variable is set and the previous engine dropped before the new database is
    // initialised, so initialisation runs with this test's folder in place. The variable belongs
    // to the process and is overwritten by the next SetUp.
    void SetUp() override {
        ::setenv("HALVEX_APPDATA_DIR", dir_.path().c_str(), 1);
        idb::reset_internal_engine();
        db_ = (dir_.path() / "internal.db").string();
        idb::init_internal_db(db_);
    }
    // gtest calls TearDown before the fixture's members are destroyed, so the engine is reset
    // while the folder still exists.
    void TearDown() override { idb::reset_internal_engine(); }

    // Reads the stored string beneath the report functions, so a test can check the exact key and
    // JSON text. An empty optional means nothing is stored under the key.
    std::optional<std::string> raw(const std::string& user, const std::string& key) {
        return idb::get_user_storage(user, key, db_);
    }

    halvex::testing::TempDir dir_{"halvex-reports"};
    std::string db_;
};

}  // namespace

TEST_F(ReportsRepo, FirstReportHasLogoBlockThenDefaultMarkdown) {
    EXPECT_TRUE(rr::list_reports("ana", db_).empty());
    std::string id = rr::create_report("ana", "  Batch 7  ", db_);
    // regex_match has to cover the whole string, so this pins exactly twelve lowercase hex digits.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}")));

    auto list = rr::list_reports("ana", db_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].title, "Batch 7");

    json doc = rr::load_report("ana", id, db_);
    EXPECT_EQ(doc["title"], "Batch 7");
    EXPECT_EQ(doc["created_at"], doc["updated_at"]);
    ASSERT_EQ(doc["blocks"].size(), 2u);
    const json& logo = doc["blocks"][0];
    EXPECT_EQ(logo["type"], "image");
    EXPECT_EQ(logo["image_id"], rr::BUILTIN_LOGO_IMAGE_ID);
    EXPECT_EQ(logo["caption"], "");
    EXPECT_EQ(logo["scale_pct"], 32);
    EXPECT_EQ(logo["align"], "right");
    EXPECT_TRUE(std::regex_match(logo["id"].get<std::string>(), std::regex("[0-9a-f]{12}")));
    EXPECT_EQ(doc["blocks"][1]["type"], "md");
    EXPECT_EQ(doc["blocks"][1]["text"], rr::default_report_md());

    // Non-ASCII characters are stored as they are, not as \u escapes.
    std::string stored = *raw("ana", "report_v1:" + id);
    // The two escaped bytes are the UTF-8 form of the Greek letter eta.
    EXPECT_NE(stored.find("\xce\xb7_{ext}"), std::string::npos);
    // JSON doubles each backslash of the LaTeX commands, so a command starting with "u" in the
    // default text would match here too, not only a Unicode escape.
    EXPECT_EQ(stored.find("\\u"), std::string::npos);

    EXPECT_EQ(rr::list_reports("bob", db_).size(), 0u);  // per user
}

TEST_F(ReportsRepo, DefaultMarkdownShape) {
    const std::string& md = rr::default_report_md();
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Splits by hand so that the piece after the last newline is kept: "a\nb" gives two lines, and
    // a text ending in a newline would give one more, empty line.
    for (;;) {
        auto nl = md.find('\n', pos);
        lines.push_back(md.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    ASSERT_EQ(lines.size(), 48u);
    EXPECT_EQ(lines[0], "# Report");
    // The two trailing spaces are a Markdown hard line break and part of the expected text.
    EXPECT_EQ(lines[2], "**Sample:** _[sample ID / name]_  ");
    EXPECT_EQ(lines[6], "**Instrument:** _[Halvex product / instrument]_");
    EXPECT_EQ(lines[15], "\\eta_{\\mathrm{ext}} = \\frac{\\Phi_{\\mathrm{lum}}}{\\Phi_{\\mathrm{exc}} - \\Phi_{\\mathrm{exc,R}}}");
    EXPECT_EQ(lines[22], "- $\\Phi_{\\mathrm{exc,R}}$ \xe2\x80\x94 reflected / non-absorbed excitation flux  ");
    EXPECT_EQ(lines[41], "phi_lum = 2.3e12      # photons/s");
    EXPECT_EQ(lines[47], "```");
    EXPECT_NE(md.back(), '\n');
}

TEST_F(ReportsRepo, TitlesOnCreateSaveAndRename) {
    std::string id = rr::create_report("ana", "   ", db_);
    EXPECT_EQ(rr::list_reports("ana", db_)[0].title, "New report");

    json doc = rr::load_report("ana", id, db_);
    doc["title"] = "   ";
    rr::save_report("ana", id, doc, db_);
    EXPECT_EQ(rr::list_reports("ana", db_)[0].title, "New report");  // blank keeps the old title

    doc["title"] = " Final ";
    rr::save_report("ana", id, doc, db_);
    EXPECT_EQ(rr::list_reports("ana", db_)[0].title, "Final");

    // A title is held twice, in the document and in its index entry, and a rename has to change
    // both.
    rr::rename_report("ana", id, "  Renamed ", db_);
    EXPECT_EQ(rr::load_report("ana", id, db_)["title"], "Renamed");
    EXPECT_EQ(rr::list_reports("ana", db_)[0].title, "Renamed");
    rr::rename_report("ana", id, "  ", db_);
    EXPECT_EQ(rr::load_report("ana", id, db_)["title"], "Renamed");
}

TEST_F(ReportsRepo, SaveRewritesIdKeepsCreatedAtAndMovesToTop) {
    std::string a = rr::create_report("ana", "A", db_);
    // The list runs from the newest write to the oldest. The pause gives B a later time than A, so
    // the order does not hang on a tie.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    std::string b = rr::create_report("ana", "B", db_);
    EXPECT_EQ(rr::list_reports("ana", db_)[0].id, b);

    json doc = rr::load_report("ana", a, db_);
    const auto created = doc["created_at"];
    // The id argument wins over the id inside the document, blocks of the wrong type become an
    // empty list, and an unknown field is stored unchanged.
    doc["id"] = "somethingelse";
    doc["blocks"] = "not a list";
    doc["extra"] = {{"kept", true}};
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    rr::save_report("ana", a, doc, db_);
    json back = rr::load_report("ana", a, db_);
    EXPECT_EQ(back["id"], a);
    EXPECT_EQ(back["created_at"], created);
    EXPECT_EQ(back["blocks"], json::array());
    EXPECT_EQ(back["extra"]["kept"], true);
    EXPECT_GT(back["updated_at"].get<std::int64_t>(), created.get<std::int64_t>());
    EXPECT_EQ(rr::list_reports("ana", db_)[0].id, a);
}

TEST_F(ReportsRepo, LoadOfUnknownIdIsTheFallbackAndWritesNothing) {
    json doc = rr::load_report("ana", "abcdef012345", db_);
    // Comparing whole objects also pins which keys the fallback has: there is no created_at, and
    // updated_at is 0.
    EXPECT_EQ(doc, (json{{"id", "abcdef012345"}, {"title", "Report"}, {"blocks", json::array()}, {"updated_at", 0}}));
    EXPECT_FALSE(raw("ana", "report_v1:abcdef012345"));
    EXPECT_FALSE(raw("ana", "reports_index_v1"));
}

TEST_F(ReportsRepo, MistypedStoredJsonReadsAsNothing) {
    // Four kinds of bad value: text that does not parse, a list in place of an object, an object
    // in place of a list, and a plain string in place of an object.
    idb::set_user_storage("ana", "reports_index_v1", std::string("{not json"), db_);
    idb::set_user_storage("ana", "report_v1:x", std::string("[1,2]"), db_);
    idb::set_user_storage("ana", "report_images_index_v1", std::string("{\"id\":\"a\"}"), db_);
    idb::set_user_storage("ana", "report_image_v1:y", std::string("\"text\""), db_);
    EXPECT_TRUE(rr::list_reports("ana", db_).empty());
    EXPECT_EQ(rr::load_report("ana", "x", db_)["title"], "Report");
    EXPECT_TRUE(rr::list_images("ana", db_).empty());
    EXPECT_FALSE(rr::load_image("ana", "y", db_));

    // Bad entries are skipped on read and gone after the next write; fields are normalised.
    idb::set_user_storage("ana", "reports_index_v1",
                          json::array({1, json{{"title", "no id"}}, json{{"id", ""}},
                                       json{{"id", "r1"}, {"title", "  x  "}, {"updated_at", "17"}},
                                       json{{"id", "r2"}}})
                              .dump(),
                          db_);
    // Of the five entries, the number, the one without an id and the one with an empty id are
    // skipped, which leaves r1 and r2.
    auto list = rr::list_reports("ana", db_);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (rr::ReportIndexEntry{"r1", "x", 17}));
    EXPECT_EQ(list[1], (rr::ReportIndexEntry{"r2", "Report", 0}));
    // Creating a report rewrites the index from the entries that could be read: two valid ones
    // plus the new one make three, where appending to the stored list would give six.
    rr::create_report("ana", "new", db_);
    EXPECT_EQ(json::parse(*raw("ana", "reports_index_v1")).size(), 3u);
}

TEST_F(ReportsRepo, ReportIndexKeepsTheNewestHundredAndDroppedDocumentsSurvive) {
    // Pre-fill an index of 100 with distinct times, the first one created being the oldest.
    std::string first = rr::create_report("ana", "first", db_);
    json idx = json::parse(*raw("ana", "reports_index_v1"));
    // The first report gets time 1 and the fillers 1000 to 1098, so it is known which entry is the
    // oldest at each step below.
    idx[0]["updated_at"] = 1;
    for (int i = 0; i < 99; ++i) idx.push_back({{"id", "filler" + std::to_string(i)}, {"title", "f"}, {"updated_at", 1000 + i}});
    idb::set_user_storage("ana", "reports_index_v1", idx.dump(), db_);
    ASSERT_EQ(rr::list_reports("ana", db_).size(), 100u);

    rr::create_report("ana", "101st", db_);
    auto list = rr::list_reports("ana", db_);
    EXPECT_EQ(list.size(), 100u);
    for (const auto& e : list) EXPECT_NE(e.id, first);
    EXPECT_EQ(rr::load_report("ana", first, db_)["title"], "first");  // document kept

    // Saving an unlisted report lists it again with the current time. The index was full with the
    // 101st report and 99 fillers, so filler0 with time 1000 has to go.
    rr::save_report("ana", first, rr::load_report("ana", first, db_), db_);
    list = rr::list_reports("ana", db_);
    EXPECT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0].id, first);
    for (const auto& e : list) EXPECT_NE(e.id, "filler0");  // the then-oldest went
}

TEST_F(ReportsRepo, DeleteReportLeavesImages) {
    std::string img = rr::save_image_b64("ana", "plot", "image/png", "AAAA", "dashboard:pl-plqy-graph", db_);
    std::string id = rr::create_report("ana", "R", db_);
    rr::delete_report("ana", id, db_);
    EXPECT_TRUE(rr::list_reports("ana", db_).empty());
    EXPECT_FALSE(raw("ana", "report_v1:" + id));
    EXPECT_TRUE(rr::load_image("ana", img, db_));
}

TEST_F(ReportsRepo, ImageRecordsAndIndex) {
    std::string id = rr::save_image_b64("ana", "  PLQY map ", "image/png", "iVBORw0KGgo=", " upload ", db_);
    // Fourteen hex digits with a fixed 4 in thirteenth place, which is how a version 4 UUID begins
    // when written without dashes.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]")));
    auto rec = rr::load_image("ana", id, db_);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["title"], "PLQY map");
    EXPECT_EQ((*rec)["mime"], "image/png");
    EXPECT_EQ((*rec)["b64"], "iVBORw0KGgo=");
    EXPECT_EQ((*rec)["source"], " upload ");  // exactly as passed
    auto list = rr::list_images("ana", db_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].source, "upload");  // trimmed in the listing
    EXPECT_EQ(list[0].created_at, (*rec)["created_at"].get<std::int64_t>());

    // A blank title becomes "Image", and empty image data is accepted. This second image is the
    // one still listed after the delete below.
    EXPECT_EQ((*rr::load_image("ana", rr::save_image_b64("ana", " ", "image/png", "", "", db_), db_))["title"], "Image");

    // Deleting an image that a report shows leaves the block in place.
    std::string rep = rr::create_report("ana", "R", db_);
    json doc = rr::load_report("ana", rep, db_);
    doc["blocks"].push_back({{"id", "b"}, {"type", "image"}, {"image_id", id}, {"caption", ""}, {"scale_pct", 100}, {"align", "center"}});
    rr::save_report("ana", rep, doc, db_);
    rr::delete_image("ana", id, db_);
    EXPECT_FALSE(rr::load_image("ana", id, db_));
    EXPECT_EQ(rr::list_images("ana", db_).size(), 1u);
    EXPECT_EQ(rr::load_report("ana", rep, db_)["blocks"].size(), 3u);
}

TEST_F(ReportsRepo, ImageIndexCapDropsOldestAndItsUnusedRecord) {
    // 500 listed images, oldest first in time: "old0" is used by a report, "old1" is not.
    json idx = json::array();
    for (int i = 0; i < 500; ++i) {
        std::string id = "old" + std::to_string(i);
        // Times are 1000 for old0, 1001 for old1 and 2000 + i from there on, such as 2002 for
        // old2, so old0 and old1 are the first two to be dropped.
        idx.push_back({{"id", id}, {"title", "t"}, {"created_at", 1000 + (i < 2 ? i : 1000 + i)}, {"source", ""}});
        idb::set_user_storage("ana", "report_image_v1:" + id,
                              json{{"id", id}, {"title", "t"}, {"mime", "image/png"}, {"b64", "AAAA"}}.dump(), db_);
    }
    idb::set_user_storage("ana", "report_images_index_v1", idx.dump(), db_);
    std::string rep = rr::create_report("ana", "R", db_);
    json doc = rr::load_report("ana", rep, db_);
    doc["blocks"].push_back({{"id", "b"}, {"type", "image"}, {"image_id", "old0"}});
    rr::save_report("ana", rep, doc, db_);

    // old0 leaves the index as the oldest entry even though a report uses it: being used protects
    // the record, not the listing.
    rr::save_image_b64("ana", "501st", "image/png", "AAAA", "", db_);
    auto list = rr::list_images("ana", db_);
    EXPECT_EQ(list.size(), 500u);
    EXPECT_EQ(list[0].title, "501st");
    std::set<std::string> ids;
    for (const auto& e : list) ids.insert(e.id);
    EXPECT_FALSE(ids.count("old0"));
    EXPECT_TRUE(rr::load_image("ana", "old0", db_));  // a report shows it: kept

    rr::save_image_b64("ana", "502nd", "image/png", "AAAA", "", db_);
    EXPECT_EQ(rr::list_images("ana", db_).size(), 500u);
    EXPECT_FALSE(rr::load_image("ana", "old1", db_));  // unused and unlisted: removed
    EXPECT_TRUE(rr::load_image("ana", "old2", db_));
}

TEST_F(ReportsRepo, StorageQuotaRefusesFurtherImages) {
    // The quota is set for the whole process, not for this fixture or database, so the test has to
    // put it back at its end.
    rr::set_user_storage_quota(10000);
    idb::set_user_storage("ana", "report_image_v1:big", std::string(9950, 'A'), db_);
    // 9950 bytes are stored already, and 100 more make 10050, over the limit of 10000 even before
    // the JSON around the image data is counted.
    EXPECT_THROW(rr::save_image_b64("ana", "x", "image/png", std::string(100, 'A'), "", db_), rr::StorageQuotaExceeded);
    EXPECT_TRUE(rr::list_images("ana", db_).empty());
    EXPECT_NO_THROW(rr::save_image_b64("bob", "x", "image/png", std::string(100, 'A'), "", db_));  // per user
    // Zero restores the built-in limit. The checks above do not leave the test when they fail, so
    // this line is still reached.
    rr::set_user_storage_quota(0);
    EXPECT_EQ(rr::user_storage_quota(), rr::MAX_USER_STORAGE_BYTES);
}

TEST_F(ReportsRepo, FigureThatCannotBeRenderedIsStoredAsJson) {
    json fig = {{"data", json::array({json{{"type", "scatter"}, {"x", {1, 2}}}})}, {"layout", {{"title", "µ"}}}};
    auto failing = [](const json&) -> std::string { throw std::runtime_error("no browser"); };
    std::string id = rr::save_plot_figure_as_png("ana", fig, "Spectra", "dashboard:x", failing, db_);
    auto rec = rr::load_image("ana", id, db_);
    ASSERT_TRUE(rec);
    // When the render function throws, the figure itself is stored under its own MIME type with a
    // suffix on the title, and the caller still gets an image id.
    EXPECT_EQ((*rec)["mime"], "application/plotly+json");
    EXPECT_EQ((*rec)["title"], "Spectra (figure)");
    EXPECT_NE((*rec)["b64"].get<std::string>().size(), 0u);

    // The length is given explicitly: 8 signature bytes and 4 for "rest" make 12, which encode to
    // 16 Base64 characters without padding.
    auto ok = [](const json&) { return std::string("\x89PNG\r\n\x1a\nrest", 12); };
    id = rr::save_plot_figure_as_png("ana", fig, "Spectra", "", ok, db_);
    EXPECT_EQ((*rr::load_image("ana", id, db_))["mime"], "image/png");
    EXPECT_EQ((*rr::load_image("ana", id, db_))["b64"], "iVBORw0KGgpyZXN0");

    // Input that is not a figure throws even though this render function would succeed; the JSON
    // fallback is only for figures that fail to render.
    EXPECT_THROW(rr::save_plot_figure_as_png("ana", json("not a figure"), "t", "", ok, db_), std::invalid_argument);
    EXPECT_THROW(rr::save_plot_figure_as_png("ana", json{{"data", 3}}, "t", "", ok, db_), std::invalid_argument);
}

// Many saves of one user at once: every image is listed afterwards, and reports saved concurrently
// with them all keep their index entries.
TEST_F(ReportsRepo, ConcurrentSavesOfOneUserLoseNothing) {
    // This makes 200 images and 8 reports, below the index caps of 500 and 100, so a missing entry
    // means a lost update and not an entry dropped for age.
    constexpr int kThreads = 8, kPerThread = 25;
    std::vector<std::string> report_ids;
    for (int i = 0; i < kThreads; ++i) report_ids.push_back(rr::create_report("ana", "r" + std::to_string(i), db_));
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> go{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A start gate: each thread counts itself in and waits until all eight are running, so
            // that their saves overlap.
            go.fetch_add(1);
            while (go.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread appends only to its own inner vector, and the outer one has its full
                // size beforehand, so the test itself needs no lock here.
                ids[t].push_back(rr::save_image_b64("ana", "img", "image/png", "AAAA", "t" + std::to_string(t), db_));
                rr::save_report("ana", report_ids[t], rr::load_report("ana", report_ids[t], db_), db_);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> listed;
    for (const auto& e : rr::list_images("ana", db_)) listed.insert(e.id);
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (const auto& v : ids)
        for (const auto& id : v) EXPECT_TRUE(listed.count(id)) << "image " << id << " saved but not listed";
    std::set<std::string> reports;
    for (const auto& e : rr::list_reports("ana", db_)) reports.insert(e.id);
    for (const auto& id : report_ids) EXPECT_TRUE(reports.count(id)) << "report " << id << " lost from the index";
}
