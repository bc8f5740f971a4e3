#pragma once
// CSV downloads of the dashboard tables and the cleaned parts of their file names.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard {

using CsvColumns = std::vector<std::pair<std::string, std::string>>;  // (row key, header)

// UTF-8 with a byte-order mark; a header record, then one record per row in column order (empty fields for
// rows that are not maps or lack a key); CR LF after every record; fields quoted only when they hold a
// comma, double quote, CR or LF (quotes doubled); a record of one empty field written as "".
std::string make_csv(const Row& rows, const CsvColumns& columns);
std::string make_csv(const Json& rows, const CsvColumns& columns);

// One CSV field's text: "" for null, numbers as the shortest text that reads back (integral ones without a
// fraction, 1e-05 below 0.0001), texts unchanged.
std::string csv_field_text(const Row& value);

// The value's text, trimmed; runs of < > : " / \ | ? * and control characters → "_", runs of white space →
// one blank, blanks, dots and underscores stripped from both ends; empty → fallback.
std::string safe_filename_part(const Json& value, std::string_view fallback = "-");
std::string safe_filename_part(std::string_view value, std::string_view fallback = "-");
inline std::string safe_filename_part(const char* value, std::string_view fallback = "-") {
    return safe_filename_part(std::string_view(value ? value : ""), fallback);
}
inline std::string safe_filename_part(const std::string& value, std::string_view fallback = "-") {
    return safe_filename_part(std::string_view(value), fallback);
}

// Time texts of the point and spectra tables.
// A stored date-time as "YYYY-MM-DD HH:MM:SS…": every "Z" removed, every "T" replaced by a blank.
std::string as_dt_string(const Row& value);
std::string as_dt_string(const Json& value);
// "yyyy-mm-dd" (three non-empty parts of 4, 2 and 2 characters) → "dd.mm.yyyy"; other texts unchanged.
std::string to_ddmmyyyy(std::string_view date_text);
// The first hh:mm:ss in the text (a fraction after it dropped); "" when there is none.
std::string extract_time(std::string_view text);

}  // namespace zorovuder::ui::dashboard
