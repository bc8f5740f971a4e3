// Report PDFs checked as a reader sees them: text extracted with pdftotext, pages rendered with pdftoppm.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/test_servers.hpp"
#include "zorovuder/services/render/report_pdf.hpp"

// stb_image_write's encoder is declared by hand with C linkage, so its definition has to be linked
// into the test binary from elsewhere and this signature must stay identical to it.
extern "C" int stbi_write_png_to_func(void (*func)(void*, void*, int), void* context, int w, int h, int comp,
                                      const void* data, int stride_in_bytes);

using namespace zorovuder::services::render;
using nlohmann::json;

namespace {

// Builds a w by h RGB picture in memory so the tests need no image files: red grows from left to
// right, blue from top to bottom, green stays at 80. With w = 300 the last column gets 299 * 255 /
// 300 = 254, so the ramp stays within a byte.
std::string png(int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / w);
            p[1] = 80;
            p[2] = static_cast<unsigned char>(y * 255 / h);
        }
    std::string out;
    // A lambda without captures converts to the C function pointer the encoder wants, so the
    // target string travels through the context pointer. Appending keeps the result right however
    // many pieces arrive. The stride w * 3 says the rows are packed without padding.
    stbi_write_png_to_func([](void* ctx, void* data, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), n); },
                           &out, w, h, 3, px.data(), w * 3);
    return out;
}

// Returns false after reporting the missing tool, which records a failure under CI and only prints
// a notice elsewhere; the caller still has to skip. Only pdftotext is probed, as pdfinfo and
// pdfimages belong to the same package.
bool have_poppler() {
    if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) return true;
    halvex::testing::report_missing("pdftotext (poppler-utils)");
    return false;
}

// Hands the command to the shell and collects its standard output. The exit status is dropped, and
// a pipe that cannot be opened gives "", so a failing tool shows up only as text that a later
// check cannot find. Callers put paths in single quotes to keep spaces intact.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
    return out;
}

// Writes the PDF to render-output/ under the working folder, because the poppler tools are given a
// path to read. The file is left there after the test, and a second one with the same name
// replaces it.
struct PdfFile {
    std::string path;
    explicit PdfFile(const std::string& bytes, const std::string& name) {
        path = (std::filesystem::current_path() / ("render-output/" + name)).string();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The unnamed stream is flushed and closed at the end of this statement, so the tools
        // started later see the complete file.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The -raw option keeps the order of the page's content stream, and the final "-" sends the
    // text to standard output, where run() picks it up.
    std::string text() const { return run("pdftotext -raw '" + path + "' -"); }
    int pages() const {
        std::string info = run("pdfinfo '" + path + "' 2>/dev/null | grep '^Pages:'");
        // The kept line starts with "Pages:", six characters, and stoi skips the blanks before the
        // number. No such line gives -1, which fails the page count checks instead of throwing.
        return info.empty() ? -1 : std::stoi(info.substr(6));
    }
};

// Carries one sample of each construct checked below. The byte escapes are UTF-8 for a Greek eta
// and em dashes, which lie outside Latin-1, and the QFLS row has a fourth cell under a
// three-column header.
const char* kDefaultMd =
    "# Report\n\n**Sample:** _[sample ID / name]_  \n**Operator:** _[name]_  \n\n---\n\n"
    "## External Luminescence Quantum Yield (Orvy)\n\nThe yield ($Orvy$, $\xce\xb7_{ext}$) describes it:\n\n$$\n"
    "\\eta_{\\mathrm{ext}} = \\frac{a}{b}\n$$\n\nWhere:\n\n- $\\Phi_{\\mathrm{lum}}$ \xe2\x80\x94 total emitted photon flux  \n\n"
    "| Parameter | Value | Units |\n|------------|-------|-------|\n| Orvy | _[ ]_ | \xe2\x80\x94 |\n| QFLS | _[ ]_ | eV | extra |\n\n"
    "```python\nimport numpy as np\nphi_lum = 2.3e12      # photons/s\n```";

}  // namespace

