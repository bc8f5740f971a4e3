/*
 * Converts a report document into Markdown text plus the picture files it links to, and packs both
 * into a ZIP. The blocks are walked once in order: text is copied, and each picture is loaded,
 * given a unique file name and linked by that name. A picture that cannot be loaded does not stop
 * the export, because its link is written with the original reference instead. The image counter
 * and the set of taken names last for one document only.
 */
#include "zorovuder/ui/shared_components/report_markdown_package.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/ui/shared_components/report_assets.hpp"

namespace zorovuder::ui::shared_components {

namespace fs = std::filesystem;
using core::utils::trim;
namespace rr = services::internal_db::reports_repo;
using nlohmann::json;

namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto l = core::utils::get_logger("zorovuder.ui.shared_components.report_markdown_package");
    return l;
}

// A missing key, a value that is not text and a parent that is not an object all read as "", so
// callers test only for emptiness.
std::string str_field(const json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// Letter-or-digit test for any script (glibc's Unicode classes), without touching the process locale.
bool is_alnum(char32_t cp) {
    // The locale is created once, on the first call. If that fails, characters outside ASCII count
    // as neither letters nor digits, and safe_filename turns them into "_".
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
    return utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8);
}

// Pairs each character's code point with its original bytes, so a caller can test the one and copy
// the other. For the bytes C3 A9 the lead byte announces two bytes and contributes 3, and (3 << 6)
// | 0x29 gives E9, the letter é.
std::vector<std::pair<char32_t, std::string>> code_points(std::string_view s) {
    std::vector<std::pair<char32_t, std::string>> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is taken as a single byte, which keeps the
        // reads below inside the string.
        if (i + n > s.size()) n = 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        // A byte that cannot start a sequence becomes the replacement character, so the loop goes
        // on past broken input.
        if (n == 1 && c >= 0x80) cp = 0xFFFD;
        out.emplace_back(cp, std::string(s.substr(i, n)));
        i += n;
    }
    return out;
}

std::string extension_for(std::string mime) {
    std::transform(mime.begin(), mime.end(), mime.begin(), [](unsigned char c) { return std::tolower(c); });
    if (mime == "image/png") return "png";
    if (mime == "image/jpg" || mime == "image/jpeg") return "jpg";
    if (mime == "image/webp") return "webp";
    if (mime == "image/gif") return "gif";
    if (mime == "image/svg+xml") return "svg";
    return "bin";
}

// Pads to at least two digits: 7 gives "07", while 123 stays "123".
std::string two_digits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

}  // namespace

// "Run 5/7: α" with "png" gives "Run_5_7__α.png". Each replaced character yields its own
// underscore, and runs are not merged.
std::string safe_filename(std::string_view title, std::string_view ext) {
    std::string src = title.empty() ? std::string("report") : std::string(title);
    std::vector<std::string> chars;
    for (const auto& [cp, bytes] : code_points(src)) chars.push_back(is_alnum(cp) || cp == '_' || cp == '-' ? bytes : "_");
    std::size_t b = 0, e = chars.size();
    while (b < e && chars[b] == "_") ++b;
    while (e > b && chars[e - 1] == "_") --e;
    std::string out;
    // The limit counts whole characters, not bytes, so the cut cannot split a multi-byte letter.
    // Counting starts after the leading underscores.
    for (std::size_t i = b; i < e && i - b < 80; ++i) out += chars[i];
    if (out.empty()) out = "report";
    return out + "." + std::string(ext);
}

