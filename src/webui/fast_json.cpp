// A direct JSON-text-to-nlohmann::json reader for callback requests: the same values as
// nlohmann's parser (non-negative integers unsigned, negative ones signed, overflow as double),
// about twice as fast on big row sets. Anything unusual (invalid UTF-8, bad escapes, syntax
// errors) is handed to nlohmann's parser, which then decides.
#include <charconv>
#include <cstring>

#include "webui/internal.hpp"

namespace webui::detail {

namespace {

// A recursive-descent cursor over the text. Methods that return bool move p past what they read on
// success; false means the whole fast parse is abandoned, and p and the output may then be
// half-way.
struct Reader {
    // Next unread byte. The text need not end in a zero byte, so each read is preceded by a check
    // against end.
    const char* p;
    const char* end;
    bool ok = true;

    void ws() {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    }

    // Checks lead byte, length, continuation bytes and the decoded code point. E2 82 AC, for
    // instance, gives 0x2, then 0x82, then 0x20AC, which is in range for three bytes.
    static bool valid_utf8(const unsigned char* s, const unsigned char* e) {
        while (s < e) {
            const unsigned c = *s;
            if (c < 0x80) {
                ++s;
                continue;
            }
            // n is the number of continuation bytes, min the smallest code point that needs that
            // length. C0 and C1 are left out because they could only start overlong forms.
            int n;
            unsigned min;
            if (c >= 0xC2 && c <= 0xDF) n = 1, min = 0x80;
            else if (c >= 0xE0 && c <= 0xEF) n = 2, min = 0x800;
            else if (c >= 0xF0 && c <= 0xF4) n = 3, min = 0x10000;
            else return false;
            // The sequence takes n + 1 bytes, so having just n left means it is cut off.
            if (e - s <= n) return false;
            // The mask keeps the lead byte's payload: 0x1F for n = 1, 0x0F for n = 2, 0x07 for n =
            // 3.
            unsigned cp = c & (0x3F >> n);
            for (int i = 1; i <= n; ++i) {
                if ((s[i] & 0xC0) != 0x80) return false;
                cp = (cp << 6) | (s[i] & 0x3F);
            }
            // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode
            // range and surrogates, which UTF-8 may not encode.
            if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            s += n + 1;
        }
        return true;
    }

    // Expects a code point that is no surrogate and at most 0x10FFFF, which string() ensures.
    // U+00E9 becomes C3 A9.
    static void put_utf8(std::string& o, unsigned cp) {
        if (cp < 0x80) o += char(cp);
        else if (cp < 0x800) o += char(0xC0 | (cp >> 6)), o += char(0x80 | (cp & 0x3F));
        else if (cp < 0x10000) o += char(0xE0 | (cp >> 12)), o += char(0x80 | ((cp >> 6) & 0x3F)), o += char(0x80 | (cp & 0x3F));
        else
            o += char(0xF0 | (cp >> 18)), o += char(0x80 | ((cp >> 12) & 0x3F)), o += char(0x80 | ((cp >> 6) & 0x3F)),
                o += char(0x80 | (cp & 0x3F));
    }

    // Moves p only when all four digits are valid.
    bool hex4(unsigned& v) {
        if (end - p < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return false;
        }
        p += 4;
        return true;
    }

