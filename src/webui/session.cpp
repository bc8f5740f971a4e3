/*
 * Keeps session values in a JSON object and turns that object into a signed cookie value and back.
 * The value is the payload and its HMAC-SHA256, each in unpadded URL-safe Base64, joined by a dot.
 * The payload is signed but not encrypted, so whoever holds the cookie can read it. Changes to a
 * session set its modified flag; the codec itself keeps only the secret.
 */
#include "webui/session.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "webui/internal.hpp"
#include "webui/typed_array.hpp"

namespace webui {

std::string base64_encode(std::string_view bytes) {
    return detail::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {
std::string b64url(std::string_view bytes) {
    std::string s = base64_encode(bytes);
    for (char& c : s) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

// Collects six bits per character and emits a byte whenever eight are ready. Padding and the "+"
// and "/" of plain Base64 are refused, the counterpart of what b64url writes.
std::optional<std::string> b64url_decode(std::string_view in) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : in) {
        const int v = val(c);
        if (v < 0) return std::nullopt;
        // Old bits shifted out at the top are harmless: those bytes are already in the output, and
        // unsigned overflow is well defined.
        buf = (buf << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buf >> bits) & 0xFF);
        }
    }
    // Two characters leave 4 spare bits and three leave 2; a single one leaves 6, too few for a
    // byte.
    if (bits >= 6) return std::nullopt;  // a dangling sextet is not valid Base64
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view msg) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
         md.data(), &len);
    return std::string(reinterpret_cast<const char*>(md.data()), len);
}
}  // namespace

Json Session::get(std::string_view key) const {
    // A missing key and a stored null look the same to the caller; contains() tells them apart.
    auto it = data_.find(std::string(key));
    return it == data_.end() ? Json(nullptr) : *it;
}
std::string Session::get_string(std::string_view key) const {
    auto v = get(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}
bool Session::get_bool(std::string_view key) const {
    auto v = get(key);
    return v.is_boolean() && v.get<bool>();
}
bool Session::contains(std::string_view key) const { return data_.contains(std::string(key)); }
void Session::set(std::string_view key, Json value) {
    data_[std::string(key)] = std::move(value);
    // Set even if the new value equals the old one.
    modified_ = true;
}
void Session::erase(std::string_view key) {
    data_.erase(std::string(key));
    modified_ = true;
}
void Session::clear() {
    data_ = Json::object();
    modified_ = true;
}

SessionCodec::SessionCodec(std::string secret) : secret_(std::move(secret)) {}

std::string SessionCodec::encode(const Json& data) const {
    const std::string payload = b64url(data.dump());
    // The signature covers the encoded text, not the JSON, so decode can verify it before parsing
    // anything.
    return payload + "." + b64url(hmac_sha256(secret_, payload));
}

std::optional<Json> SessionCodec::decode(std::string_view value) const {
    // The dot is not in the Base64 alphabet used, so the first one is the separator.
    const auto dot = value.find('.');
    if (dot == std::string_view::npos || secret_.empty()) return std::nullopt;
    const std::string_view payload = value.substr(0, dot);
    const auto sig = b64url_decode(value.substr(dot + 1));
    if (!sig) return std::nullopt;
    const std::string expected = hmac_sha256(secret_, payload);
    // Sizes must agree before the comparison reads both buffers. CRYPTO_memcmp takes the same time
    // wherever the bytes differ, so timing does not reveal how much of a guess was right.
    if (sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0) return std::nullopt;
    const auto raw = b64url_decode(payload);
    if (!raw) return std::nullopt;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // rejects.
    Json j = Json::parse(*raw, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::string SessionCodec::set_cookie_header(const Session& s, const CookieOptions& o) const {
    std::string h = o.name + "=";
    // An empty session deletes the cookie: the value stays blank and Max-Age=0 expires it at once.
    // The browser removes it only if name and path match those it was set with.
    if (s.empty()) h += "; Max-Age=0";
    else h += encode(s.data());
    h += "; Path=" + o.path + "; HttpOnly; SameSite=" + o.same_site;
    if (o.secure) h += "; Secure";
    return h;
}

}  // namespace webui
