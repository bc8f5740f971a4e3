#pragma once
// A report document (Markdown and image blocks) as a styled A4 PDF with the standard PDF fonts:
// headings, paragraphs with inline bold/italic/code, lists, quotes, code and formula boxes, tables
// with a repeated header row, rules, scaled and aligned pictures with captions, page numbers.
// Text is limited to Latin-1 (other characters print as "?").
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorovuder::services::render {

class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Image bytes (PNG or JPEG) for an image block's image_id, or nullopt: no picture, the caption stays.
using ReportImageLoader = std::function<std::optional<std::string>(const std::string& image_id)>;

// The PDF bytes of the document ({title, blocks}). Throws PdfError only when the PDF writer fails.
std::string report_pdf(const nlohmann::json& doc, const ReportImageLoader& load_image);

// UTF-8 text reduced to what the standard fonts print: U+2022 becomes "-", every character outside
// U+0020–U+00FF other than line feed and tab becomes "?". The result is UTF-8 again.
std::string latin1_safe(std::string_view utf8);

}  // namespace zorovuder::services::render
