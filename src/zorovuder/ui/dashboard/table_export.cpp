/*
 * Formats table rows as CSV text and cleans up strings for file names, dates and times. make_csv
 * writes a header record and one record per row, passing each through append_record and
 * append_field, which do the quoting. safe_filename_part works on code points supplied by decode,
 * so multi-byte characters are never cut apart. The date and time helpers are independent of both
 * and work on plain text.
 */
#include "zorovuder/ui/dashboard/table_export.hpp"

#include <cstdint>

namespace zorovuder::ui::dashboard {

namespace {

void append_field(std::string& out, const std::string& f) {
    // Only fields with a comma, quote or line break are quoted, and inner quotes are doubled: a"b
    // becomes "a""b".
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
        out += f;
        return;
    }
    out += '"';
    for (char c : f) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_record(std::string& out, const std::vector<std::string>& fields) {
    // A lone empty field is written as "" because it would otherwise produce a blank line, which
    // CSV readers may skip.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"\r\n";
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        append_field(out, fields[i]);
    }
    out += "\r\n";
}

// Decodes one UTF-8 code point at s[i]; returns its length (1 for a stray byte, code point = the byte).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) return cp = c, 1;
    // The mask keeps the payload bits of the lead byte, 0x1F for two bytes and 0x0F for three. C3
    // A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) return cp = c, 1;
        cp = (cp << 6) | (d & 0x3F);
    }
    return len;
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_bad(char32_t c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
           c == '?' || c == '*';
}

std::string_view trim_white(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        char32_t cp;
        const std::size_t n = decode(s, b, cp);
        if (!is_white(cp)) break;
        b += n;
    }
    while (e > b) {
        // Steps back over continuation bytes to the lead byte, so the last character is decoded
        // whole.
        std::size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        char32_t cp;
        decode(s, k, cp);
        if (!is_white(cp)) break;
        e = k;
    }
    return s.substr(b, e - b);
}

template <class J>
std::string make_csv_impl(const J& rows, const CsvColumns& columns) {
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding; it must come
    // before the header.
    std::string out = "\xEF\xBB\xBF";
    std::vector<std::string> fields;
    fields.reserve(columns.size());
    for (const auto& [_, header] : columns) fields.push_back(header);
    append_record(out, fields);
    if (!rows.is_array()) return out;
    for (const auto& row : rows) {
        fields.clear();
        for (const auto& [key, _] : columns) {
            // A row that is not an object still gets one empty field per column, so the record
            // keeps its width.
            if (!row.is_object()) {
                fields.emplace_back();
                continue;
            }
            const auto it = row.find(key);
            fields.push_back(it == row.end() ? std::string() : text_of(*it));
        }
        append_record(out, fields);
    }
    return out;
}

}  // namespace

std::string csv_field_text(const Row& value) { return text_of(value); }

std::string make_csv(const Row& rows, const CsvColumns& columns) { return make_csv_impl(rows, columns); }
std::string make_csv(const Json& rows, const CsvColumns& columns) { return make_csv_impl(rows, columns); }

// Example: " a<>b  c. " is trimmed, becomes "a_b  c.", then "a_b c.", and ends as "a_b c".
std::string safe_filename_part(std::string_view value, std::string_view fallback) {
    const std::string_view s = trim_white(value);
    // pass 1: runs of forbidden characters → "_"; pass 2: runs of white space → " "
    std::string a;
    a.reserve(s.size());
    bool in_bad = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode(s, i, cp);
        if (is_bad(cp)) {
            if (!in_bad) a += '_';
            in_bad = true;
        } else {
            a.append(s.substr(i, n));
            in_bad = false;
        }
        i += n;
    }
    // Inner tabs and line breaks are already "_" by now, since pass 1 treats all code points below
    // 0x20 as forbidden.
    std::string b;
    b.reserve(a.size());
    bool in_white = false;
    for (std::size_t i = 0; i < a.size();) {
        char32_t cp;
        const std::size_t n = decode(a, i, cp);
        if (is_white(cp)) {
            if (!in_white) b += ' ';
            in_white = true;
        } else {
            b.append(a, i, n);
            in_white = false;
        }
        i += n;
    }
    std::size_t lo = 0, hi = b.size();
    auto strip = [](char c) { return c == ' ' || c == '.' || c == '_'; };
    while (lo < hi && strip(b[lo])) ++lo;
    while (hi > lo && strip(b[hi - 1])) --hi;
    // Input such as "..." leaves nothing, and the fallback is then returned as given, without any
    // cleaning.
    if (lo == hi) return std::string(fallback);
    return b.substr(lo, hi - lo);
}

std::string safe_filename_part(const Json& value, std::string_view fallback) {
    const std::string text = text_of(value);  // "" for null
    // The explicit string_view selects the text overload; text is a named local, so the view stays
    // valid during the call.
    return safe_filename_part(std::string_view(text), fallback);
}

namespace {
// Replaces each "T" and removes each "Z", wherever they stand: "2030-01-02T10:11:12Z" becomes
// "2030-01-02 10:11:12".
template <class J>
std::string as_dt_string_impl(const J& value) {
    std::string out;
    for (char c : text_of(value)) {
        if (c == 'Z') continue;
        out += c == 'T' ? ' ' : c;
    }
    return out;
}
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string as_dt_string(const Row& value) { return as_dt_string_impl(value); }
std::string as_dt_string(const Json& value) { return as_dt_string_impl(value); }

// Rearranges only text with exactly two hyphens and parts of 4, 2 and 2 characters, so
// "2030-01-02" becomes "02.01.2030". Anything else, including a date followed by a time, comes
// back unchanged; the parts are not checked for digits.
std::string to_ddmmyyyy(std::string_view d) {
    const auto a = d.find('-');
    if (a == std::string_view::npos) return std::string(d);
    const auto b = d.find('-', a + 1);
    if (b == std::string_view::npos || d.find('-', b + 1) != std::string_view::npos) return std::string(d);
    const auto y = d.substr(0, a), m = d.substr(a + 1, b - a - 1), day = d.substr(b + 1);
    if (y.size() != 4 || m.size() != 2 || day.size() != 2) return std::string(d);
    return std::string(day) + "." + std::string(m) + "." + std::string(y);
}

std::string extract_time(std::string_view t) {
    // Writing the bound as i + 8 <= size avoids unsigned underflow for short text. The first
    // dd:dd:dd match wins, and its values are not range-checked.
    for (std::size_t i = 0; i + 8 <= t.size(); ++i) {
        if (digit(t[i]) && digit(t[i + 1]) && t[i + 2] == ':' && digit(t[i + 3]) && digit(t[i + 4]) &&
            t[i + 5] == ':' && digit(t[i + 6]) && digit(t[i + 7]))
            return std::string(t.substr(i, 8));
    }
    return {};
}

}  // namespace zorovuder::ui::dashboard
