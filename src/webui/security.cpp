/*
 * Parses and judges request text: host names, content types, origins, asset paths, accepted
 * encodings and JSON nesting. The functions share no state, and those that refuse input say so in
 * their return value: an empty string, false, nullopt or, for the origin check, a non-empty
 * reason. host_name_of returns lower-case text without a port, which is the form is_loopback_name
 * compares against. The origin check relies on media_type and on the request's case-insensitive
 * header lookup.
 */
#include <algorithm>
#include <cctype>

#include "webui/internal.hpp"

namespace webui::detail {

namespace {
std::string lower(std::string_view s) {
    std::string o(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return o;
}
}  // namespace

std::string host_name_of(std::string_view h) {
    while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
    while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
    if (h.empty()) return {};
    std::string_view name;
    // Brackets mark an IPv6 literal, whose own colons must not be taken for the port separator.
    if (h.front() == '[') {
        const auto close = h.find(']');
        if (close == std::string_view::npos) return {};
        name = h.substr(1, close - 1);
        auto rest = h.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return {};
    } else {
        // Without brackets the first colon starts the port, so a bare "::1" is refused: its port
        // text would be ":1", which is not all digits.
        const auto colon = h.find(':');
        name = h.substr(0, colon);
        if (colon != std::string_view::npos) {
            auto port = h.substr(colon + 1);
            if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
        }
    }
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) return {};
    std::string out = lower(name);
    if (!out.empty() && out.back() == '.') out.pop_back();  // "localhost." is localhost
    return out;
}

bool is_loopback_name(std::string_view n) {
    if (n == "localhost" || n == "::1") return true;
    // 127.0.0.0/8 in dotted-quad form
    int parts = 0, value = -1;
    std::string_view s = n;
    int first = -1;
    // Runs one step past the end so that the last octet is closed by the same branch as the
    // others.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            // A value still at -1 means no digit was seen, which rejects "127..1" and a trailing
            // dot.
            if (value < 0 || value > 255) return false;
            if (parts == 0) first = value;
            ++parts;
            value = -1;
        } else if (s[i] >= '0' && s[i] <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (s[i] - '0');
            // Stopping at once also keeps a long run of digits from overflowing the int.
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 4 && first == 127;
}

std::string media_type(std::string_view ct) {
    auto semi = ct.find(';');
    auto t = ct.substr(0, semi);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    return lower(t);
}

std::string same_origin_problem(const Request& req, bool allow_https) {
    // A browser cannot send this type across origins without a CORS preflight, unlike the types an
    // HTML form can produce.
    if (media_type(req.header("Content-Type")) != "application/json") return "state-changing requests must be application/json";
    // The port stays in, unlike in host_name_of, because an origin includes its port.
    const std::string host = lower(req.header("Host"));
    if (host.empty()) return "missing Host";
    auto origin_ok = [&](std::string_view origin) {
        std::string o = lower(origin);
        for (std::string scheme : {std::string("http://"), std::string("https://")}) {
            if (scheme == "https://" && !allow_https) continue;
            if (o == scheme + host) return true;
        }
        return false;
    };
    // When Origin is present it decides alone; Referer is consulted only in its absence, and a
    // request with neither is refused.
    if (req.has_header("Origin")) {
        return origin_ok(req.header("Origin")) ? "" : "cross-origin request refused";
    }
    if (req.has_header("Referer")) {
        std::string ref = req.header("Referer");
        // scheme://host[:port] up to the first "/" after the scheme
        auto p = ref.find("://");
        if (p == std::string::npos) return "cross-origin request refused";
        auto slash = ref.find('/', p + 3);
        return origin_ok(ref.substr(0, slash)) ? "" : "cross-origin request refused";
    }
    return "missing Origin";
}

std::optional<std::filesystem::path> checked_asset_path(std::string_view rel) {
    if (rel.empty() || rel.size() > 1024) return std::nullopt;
    if (rel.front() == '/') return std::nullopt;
    for (char c : rel)
        if (c == '\\' || c == '\0' || c == ':' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    std::filesystem::path out;
    std::size_t start = 0;
    // The bound includes rel.size() so that a trailing slash, as in "css/", yields a final empty
    // segment and is refused.
    while (start <= rel.size()) {
        auto slash = rel.find('/', start);
        auto seg = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
        // Appending an absolute path would replace what was built so far; segments contain no
        // slash, so this only extends it.
        out /= std::string(seg);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string mime_type_for(const std::filesystem::path& p) {
    // Only the last extension counts: "app.js.map" is served as JSON.
    const std::string e = lower(p.extension().string());
    if (e == ".js" || e == ".mjs") return "text/javascript; charset=utf-8";
    if (e == ".css") return "text/css; charset=utf-8";
    if (e == ".html" || e == ".htm") return "text/html; charset=utf-8";
    if (e == ".json" || e == ".map") return "application/json";
    if (e == ".svg") return "image/svg+xml";
    if (e == ".png") return "image/png";
    if (e == ".jpg" || e == ".jpeg") return "image/jpeg";
    if (e == ".gif") return "image/gif";
    if (e == ".webp") return "image/webp";
    if (e == ".ico") return "image/x-icon";
    if (e == ".woff2") return "font/woff2";
    if (e == ".woff") return "font/woff";
    if (e == ".ttf") return "font/ttf";
    if (e == ".txt" || e == ".md") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

bool is_compressible(std::string_view ct) {
    // Strips parameters first, so "application/json; charset=utf-8" still equals the bare type.
    const std::string t = media_type(ct);
    return t.starts_with("text/") || t == "application/json" || t == "image/svg+xml" || t == "application/javascript" ||
           t == "font/ttf";
}

bool accepts_gzip(const Request& req) {
    const std::string ae = lower(req.header("Accept-Encoding"));
    auto p = ae.find("gzip");
    if (p == std::string::npos) return false;
    // Cuts out the parameters of the gzip entry alone: "gzip;q=0.5, br" gives ";q=0.5", so the
    // weight of a later encoding is not read.
    auto rest = ae.substr(p + 4, ae.find(',', p) == std::string::npos ? std::string::npos : ae.find(',', p) - p - 4);
    return rest.find("q=0") == std::string::npos || rest.find("q=0.") != std::string::npos;
}

int json_depth(std::string_view t, int limit) {
    int depth = 0, max_depth = 0;
    bool in_str = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (in_str) {
            // Skips the escaped character too, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_str = false;
            continue;
        }
        if (c == '"') in_str = true;
        else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                max_depth = depth;
                // Returns limit + 1 at the first level too deep: "[[[" with limit 2 gives 3, and
                // the rest of the text is not scanned.
                if (max_depth > limit) return max_depth;
            }
        } else if (c == ']' || c == '}') --depth;
    }
    return max_depth;
}

}  // namespace webui::detail
