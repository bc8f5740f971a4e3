/*
 * Lays out a JSON report of Markdown and image blocks as an A4 PDF, drawn with libharu. report_pdf
 * walks the blocks; markdown recognises one construct after another and has inline_runs turn its
 * text into styled runs, which Writer wraps, measures and draws. Writer keeps a cursor that moves
 * down the current page, and its drawing methods share it, so the order of calls is the order on
 * paper. Text is reduced to Latin-1 before it is measured, because the standard fonts are used
 * with a one-byte encoding. finish must come last, since page numbers are added there.
 */
#include "zorovuder/services/render/report_pdf.hpp"
#include "zorovuder/core/utils/text.hpp"

#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <vector>

namespace zorovuder::services::render {

using nlohmann::json;

namespace {

using core::utils::trim;

// ---- text ------------------------------------------------------------------------------------

// Decodes UTF-8 leniently (a bad byte counts as one unknown character).
std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; 0 marks a byte that cannot start a character. For C3 A9,
        // C3 >> 5 is 6, so n is 2, the lead adds 3, and (3 << 6) | 0x29 is 0xE9, the letter é.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        // After a bad sequence only one byte is skipped, so a valid character right behind a
        // broken lead byte is still read.
        i += ok ? n : 1;
    }
    return out;
}

// Latin-1 bytes (WinAnsi for the standard fonts) of text already made Latin-1-safe.
std::string to_latin1(std::string_view utf8) {
    std::string out;
    for (char32_t cp : decode_utf8(utf8)) out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    return out;
}

// ---- styles ----------------------------------------------------------------------------------

enum Flag { kBold = 1, kItalic = 2, kCode = 4 };

struct Rgb {
    float r = 0, g = 0, b = 0;
};
// Splits 0xRRGGBB into parts from 0 to 1: 0x666666 gives 102 / 255 = 0.4 for each.
Rgb hex(unsigned v) { return {((v >> 16) & 0xFF) / 255.f, ((v >> 8) & 0xFF) / 255.f, (v & 0xFF) / 255.f}; }

// Lengths are in points. leading is the height a line takes on the page, and space_after is added
// once, below the last line of a paragraph.
struct Style {
    int flags = 0;  // base font: bold / italic / code (Courier)
    float size = 10.5f;
    float leading = 14;
    float space_after = 4;
    float indent_left = 0;
    Rgb color{};
};

const Style H1{kBold, 18, 21, 6};
const Style H2{kBold, 14, 17, 5};
const Style H3{kBold | kItalic, 12, 15, 4};
const Style P{0, 10.5f, 14, 4};
const Style LIST{0, 10.5f, 14, 4, 10};
const Style QUOTE{0, 10.5f, 14, 4, 10, hex(0x666666)};
const Style CODE{kCode, 9.5f, 12, 0};
const Style TH{kBold, 10.5f, 14, 0};
const Style TC{0, 10.5f, 14, 0};
const Style CAP{kItalic, 9, 11, 10, 0, hex(0x555555)};

// Points per millimetre, about 2.835. The page is thus about 595.3 x 841.9 pt and the text area
// 174 x 265 mm, about 493.2 x 751.2 pt.
constexpr float kMm = 72.f / 25.4f;
constexpr float kPageW = 210 * kMm, kPageH = 297 * kMm;
constexpr float kLeft = 18 * kMm, kRight = 18 * kMm, kTop = 16 * kMm, kBottom = 16 * kMm;
constexpr float kTextW = kPageW - kLeft - kRight, kTextH = kPageH - kTop - kBottom;

// A stretch of text in one font. One byte is one character here, which lets wrap cut a run at any
// position.
struct Run {
    std::string text;  // Latin-1 bytes
    int flags = 0;
};

// ---- inline markup -----------------------------------------------------------------------------

struct Seg {
    std::string text;  // UTF-8 until the end, Latin-1 after
    int flags = 0;
    bool frozen = false;
};

