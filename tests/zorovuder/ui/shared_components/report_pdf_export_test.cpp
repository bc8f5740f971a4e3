// A user's report as PDF with the pictures from the real report store and the logo from an assets folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/test_servers.hpp"
#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/ui/shared_components/report_pdf_export.hpp"

// Declared by hand, so the signature and the C linkage must match the stb function that gets
// linked in.
extern "C" int stbi_write_png_to_func(void (*func)(void*, void*, int), void* context, int w, int h, int comp,
                                      const void* data, int stride_in_bytes);

namespace rr = zorovuder::services::internal_db::reports_repo;
namespace idb = zorovuder::services::internal_db;
using nlohmann::json;

namespace {
// Encodes a plain grey picture with three bytes per pixel; 320 x 200 needs 192000 bytes of input.
std::string png(int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3, 120);
    std::string out;
    // The lambda captures nothing, so it converts to a C function pointer; the target string
    // travels as the context. It appends because the writer may deliver the data in several
    // pieces.
    stbi_write_png_to_func([](void* ctx, void* data, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), n); },
                           &out, w, h, 3, px.data(), w * 3);
    return out;
}
// Returns what the command prints to standard output. If the pipe cannot be opened the result is
// empty, and the exit status is not looked at.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (f && std::fgets(buf, sizeof buf, f)) out += buf;
    if (f) ::pclose(f);
    return out;
}
}  // namespace

TEST(ReportPdfExport, DefaultReportWithInboxPictures) {
    halvex::testing::TempDir dir("halvex-pdf-export");
    ::setenv("HALVEX_APPDATA_DIR", dir.path().c_str(), 1);
    idb::reset_internal_engine();
    idb::init_internal_db((dir.path() / "internal.db").string());
    std::filesystem::create_directories(dir / "assets");
    std::ofstream(dir / "assets/Halvex-Logo_Name4_.png", std::ios::binary) << png(400, 120);

    std::string plot = rr::save_image_b64("ana", "Dashboard PLQY map", "image/png",
                                          zorovuder::core::utils::base64_encode(png(320, 200)), "dashboard:pl-plqy-graph");
    std::string svg = rr::save_image_b64("ana", "drawing", "image/svg+xml", zorovuder::core::utils::base64_encode("<svg/>"), "upload");
    std::string id = rr::create_report("ana", "PL batch 7");
    // The new report already has default blocks, which is where the "Summary Table" expected below
    // comes from; the pictures are added after them.
    json doc = rr::load_report("ana", id);
    doc["blocks"].push_back({{"id", "b1"}, {"type", "image"}, {"image_id", plot}, {"caption", "PLQY map of S-001"}, {"scale_pct", 80}, {"align", "center"}});
    doc["blocks"].push_back({{"id", "b2"}, {"type", "image"}, {"image_id", svg}, {"caption", "vector drawing"}});
    // This id was never saved, as if the picture had been deleted after the report was written.
    doc["blocks"].push_back({{"id", "b3"}, {"type", "image"}, {"image_id", "deleted0000004"}, {"caption", "gone"}});

    std::string pdf = zorovuder::ui::shared_components::pdf_from_doc(doc, "ana", dir / "assets");
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    // Done before the possible skip, so both ways out of the test leave the engine reset.
    idb::reset_internal_engine();
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) {
        halvex::testing::report_missing("pdftotext (poppler-utils)");
        GTEST_SKIP();
    }
    const std::string path = (dir / "report.pdf").string();
    // The temporary stream closes at the end of this statement, so the file is complete when
    // pdftotext opens it.
    std::ofstream(path, std::ios::binary) << pdf;
    const std::string text = run("pdftotext -raw '" + path + "' -");
    for (const char* s : {"Report", "Summary Table", "PLQY map of S-001", "vector drawing", "gone", "phi_exc_R = 1.5e13"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    // Two pictures: the logo and the PNG plot; the SVG and the deleted image only keep their captions.
    const std::string images = run("pdfimages -list '" + path + "' | tail -n +3");
    int count = 0;
    // pdfimages prints two header lines, which tail drops; each line left is one picture.
    for (char c : images) count += c == '\n';
    EXPECT_EQ(count, 2) << images;
    EXPECT_NE(run("pdfinfo '" + path + "'").find("PL batch 7"), std::string::npos);
}
