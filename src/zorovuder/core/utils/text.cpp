/*
 * Text helpers that work byte by byte and ignore the locale, so the non-ASCII bytes of UTF-8 text
 * pass through unchanged. The setting and environment helpers build on the trimming ones.
 */
#include "zorovuder/core/utils/text.hpp"

#include <cstdlib>

namespace zorovuder::core::utils {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result points into the caller's text and must not outlive it; trim returns a copy. All-blank
// input gives an empty view.
std::string_view trim_view(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    // Also keeps b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_truthy(std::string_view s) {
    // " Yes " is on; "2", "enabled" and "" are off.
    const std::string v = to_lower(trim_view(s));
    return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool setting_bool(const std::optional<std::string>& value, bool default_value) {
    // The default covers only a missing value: a stored empty string is false even when the
    // default is true.
    if (!value) return default_value;
    return is_truthy(*value);
}

std::string bool_text(bool v) { return v ? "true" : "false"; }

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t p = s.find(sep, start);
        // The rest after the last separator is always added, so n separators give n + 1 parts:
        // "a,,b" gives "a", "", "b", and empty text gives one empty part.
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern matches everywhere without moving start forward, so the loop would never
    // end.
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t p = s.find(from, start);
        if (p == std::string_view::npos) break;
        out.append(s.substr(start, p - start));
        out.append(to);
        // Continues behind the match in the source, so inserted text is not searched again: "aaa"
        // with "aa" replaced by "a" gives "aa".
        start = p + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::optional<std::string> get_env(const char* name) {
    // The pointer belongs to the environment and a later change may invalidate it, hence the copy.
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> get_env_trimmed(const char* name) {
    auto v = get_env(name);
    if (!v) return std::nullopt;
    std::string t = trim(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace zorovuder::core::utils