    // p is after the opening quote.
    bool string(std::string& out) {
        // Start of the pending run of plain bytes. Runs are appended in one piece at an escape or
        // the closing quote, not byte by byte.
        const char* start = p;
        bool high = false;
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                // Pure ASCII runs skip the UTF-8 check. Checking run by run is enough, because a
                // multi-byte sequence interrupted by an escape leaves its run truncated and fails.
                if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(start), reinterpret_cast<const unsigned char*>(p)))
                    return false;
                out.append(start, p);
                ++p;
                return true;
            }
            // JSON requires control characters inside strings to be escaped.
            if (c < 0x20) return false;
            if (c >= 0x80) high = true;
            if (c == '\\') {
                if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(start), reinterpret_cast<const unsigned char*>(p)))
                    return false;
                high = false;
                out.append(start, p);
                ++p;
                if (p >= end) return false;
                switch (*p++) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        unsigned cp;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            unsigned lo;
                            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
                            p += 2;
                            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            return false;
                        }
                        put_utf8(out, cp);
                        break;
                    }
                    default: return false;
                }
                // p is already past the escape, so the next run starts here and the ++p below must
                // be skipped.
                start = p;
                continue;
            }
            ++p;
        }
        return false;
    }

    // Scans the JSON grammar by hand first, since from_chars alone would accept forms JSON
    // forbids, such as "1." or "007".
    bool number(Json& out) {
        const char* s = p;
        if (p < end && *p == '-') ++p;
        if (p >= end) return false;
        // A leading zero ends the integer part. For "012" the rest stays unread, and the caller
        // fails on finding a digit where a separator or the end belongs.
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p < end && *p >= '0' && *p <= '9') ++p;
        } else {
            return false;
        }
        bool is_float = false;
        if (p < end && *p == '.') {
            is_float = true;
            ++p;
            if (p >= end || !(*p >= '0' && *p <= '9')) return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            is_float = true;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p >= end || !(*p >= '0' && *p <= '9')) return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (!is_float) {
            if (*s == '-') {
                std::int64_t v;
                auto r = std::from_chars(s, p, v);
                if (r.ec == std::errc() && r.ptr == p) {
                    out = Json(static_cast<Json::number_integer_t>(v));
                    return true;
                }
            } else {
                std::uint64_t v;
                auto r = std::from_chars(s, p, v);
                if (r.ec == std::errc() && r.ptr == p) {
                    out = Json(static_cast<Json::number_unsigned_t>(v));
                    return true;
                }
            }
        }
        // Reached by fractions, exponents and integers too big for 64 bits: 18446744073709551616
        // is one above the unsigned maximum and becomes a double.
        double d;
        auto r = std::from_chars(s, p, d);
        if (r.ec != std::errc() || r.ptr != p) return false;  // out of range: let nlohmann decide
        out = Json(d);
        return true;
    }

    // n must be the length of word. The length test comes first so that memcmp doesn't read past
    // the end.
    bool lit(const char* word, std::size_t n) {
        if (std::size_t(end - p) < n || std::memcmp(p, word, n) != 0) return false;
        p += n;
        return true;
    }

    bool value(Json& out, int depth) {
        // Bounds the recursion and so the stack use. Deeper text isn't rejected here, just passed
        // on to nlohmann's parser.
        if (depth > 512) return false;
        ws();
        if (p >= end) return false;
        switch (*p) {
            case '{': {
                ++p;
                out = Json::object();
                auto& obj = out.get_ref<Json::object_t&>();
                ws();
                if (p < end && *p == '}') {
                    ++p;
                    return true;
                }
                std::string key;
                while (true) {
                    ws();
                    if (p >= end || *p != '"') return false;
                    ++p;
                    // string() appends to its argument, so the reused buffer has to be emptied for
                    // each key.
                    key.clear();
                    if (!string(key)) return false;
                    ws();
                    if (p >= end || *p != ':') return false;
                    ++p;
                    Json v;
                    if (!value(v, depth + 1)) return false;
                    // One lookup serves both the duplicate test and, as the hint, the insertion.
                    auto it = obj.lower_bound(key);
                    if (it != obj.end() && it->first == key) it->second = std::move(v);  // the last duplicate wins
                    else obj.emplace_hint(it, key, std::move(v));
                    ws();
                    // After a comma the loop insists on another key, so {"a":1,} fails.
                    if (p < end && *p == ',') {
                        ++p;
                        continue;
                    }
                    if (p < end && *p == '}') {
                        ++p;
                        return true;
                    }
                    return false;
                }
            }
            case '[': {
                ++p;
                out = Json::array();
                auto& arr = out.get_ref<Json::array_t&>();
                ws();
                if (p < end && *p == ']') {
                    ++p;
                    return true;
                }
                while (true) {
                    // The element is parsed in place. The reference from back() stays valid
                    // because arr doesn't grow until the nested call has returned.
                    arr.emplace_back();
                    if (!value(arr.back(), depth + 1)) return false;
                    ws();
                    if (p < end && *p == ',') {
                        ++p;
                        continue;
                    }
                    if (p < end && *p == ']') {
                        ++p;
                        return true;
                    }
                    return false;
                }
            }
            case '"': {
                ++p;
                std::string s;
                if (!string(s)) return false;
                out = Json(std::move(s));
                return true;
            }
            // The comma expression assigns out only after the word has matched, and then yields
            // true.
            case 't': return lit("true", 4) && (out = true, true);
            case 'f': return lit("false", 5) && (out = false, true);
            case 'n': return lit("null", 4) && (out = nullptr, true);
            default: return number(out);
        }
    }
};

}  // namespace

// Tries the fast reader and starts again from the full text if it gives up or leaves anything but
// whitespace, as with "1 2". Invalid input doesn't throw: the result is a discarded value, which
// callers detect with is_discarded().
Json parse_json(std::string_view text) {
    Reader r{text.data(), text.data() + text.size()};
    Json out;
    if (r.value(out, 0)) {
        r.ws();
        if (r.p == r.end) return out;
    }
    return Json::parse(text, nullptr, false);  // nlohmann decides (discarded when invalid)
}

}  // namespace webui::detail