// Splits each open piece at the matches of one pattern: "a **b** c" becomes "a ", "b" in bold and
// " c". Flags are added to those the piece already has. Unless keep_whole is set, the pattern must
// have a group 1, which is the text that remains.
void apply_pattern(std::vector<Seg>& segs, const std::regex& re, int flags, bool freeze, bool keep_whole) {
    std::vector<Seg> out;
    for (auto& s : segs) {
        if (s.frozen) {
            out.push_back(std::move(s));
            continue;
        }
        std::size_t pos = 0;
        for (std::sregex_iterator it(s.text.begin(), s.text.end(), re), end; it != end; ++it) {
            const auto& m = *it;
            if (static_cast<std::size_t>(m.position(0)) > pos)
                out.push_back({s.text.substr(pos, m.position(0) - pos), s.flags, false});
            out.push_back({keep_whole ? m.str(0) : m.str(1), s.flags | flags, freeze});
            pos = m.position(0) + m.length(0);
        }
        if (pos < s.text.size()) out.push_back({s.text.substr(pos), s.flags, false});
    }
    segs.swap(out);
}

std::vector<Run> inline_runs(std::string_view text) {
    static const std::regex image(R"(!\[([^\]]*)\]\([^)]*\))");
    static const std::regex link(R"(\[([^\]]*)\]\([^)]*\))");
    static const std::regex code("`([^`]+)`");
    static const std::regex bold1(R"(\*\*([^*]+)\*\*)");
    static const std::regex bold2("__([^_]+)__");
    static const std::regex italic(R"(\*([^*]+)\*)");
    static const std::regex strike("~~(.+?)~~");
    static const std::regex formula2(R"(\$\$([^$]+)\$\$)");
    static const std::regex formula1(R"(\$([^$]+)\$)");

    // Done first, so that the patterns work on the characters that will be printed. The delimiters
    // are ASCII, so no match cuts through a two-byte character.
    std::string s = latin1_safe(text);
    // Images keep their alt text ("image" when empty), links their text.
    std::string with_alts;
    std::size_t pos = 0;
    // Images go before links, because the link pattern also matches the bracket part of an image
    // and would leave its exclamation mark behind.
    for (std::sregex_iterator it(s.begin(), s.end(), image), end; it != end; ++it) {
        with_alts += s.substr(pos, it->position(0) - pos);
        with_alts += (*it)[1].length() ? (*it)[1].str() : "image";
        pos = it->position(0) + it->length(0);
    }
    with_alts += s.substr(pos);
    s = std::regex_replace(with_alts, link, "$1");

    std::vector<Seg> segs = {{s, 0, false}};
    // The order matters. Code comes first and is frozen. Double stars come before single ones,
    // since the italic pattern would find *b* inside **b** and leave stray stars; $$ comes before
    // $ for the same reason. Struck text only loses its marks, and formulas keep their dollar
    // signs.
    apply_pattern(segs, code, kCode, true, false);
    apply_pattern(segs, bold1, kBold, false, false);
    apply_pattern(segs, bold2, kBold, false, false);
    apply_pattern(segs, italic, kItalic, false, false);
    apply_pattern(segs, strike, 0, false, false);
    apply_pattern(segs, formula2, kCode, true, true);
    apply_pattern(segs, formula1, kCode, true, true);
    std::vector<Run> runs;
    for (auto& g : segs)
        if (!g.text.empty()) runs.push_back({to_latin1(g.text), g.flags});
    return runs;
}

// For text that must not be read as markup, such as captions: stars and underscores are printed as
// they are.
std::vector<Run> plain_runs(std::string_view text) { return {{to_latin1(latin1_safe(text)), 0}}; }

// ---- the writer --------------------------------------------------------------------------------

void error_handler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user) {
    // libharu calls this on an error and then returns to its caller. The codes are only stored
    // here, for image and finish to look at, so no exception passes through the C library.
    auto* last = static_cast<std::pair<unsigned long, unsigned long>*>(user);
    *last = {error_no, detail_no};
}

struct Line {
    std::vector<Run> runs;
    float width = 0;
};