MarkdownPackage doc_to_markdown_package(const json& doc, std::string_view username, const fs::path& assets_dir,
                                        std::string_view builtin_logo_asset_src) {
    MarkdownPackage pkg;
    std::set<std::string> taken;
    // Two pictures may share a title, and equal names would collide under images/. A second
    // "plot.png" becomes "plot_2.png" and a third "plot_3.png", with the number placed before the
    // extension.
    auto unique = [&](const std::string& name) {
        if (taken.insert(name).second) return name;
        const auto dot = name.find_last_of('.');
        for (int k = 2;; ++k) {
            std::string candidate = dot == std::string::npos ? name + "_" + std::to_string(k)
                                                             : name.substr(0, dot) + "_" + std::to_string(k) + name.substr(dot);
            if (taken.insert(candidate).second) return candidate;
        }
    };

    std::string title = trim(str_field(doc, "title"));
    if (title.empty()) title = "Report";
    std::vector<std::string> lines = {"# " + title, ""};
    // A document without a proper block list still gives a package, with the title heading as its
    // whole text.
    const json blocks = doc.is_object() && doc.contains("blocks") && doc["blocks"].is_array() ? doc["blocks"] : json::array();
    int n = 0;
    const std::string user(username);
    for (const auto& b : blocks) {
        // Blocks of any type other than "md" and "image" add nothing to the output.
        const std::string type = str_field(b, "type");
        if (type == "md") {
            lines.push_back(str_field(b, "text"));
            lines.push_back("");
        } else if (type == "image") {
            // Counted before loading, so a picture that fails still uses up its number and the
            // numbers in generated names follow the position in the report.
            ++n;
            const std::string caption = trim(str_field(b, "caption"));
            const std::string alt = caption.empty() ? "image" : caption;
            const std::string image_id = str_field(b, "image_id");
            // The built-in logo is read from the asset folder, not from the user's stored images.
            if (image_id == rr::BUILTIN_LOGO_IMAGE_ID) {
                if (auto bytes = read_report_asset(builtin_logo_asset_src, assets_dir)) {
                    const std::string name = unique("image_" + two_digits(n) + "_halvex_logo.png");
                    pkg.assets.push_back({"images/" + name, std::move(*bytes)});
                    lines.push_back("![" + alt + "](images/" + name + ")");
                } else {
                    log()->warn("Failed to load built-in logo bytes for markdown export.");
                    lines.push_back("![" + alt + "](" + std::string(builtin_logo_asset_src) + ")");
                }
            } else {
                // A block without an image id skips the lookup and ends in the plain reference
                // below.
                auto rec = image_id.empty() ? std::nullopt : rr::load_image(user, image_id);
                const std::string mime = rec ? str_field(*rec, "mime") : "";
                const std::string b64 = rec ? str_field(*rec, "b64") : "";
                // A record is used only if it declares an image type and carries data. Otherwise
                // the link keeps "image:" and the id, so the picture's place in the text stays
                // visible.
                if (rec && mime.rfind("image/", 0) == 0 && !b64.empty()) {
                    if (auto bytes = core::utils::base64_decode(b64)) {
                        std::string base_title = trim(str_field(*rec, "title"));
                        // An untitled image takes its number as the name, so the fourth picture of
                        // type image/png becomes "image_04.png".
                        if (base_title.empty()) base_title = "image_" + two_digits(n);
                        const std::string name = unique(safe_filename(base_title, extension_for(mime)));
                        pkg.assets.push_back({"images/" + name, std::string(bytes->begin(), bytes->end())});
                        lines.push_back("![" + alt + "](images/" + name + ")");
                    } else {
                        log()->warn("Failed to decode image asset for markdown export (image_id={}).", image_id);
                        lines.push_back("![" + alt + "](image:" + image_id + ")");
                    }
                } else {
                    lines.push_back("![" + alt + "](image:" + image_id + ")");
                }
            }
            if (!caption.empty()) lines.push_back("*" + caption + "*");
            lines.push_back("");
        }
    }
    // Joining puts line feeds between entries only. The empty entries pushed after each block
    // become the blank lines that separate Markdown paragraphs.
    std::string md;
    for (std::size_t i = 0; i < lines.size(); ++i) md += (i ? "\n" : "") + lines[i];
    while (!md.empty() && std::string(" \t\r\n\v\f").find(md.back()) != std::string::npos) md.pop_back();
    // Trailing white space is already gone, so the text ends in exactly one line feed however the
    // last block ended.
    pkg.markdown = md + "\n";
    return pkg;
}

std::string markdown_package_zip(const MarkdownPackage& package) {
    // Asset names already carry the "images/" prefix used in the links, so they resolve relative
    // to report.md once unpacked.
    std::vector<services::render::ZipEntry> entries = {{"report.md", package.markdown}};
    entries.insert(entries.end(), package.assets.begin(), package.assets.end());
    return services::render::make_zip(entries);
}

}  // namespace zorovuder::ui::shared_components