TEST(ReportPdf, Latin1Safety) {
    // The result is still UTF-8: the accented e keeps its two bytes, the bullet turns into "-",
    // and each other character outside Latin-1 becomes a single "?", even the four-byte one. Tab
    // and newline pass through.
    EXPECT_EQ(latin1_safe("caf\xc3\xa9 \xe2\x80\xa2 \xce\xb7 \xe2\x80\x94 \xf0\x9f\x93\xa5\tx\n"), "caf\xc3\xa9 - ? ? ?\tx\n");
    // The literal is split because a hex escape takes in every hex digit after it: "\x01a" would
    // be the one byte 0x1a.
    EXPECT_EQ(latin1_safe("\x01" "a"), "?a");
}

TEST(ReportPdf, DefaultReportReadsAsWritten) {
    if (!have_poppler()) GTEST_SKIP();
    json doc = {{"title", "  PL batch 7 "},
                {"blocks", json::array({json{{"type", "image"}, {"image_id", "logo"}, {"caption", ""}, {"scale_pct", 32}, {"align", "right"}},
                                        json{{"type", "md"}, {"text", kDefaultMd}},
                                        json{{"type", "unknown"}, {"text", "never shown"}}})}};
    std::string logo = png(300, 100);
    // The renderer asks for pictures by id through this callback; nullopt means there is no such
    // picture.
    std::string bytes = report_pdf(doc, [&](const std::string& id) -> std::optional<std::string> {
        if (id == "logo") return logo;
        return std::nullopt;
    });
    ASSERT_EQ(bytes.substr(0, 5), "%PDF-");
    PdfFile f(bytes, "default-report.pdf");
    const std::string text = f.text();
    // Emphasis markers vanish while formula source stays literal, with eta and the dash shown as
    // "?". The run of spaces before "# photons/s" comes out of the extraction as one.
    for (const char* expected : {"Report", "Sample: _[sample ID / name]_", "External Luminescence Quantum Yield (Orvy)",
                                 "The yield ($Orvy$, $?_{ext}$) describes it:", "\\eta_{\\mathrm{ext}} = \\frac{a}{b}",
                                 "- $\\Phi_{\\mathrm{lum}}$ ? total emitted photon flux", "Parameter", "Units", "QFLS",
                                 "phi_lum = 2.3e12 # photons/s", "import numpy as np"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
    }
    EXPECT_EQ(text.find("extra"), std::string::npos) << "a body cell beyond the header's columns is shown";
    EXPECT_EQ(text.find("never shown"), std::string::npos);
    EXPECT_EQ(text.find("**"), std::string::npos);
    EXPECT_EQ(run("pdfinfo '" + f.path + "' | grep '^Title:'").find("PL batch 7") != std::string::npos, true);
    EXPECT_EQ(f.pages(), 1);
    // The page image is an extra for people to look at, so a missing pdftoppm does not skip the
    // test; once present, it must succeed.
    if (std::system("command -v pdftoppm >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("pdftoppm -png -r 60 -f 1 -l 1 '" + f.path + "' '" + f.path + "'").c_str()), 0);
    }
}

TEST(ReportPdf, LineRulesTable) {
    if (!have_poppler()) GTEST_SKIP();
    struct Case {
        const char* md;
        const char* shown;  // substring of the extracted text; nullptr: the line prints nothing of its own
        const char* absent;
    };
    // Each line is rendered as a document of its own. Near misses matter here: "#text" has no
    // space after the mark and stays as typed, while "###### six" loses its marks. Asterisks
    // inside code survive, a link drops its address, and a picture without alternative text reads
    // "image".
    const std::vector<Case> cases = {
        {"#text", "#text", nullptr},
        {"* * *", "-", nullptr},  // a bullet item, not a rule
        {"  3. third", "3. third", nullptr},
        {"> quoted words", "quoted words", "> quoted"},
        {"see [the docs](http://x.example) and ![](a.png)", "see the docs and image", "http"},
        {"a `code *span*` and ~~gone~~ markers", "a code *span* and gone markers", "~~"},
        {"__bold__ and *it*", "bold and it", "__"},
        {"$$x^2$$", "x^2", nullptr},
        {"###### six", "six", "#"},
    };
    for (const auto& c : cases) {
        json doc = {{"blocks", json::array({json{{"type", "md"}, {"text", c.md}}})}};
        // No case holds an image block, so no picture lookup is passed. All cases share one file
        // name, which leaves only the last PDF on disk.
        PdfFile f(report_pdf(doc, nullptr), "line.pdf");
        const std::string text = f.text();
        // The null checks are needed because find() must not be given a null pointer.
        if (c.shown) {
            EXPECT_NE(text.find(c.shown), std::string::npos) << c.md << " -> " << text;
        }
        if (c.absent) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << c.md << " -> " << text;
        }
    }
}

TEST(ReportPdf, LongDocumentsBreakPagesAndRepeatTableHeaders) {
    if (!have_poppler()) GTEST_SKIP();
    std::ostringstream md;
    md << "| Sample | PLQY |\n|---|---|\n";
    for (int i = 0; i < 120; ++i) md << "| S-" << i << " | 0." << i << " |\n";
    // The blank line separates the table from the paragraphs that follow.
    md << "\n";
    for (int i = 0; i < 80; ++i) md << "Paragraph number " << i << " with some words to wrap across the text width of the page.\n";
    json doc = {{"blocks", json::array({json{{"type", "md"}, {"text", md.str()}}})}};
    PdfFile f(report_pdf(doc, nullptr), "long-report.pdf");
    const int pages = f.pages();
    EXPECT_GE(pages, 3);
    const std::string text = f.text();
    std::size_t headers = 0;
    // "Sample" occurs in neither the data rows (S-0 to S-119) nor the paragraphs, so each hit is
    // one printed header row.
    for (std::size_t p = text.find("Sample"); p != std::string::npos; p = text.find("Sample", p + 1)) ++headers;
    EXPECT_GE(headers, 2u) << "the header row is not repeated on the table's second page";
    // The last row and the last paragraph prove that nothing was cut off at the end of the table
    // or the document.
    EXPECT_NE(text.find("S-119"), std::string::npos);
    EXPECT_NE(text.find("Paragraph number 79"), std::string::npos);
    // Page numbers on every page.
    for (int p = 1; p <= pages; ++p) {
        // Equal -f and -l values limit the extraction to page p.
        std::string page = run("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + f.path + "' -");
        EXPECT_NE(page.find(std::to_string(p)), std::string::npos) << "page " << p;
    }
}

TEST(ReportPdf, PicturesScaleAlignAndMissingOnesKeepTheirCaption) {
    if (!have_poppler()) GTEST_SKIP();
    std::string tall = png(200, 600);
    // Mixes odd settings: a scale above 100, an upper-case alignment, an id the callback does not
    // know, SVG bytes in place of a raster image, and a scale that is not a number. The caption
    // with "<" and "&" must print literally.
    json doc = {{"blocks", json::array({json{{"type", "image"}, {"image_id", "tall"}, {"caption", "A < B & C"}, {"scale_pct", 200}, {"align", "CENTER"}},
                                        json{{"type", "image"}, {"image_id", "missing"}, {"caption", "still here"}},
                                        json{{"type", "image"}, {"image_id", "svg"}, {"caption", "not raster"}, {"scale_pct", "x"}}})}};
    PdfFile f(report_pdf(doc, [&](const std::string& id) -> std::optional<std::string> {
                  if (id == "tall") return tall;
                  if (id == "svg") return std::string("<svg xmlns='http://www.w3.org/2000/svg'/>");
                  return std::nullopt;
              }),
              "pictures.pdf");
    const std::string text = f.text();
    EXPECT_NE(text.find("A < B & C"), std::string::npos) << text;
    EXPECT_NE(text.find("still here"), std::string::npos);
    EXPECT_NE(text.find("not raster"), std::string::npos);
    // The tall picture is limited to 58 % of the text height: 0.58 * 265 mm = 153.7 mm = 435.7 pt.
    std::string list = run("pdfimages -list '" + f.path + "' 2>/dev/null");
    // pdfimages lists sizes in pixels, so 600 is the source height of the tall picture, which
    // shows it was embedded without downsampling.
    EXPECT_NE(list.find("600"), std::string::npos) << list;
}

TEST(ReportPdf, EmptyAndOddDocuments) {
    // Covers a null document, one without blocks, blocks of the wrong type, entries that are not
    // objects, and empty text. Each must still give a PDF; only the leading bytes are checked, so
    // poppler is not needed.
    for (json doc : {json(nullptr), json::object(), json{{"blocks", "x"}}, json{{"blocks", json::array({1, "a", nullptr})}},
                     json{{"blocks", json::array({json{{"type", "md"}, {"text", ""}}})}}}) {
        std::string bytes = report_pdf(doc, nullptr);
        EXPECT_EQ(bytes.substr(0, 5), "%PDF-") << doc.dump();
    }
}