// Owns the libharu document and the layout position on its newest page. Heights are measured from
// the bottom edge, as in PDF, so moving down means subtracting from y_.
class Writer {
public:
    Writer() {
        pdf_ = HPDF_New(error_handler, &last_error_);
        if (!pdf_) throw PdfError("Cannot create the PDF document.");
        HPDF_SetCompressionMode(pdf_, HPDF_COMP_ALL);
        const char* names[8] = {"Helvetica",        "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                                "Courier",          "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique"};
        // The order of the names must match the index made in font: 1 for bold, 2 for italic and 4
        // for Courier.
        for (int i = 0; i < 8; ++i) fonts_[i] = HPDF_GetFont(pdf_, names[i], "WinAnsiEncoding");
        new_page();
    }
    // Freeing the document also frees its pages, fonts and images, so the handles kept in the
    // members need no release of their own.
    ~Writer() { HPDF_Free(pdf_); }
    // The library holds a pointer to last_error_ of this object, and the document has one owner,
    // so copying is ruled out.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    HPDF_Font font(int flags) const {
        // Bold italic code gives 4 + 1 + 2 = 7, Courier-BoldOblique; H3, which is bold and italic,
        // gives 3, Helvetica-BoldOblique.
        int i = (flags & kCode ? 4 : 0) + (flags & kBold ? 1 : 0) + (flags & kItalic ? 2 : 0);
        return fonts_[i];
    }
    float text_width(const std::string& s, int flags, float size) const {
        if (s.empty()) return 0;
        HPDF_TextWidth tw = HPDF_Font_TextWidth(font(flags), reinterpret_cast<const HPDF_BYTE*>(s.data()),
                                                static_cast<HPDF_UINT>(s.size()));
        // Font widths are in thousandths of the font size: a Helvetica digit is 556 wide, so at 9
        // pt it takes about 5 pt.
        return static_cast<float>(tw.width) * size / 1000.f;
    }

    void set_title(const std::string& title) { HPDF_SetInfoAttr(pdf_, HPDF_INFO_TITLE, to_latin1(latin1_safe(title)).c_str()); }

    // ---- vertical flow ----
    float remaining() const { return y_ - kBottom; }
    void new_page() {
        page_ = HPDF_AddPage(pdf_);
        HPDF_Page_SetWidth(page_, kPageW);
        HPDF_Page_SetHeight(page_, kPageH);
        pages_.push_back(page_);
        y_ = kPageH - kTop;
        at_top_ = true;
    }
    void ensure(float h) {
        // Starts a new page when h does not fit, but not from an untouched page: a block taller
        // than a page would otherwise leave a blank page and fit no better on the next.
        if (h > remaining() && !at_top_) new_page();
    }
    void gap(float pt) {
        if (at_top_) return;  // a gap never starts a page
        y_ -= pt;
        // What is left of the gap is dropped at the page break, so the next page begins at its top
        // margin.
        if (y_ < kBottom) new_page();
    }

    // Word-wraps runs into lines no wider than `width`.
    std::vector<Line> wrap(const std::vector<Run>& runs, const Style& st, float width) const {
        // A word may span several runs. In "**bold**," the comma follows without a space, so both
        // parts form one word and are not separated at a line end.
        struct Word {
            std::vector<Run> parts;
            float w = 0;
            bool space_before = false;
        };
        std::vector<Word> words;
        bool pending_space = false;
        for (const auto& r : runs) {
            const int flags = st.flags | r.flags;
            std::size_t i = 0;
            while (i < r.text.size()) {
                if (r.text[i] == ' ' || r.text[i] == '\t') {
                    // Remembered across runs, so a space at the end of one run still parts it from
                    // the next. Several spaces or tabs count as one, and leading ones vanish.
                    pending_space = true;
                    ++i;
                    continue;
                }
                std::size_t j = r.text.find_first_of(" \t", i);
                if (j == std::string::npos) j = r.text.size();
                std::string piece = r.text.substr(i, j - i);
                float w = text_width(piece, flags, st.size);
                if (words.empty() || pending_space) words.push_back({{}, 0, pending_space && !words.empty()});
                // The style's flags are merged into the run here, which is why draw_line looks at
                // the run's flags alone.
                words.back().parts.push_back({piece, flags});
                words.back().w += w;
                pending_space = false;
                i = j;
            }
        }
        // There is at least one line even for empty text, so an empty table cell or paragraph
        // still has the height of a line.
        std::vector<Line> lines(1);
        for (auto& w : words) {
            float space = w.space_before ? text_width(" ", w.parts.front().flags, st.size) : 0;
            // The space counts towards the width only when the word stays on this line; at the
            // start of a new line it is dropped.
            if (!lines.back().runs.empty() && lines.back().width + space + w.w > width) {
                lines.emplace_back();
                space = 0;
            }
            Line& line = lines.back();
            if (space > 0 && !line.runs.empty()) {
                line.runs.push_back({" ", w.parts.front().flags});
                line.width += space;
            }
            // A word wider than the line is cut by characters.
            for (auto& part : w.parts) {
                std::string rest = part.text;
                while (!rest.empty()) {
                    float pw = text_width(rest, part.flags, st.size);
                    // A single character is placed even when it is wider than the line. Without
                    // that exception a very narrow column would keep this loop running forever.
                    if (lines.back().width + pw <= width || rest.size() == 1) {
                        lines.back().runs.push_back({rest, part.flags});
                        lines.back().width += pw;
                        break;
                    }
                    std::size_t n = rest.size();
                    while (n > 1 && lines.back().width + text_width(rest.substr(0, n), part.flags, st.size) > width) --n;
                    // Not even one more character fits behind the text already here, so the word
                    // goes on with an empty line, where at least one character is always taken.
                    if (n == 0 || (n == 1 && !lines.back().runs.empty() &&
                                   lines.back().width + text_width(rest.substr(0, 1), part.flags, st.size) > width)) {
                        lines.emplace_back();
                        continue;
                    }
                    lines.back().runs.push_back({rest.substr(0, n), part.flags});
                    lines.back().width += text_width(rest.substr(0, n), part.flags, st.size);
                    rest = rest.substr(n);
                    lines.emplace_back();
                }
            }
        }
        if (lines.size() > 1 && lines.back().runs.empty()) lines.pop_back();
        return lines;
    }

    void draw_line(const Line& line, const Style& st, float x, float baseline) {
        HPDF_Page_BeginText(page_);
        HPDF_Page_SetRGBFill(page_, st.color.r, st.color.g, st.color.b);
        float cx = x;
        for (const auto& r : line.runs) {
            HPDF_Page_SetFontAndSize(page_, font(r.flags), st.size);
            HPDF_Page_TextOut(page_, cx, baseline, r.text.c_str());
            // The pen moves by the same measure wrap used, so the drawn line is as wide as the
            // computed one.
            cx += text_width(r.text, r.flags, st.size);
        }
        HPDF_Page_EndText(page_);
    }

    void paragraph(const std::vector<Run>& runs, const Style& st) {
        const float width = kTextW - st.indent_left;
        for (const auto& line : wrap(runs, st, width)) {
            // Checked line by line, so a long paragraph flows over to the next page instead of
            // moving there as a whole.
            ensure(st.leading);
            // y_ is the top of the line; the baseline lies one font size below it, which leaves
            // room for the letters.
            draw_line(line, st, kLeft + st.indent_left, y_ - st.size);
            y_ -= st.leading;
            at_top_ = false;
        }
        gap(st.space_after);
    }

    // Pre-formatted lines in a grey box (code and formulas); the box continues on the next page.
    void code_box(const std::vector<std::string>& lines) {
        const Style& st = CODE;
        const float pad = 5, indent = 8;
        std::size_t i = 0;
        do {
            ensure(st.leading + 2 * pad);
            const float room = remaining() - 2 * pad;
            // As many whole lines as fit. An untouched page has about 751.2 - 10 = 741.2 pt, room
            // for 61 lines of 12 pt, so 100 lines are split into boxes of 61 and 39.
            std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(room / st.leading));
            // An empty list gives 1 here, and the loop body runs once in any case, so an empty
            // block still shows a box of one line, 12 + 10 = 22 pt high.
            n = std::min(n, std::max<std::size_t>(lines.size() - i, 1));
            const float h = n * st.leading + 2 * pad;
            HPDF_Page_SetRGBFill(page_, 0xF5 / 255.f, 0xF5 / 255.f, 0xF5 / 255.f);
            // Rectangles start at their lower left corner, hence y_ - h. The box is painted before
            // its text, as later drawing covers earlier.
            HPDF_Page_Rectangle(page_, kLeft + indent, y_ - h, kTextW - 2 * indent, h);
            HPDF_Page_Fill(page_);
            for (std::size_t k = 0; k < n && i + k < lines.size(); ++k)
                draw_line(Line{{{to_latin1(lines[i + k]), st.flags}}, 0}, st, kLeft + indent + pad,
                          y_ - pad - k * st.leading - st.size);
            y_ -= h;
            at_top_ = false;
            i += n;
            if (i < lines.size()) new_page();
        } while (i < lines.size());
    }

    void rule() {
        ensure(1);
        HPDF_Page_SetRGBStroke(page_, 0xBF / 255.f, 0xBF / 255.f, 0xBF / 255.f);
        HPDF_Page_SetLineWidth(page_, 0.7f);
        HPDF_Page_MoveTo(page_, kLeft, y_);
        HPDF_Page_LineTo(page_, kLeft + kTextW, y_);
        HPDF_Page_Stroke(page_);
        y_ -= 0.7f;
        at_top_ = false;
    }

    void table(const std::vector<std::vector<std::string>>& rows) {
        if (rows.empty()) return;
        // The header row sets the number of columns. Every other row must have at least as many
        // cells; markdown resizes its rows to ensure that.
        const std::size_t cols = rows.front().size();
        const float padx = 5, pady = 4;
        std::vector<std::vector<std::vector<Run>>> cells(rows.size());
        std::vector<float> natural(cols, 0);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const Style& st = r == 0 ? TH : TC;
            for (std::size_t c = 0; c < cols; ++c) {
                cells[r].push_back(inline_runs(rows[r][c]));
                float w = 0;
                // The natural width is that of the longest cell on a single line plus padding. A
                // table whose sum fits the text width keeps these widths and is not stretched.
                for (const auto& run : cells[r][c]) w += text_width(run.text, st.flags | run.flags, st.size);
                natural[c] = std::max(natural[c], w + 2 * padx);
            }
        }
        float total = 0;
        for (float w : natural) total += w;
        std::vector<float> widths = natural;
        if (total > kTextW) {
            // Wide tables share the text width in proportion to their content, each column at least 30 pt.
            const float min_col = std::min(30.f, kTextW / cols);
            for (auto& w : widths) w = std::max(min_col, kTextW * w / total);
            float sum = 0;
            for (float w : widths) sum += w;
            // Raising narrow columns to the minimum can push the sum over the text width, so the
            // columns are scaled back together. Natural widths 980 and 20 become 483.4 and 30,
            // then about 464.4 and 28.8, which add up to 493.2 again.
            for (auto& w : widths) w *= kTextW / sum;
        }
        // Wraps the cells of one row and returns its height without drawing, so the page break can
        // be decided first. The tallest cell counts: three lines give 3 x 14 + 8 = 50 pt.
        auto layout_row = [&](std::size_t r, std::vector<std::vector<Line>>& out) {
            const Style& st = r == 0 ? TH : TC;
            float h = 0;
            out.clear();
            for (std::size_t c = 0; c < cols; ++c) {
                out.push_back(wrap(cells[r][c], st, widths[c] - 2 * padx));
                h = std::max(h, out.back().size() * st.leading);
            }
            return h + 2 * pady;
        };
        auto draw_row = [&](std::size_t r, const std::vector<std::vector<Line>>& lines, float h) {
            const Style& st = r == 0 ? TH : TC;
            float x = kLeft;
            for (std::size_t c = 0; c < cols; ++c) {
                if (r == 0) {
                    HPDF_Page_SetRGBFill(page_, 0xF3 / 255.f, 0xF3 / 255.f, 0xF3 / 255.f);
                    HPDF_Page_Rectangle(page_, x, y_ - h, widths[c], h);
                    HPDF_Page_Fill(page_);
                }
                HPDF_Page_SetRGBStroke(page_, 0xCC / 255.f, 0xCC / 255.f, 0xCC / 255.f);
                HPDF_Page_SetLineWidth(page_, 0.5f);
                HPDF_Page_Rectangle(page_, x, y_ - h, widths[c], h);
                HPDF_Page_Stroke(page_);
                float ly = y_ - pady;
                for (const auto& line : lines[c]) {
                    draw_line(line, st, x + padx, ly - st.size);
                    ly -= st.leading;
                }
                x += widths[c];
            }
            y_ -= h;
            at_top_ = false;
        };
        // The header is laid out once and its lines are kept, so it can be drawn again after each
        // page break.
        std::vector<std::vector<Line>> header_lines, lines;
        const float header_h = layout_row(0, header_lines);
        ensure(header_h);
        draw_row(0, header_lines, header_h);
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const float h = layout_row(r, lines);
            if (h > remaining()) {
                new_page();
                draw_row(0, header_lines, header_h);  // the header again on every page the table spans
            }
            draw_row(r, lines, h);
        }
    }

    // Returns false when the bytes are no image the writer can decode.
    bool image(const std::string& bytes, float scale_pct, const std::string& align, const std::string& caption) {
        HPDF_Image img = nullptr;
        // Cleared so that an error from an earlier call is not taken for a failure of this image.
        last_error_ = {0, 0};
        // The leading bytes choose the decoder, whatever the image was declared to be. With other
        // bytes img stays null and the image is refused.
        if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
            img = HPDF_LoadPngImageFromMem(pdf_, reinterpret_cast<const HPDF_BYTE*>(bytes.data()), static_cast<HPDF_UINT>(bytes.size()));
        else if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
            img = HPDF_LoadJpegImageFromMem(pdf_, reinterpret_cast<const HPDF_BYTE*>(bytes.data()), static_cast<HPDF_UINT>(bytes.size()));
        if (!img || last_error_.first != 0) {
            // libharu remembers a failure in the document and refuses further work until it is
            // reset, so one bad image would otherwise spoil the rest of the report.
            HPDF_ResetError(pdf_);
            return false;
        }
        const float iw = static_cast<float>(HPDF_Image_GetWidth(img)), ih = static_cast<float>(HPDF_Image_GetHeight(img));
        if (iw <= 0 || ih <= 0) return false;
        // The scale is a percentage of the text width and the height follows the proportions: 2800
        // x 1600 pixels at 100 % become about 493.2 x 281.8 pt. Height is capped at 0.58 of the
        // text area, about 435.7 pt, and the width shrinks with it.
        float w = kTextW * scale_pct / 100.f, h = w * ih / iw;
        if (h > 0.58f * kTextH) {
            h = 0.58f * kTextH;
            w = h * iw / ih;
        }
        const float est = h + (caption.empty() ? 0 : 14);
        // Reserves the caption's room along with the image, so the two stay on one page when the
        // caption takes a single line.
        if (est < 0.65f * kTextH) ensure(est + 4 + (caption.empty() ? 0 : CAP.leading));
        else ensure(h);
        float x = kLeft;
        if (align == "center") x = kLeft + (kTextW - w) / 2;
        else if (align == "right") x = kLeft + kTextW - w;
        HPDF_Page_DrawImage(page_, img, x, y_ - h, w, h);
        y_ -= h;
        at_top_ = false;
        return true;
    }

    std::string finish() {
        // Numbers are added at the end, when the list of pages is complete. They sit 10 mm above
        // the edge, inside the 16 mm bottom margin that the text keeps free.
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            HPDF_Page p = pages_[i];
            const std::string n = std::to_string(i + 1);
            const float w = text_width(n, 0, 9);
            HPDF_Page_BeginText(p);
            HPDF_Page_SetRGBFill(p, 0, 0, 0);
            HPDF_Page_SetFontAndSize(p, fonts_[0], 9);
            HPDF_Page_TextOut(p, kLeft + (kTextW - w) / 2, 10 * kMm, n.c_str());
            HPDF_Page_EndText(p);
        }
        if (HPDF_SaveToStream(pdf_) != HPDF_OK) throw PdfError("The PDF writer failed (error " + std::to_string(last_error_.first) + ").");
        HPDF_ResetStream(pdf_);
        std::string out;
        HPDF_BYTE buf[65536];
        for (;;) {
            // n is the buffer size on the way in and the number of bytes read on the way out. The
            // last bytes can arrive together with the end-of-stream status, so they are appended
            // before it is tested.
            HPDF_UINT32 n = sizeof buf;
            HPDF_STATUS st = HPDF_ReadFromStream(pdf_, buf, &n);
            out.append(reinterpret_cast<const char*>(buf), n);
            if (st == HPDF_STREAM_EOF || n == 0) break;
            if (st != HPDF_OK) throw PdfError("The PDF writer failed while reading its output.");
        }
        return out;
    }

private:
    HPDF_Doc pdf_ = nullptr;
    HPDF_Page page_ = nullptr;
    HPDF_Font fonts_[8] = {};
    std::vector<HPDF_Page> pages_;
    // Height of the next free position above the bottom edge of the page.
    float y_ = 0;
    // True until something is drawn on the current page; ensure and gap rely on it, so each
    // drawing method has to clear it.
    bool at_top_ = true;
    std::pair<unsigned long, unsigned long> last_error_{0, 0};
};

// ---- Markdown ----------------------------------------------------------------------------------

std::vector<std::string> split_table_row(std::string_view line) {
    std::string t = trim(line);
    while (!t.empty() && t.front() == '|') t.erase(0, 1);
    while (!t.empty() && t.back() == '|') t.pop_back();
    std::vector<std::string> cells;
    std::size_t pos = 0;
    for (;;) {
        std::size_t bar = t.find('|', pos);
        // Empty cells are kept in place: "| a | | b |" gives "a", "" and "b". A line without bars
        // gives a single cell.
        cells.push_back(trim(t.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos)));
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    return cells;
}

bool is_table_separator(std::string_view line) {
    // The bar is required, so a plain "---" remains a horizontal rule, while "|---|:--:|" counts
    // as a separator.
    if (line.find('|') == std::string_view::npos) return false;
    std::string t = trim(line);
    while (!t.empty() && t.front() == '|') t.erase(0, 1);
    while (!t.empty() && t.back() == '|') t.pop_back();
    std::string rest;
    for (char c : t)
        if (c != ' ' && c != '\t') rest += c;
    return !rest.empty() && rest.find_first_not_of(":-|") == std::string::npos;
}

// Draws Markdown text line by line; the first matching case wins. Cases that take several lines
// move i themselves and must leave it on the last line they used, because the loop then adds one.
void markdown(Writer& w, std::string text) {
    if (text.empty()) {
        w.gap(4);
        return;
    }
    std::string norm;
    // Turns CR LF and a lone CR into LF, so the split below needs to know only one line ending.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            norm += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            norm += text[i];
        }
    }
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        std::size_t nl = norm.find('\n', pos);
        lines.push_back(norm.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    static const std::regex heading(R"(^(#{1,6})\s+(.*)$)");
    static const std::regex bullet(R"(^\s*[-*+]\s+(.*)$)");
    static const std::regex numbered(R"(^\s*(\d+)\.\s+(.*)$)");
    static const std::regex quote(R"(^\s*>\s*(.*)$)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string t = trim(line);
        std::smatch m;
        if (t.empty()) {
            w.gap(4);
        } else if (t.rfind("```", 0) == 0) {
            std::vector<std::string> code;
            ++i;
            // Stops on the closing fence, which the loop then steps over. Without a closing fence
            // the rest of the text is code.
            while (i < lines.size() && trim(lines[i]).rfind("```", 0) != 0) {
                std::string l = latin1_safe(lines[i++]);
                // Code lines bypass wrap, which would treat tabs as spaces, so each tab is written
                // out as four spaces here.
                for (std::size_t p = 0; (p = l.find('\t', p)) != std::string::npos;) l.replace(p, 1, "    ");
                code.push_back(std::move(l));
            }
            w.code_box(code);
            w.gap(5);
        } else if (t.rfind("$$", 0) == 0) {
            std::vector<std::string> formula;
            // A formula opened and closed on one line: "$$x$$" has 5 characters, so substr(2, 1)
            // leaves "x". Otherwise the formula runs on to a line holding only $$.
            if (t.size() > 4 && t != "$$" && t.size() >= 4 && t.compare(t.size() - 2, 2, "$$") == 0) {
                formula.push_back(latin1_safe(trim(t.substr(2, t.size() - 4))));
            } else {
                std::string first = trim(t.substr(2));
                if (!first.empty()) formula.push_back(latin1_safe(first));
                ++i;
                while (i < lines.size() && trim(lines[i]) != "$$") formula.push_back(latin1_safe(lines[i++]));
            }
            w.code_box(formula);
            w.gap(5);
        } else if (t.front() == '|' && i + 1 < lines.size() && is_table_separator(lines[i + 1])) {
            std::vector<std::vector<std::string>> rows = {split_table_row(line)};
            const std::size_t cols = rows[0].size();
            i += 2;
            while (i < lines.size() && trim(lines[i]).rfind('|', 0) == 0) {
                auto row = split_table_row(lines[i++]);
                // Short rows are filled with empty cells and extra cells are cut off, which gives
                // table the equal row lengths it needs.
                row.resize(cols);
                rows.push_back(std::move(row));
            }
            // i stands on the first line after the table; stepping back keeps the loop from
            // skipping that line.
            --i;
            w.table(rows);
            w.gap(6);
        } else if (t == "***" || t == "---" || t == "___") {
            w.rule();
            w.gap(5);
        } else if (std::regex_match(t, m, heading)) {
            const std::size_t level = m[1].length();
            // Levels 3 to 6 share one style.
            w.paragraph(inline_runs(m[2].str()), level == 1 ? H1 : level == 2 ? H2 : H3);
            w.gap(3);
        } else if (std::regex_match(line, m, bullet)) {
            auto runs = inline_runs(m[1].str());
            // The marker is added after the markup was read, so it is never taken for markup
            // itself. Its trailing space makes wrap treat it as a word of its own.
            runs.insert(runs.begin(), Run{"- ", 0});
            w.paragraph(runs, LIST);
        } else if (std::regex_match(line, m, numbered)) {
            auto runs = inline_runs(m[2].str());
            // The number written in the source is printed; items are not counted anew.
            runs.insert(runs.begin(), Run{m[1].str() + ". ", 0});
            w.paragraph(runs, LIST);
        } else if (std::regex_match(line, m, quote)) {
            w.paragraph(inline_runs(m[1].str()), QUOTE);
        } else {
            // Each source line becomes its own paragraph; neighbouring lines are not joined.
            w.paragraph(inline_runs(line), P);
        }
    }
}

}  // namespace

// Returns UTF-8 that holds only characters up to 0xFF, so to_latin1 can later turn each into one
// byte. Bullets become hyphens; other characters beyond that range, and control characters except
// newline and tab, become question marks. Applying it twice changes nothing more.
std::string latin1_safe(std::string_view utf8) {
    std::string out;
    for (char32_t cp : decode_utf8(utf8)) {
        if (cp == 0x2022) cp = '-';
        if (cp != '\n' && cp != '\t' && (cp < 0x20 || cp > 0xFF)) cp = '?';
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else {
            // Two bytes are enough up to 0xFF: é, 0xE9, gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Lenient towards its input: missing or wrongly typed fields fall back to defaults, and blocks of
// unknown type are passed over. Without usable blocks the result is still a PDF with one numbered
// page, because Writer opens a page at once.
std::string report_pdf(const json& doc, const ReportImageLoader& load_image) {
    Writer w;
    std::string title = doc.is_object() && doc.contains("title") && doc["title"].is_string() ? trim(doc["title"].get<std::string>()) : "";
    w.set_title(title.empty() ? "Report" : title);
    const json blocks = doc.is_object() && doc.contains("blocks") && doc["blocks"].is_array() ? doc["blocks"] : json::array();
    for (const auto& b : blocks) {
        if (!b.is_object()) continue;
        const std::string type = b.value("type", json()).is_string() ? b["type"].get<std::string>() : "";
        if (type == "md") {
            markdown(w, b.contains("text") && b["text"].is_string() ? b["text"].get<std::string>() : "");
            w.gap(4);
        } else if (type == "image") {
            const std::string caption =
                latin1_safe(trim(b.contains("caption") && b["caption"].is_string() ? b["caption"].get<std::string>() : ""));
            std::string align = b.contains("align") && b["align"].is_string() ? b["align"].get<std::string>() : "left";
            // The cast to unsigned char in the parameter matters, since tolower is undefined for
            // negative values, which plain char can have.
            std::transform(align.begin(), align.end(), align.begin(), [](unsigned char c) { return std::tolower(c); });
            float scale = 100;
            // The fraction is cut off before the limits apply: 33.7 gives 33, 2 gives 5 and 250
            // gives 200.
            if (b.contains("scale_pct") && b["scale_pct"].is_number())
                scale = static_cast<float>(std::clamp(std::trunc(b["scale_pct"].get<double>()), 5.0, 200.0));
            std::optional<std::string> bytes;
            const std::string image_id = b.contains("image_id") && b["image_id"].is_string() ? b["image_id"].get<std::string>() : "";
            if (load_image && !image_id.empty()) bytes = load_image(image_id);
            // The result is not needed: when the image is missing or cannot be decoded, its
            // caption is still printed in its place.
            if (bytes) w.image(*bytes, scale, align, caption);
            if (!caption.empty()) {
                w.gap(4);
                w.paragraph(plain_runs(caption), CAP);
            }
            w.gap(6);
        }
    }
    return w.finish();
}

}  // namespace zorovuder::services::render
