/*
 * Turns bytes into text and back for Base64, hexadecimal and percent-encoding. The four public
 * Base64 encoders share one routine and differ in alphabet and input type, while a single decoder
 * takes either alphabet. The Base64 and hexadecimal decoders reject bad input as a whole with
 * nullopt; percent-decoding has no failure and copies what it cannot decode.
 */
#include "zorovuder/core/utils/encoding.hpp"

#include <array>

namespace zorovuder::core::utils {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const unsigned char* data, std::size_t n, const char* alphabet, bool pad) {
    std::string out;
    out.reserve(((n + 2) / 3) * 4);
    std::size_t i = 0;
    for (; i + 2 < n; i += 3) {
        // Joins three bytes into 24 bits, which are then read as four groups of six, highest
        // first.
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // The missing low bits are zero. The single byte "M" (77) gives the groups 19 and 16, so "TQ",
    // or "TQ==" with padding.
    if (i < n) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        const bool two = i + 1 < n;
        if (two) v |= std::uint32_t(data[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (two) out += alphabet[(v >> 6) & 63];
        if (pad) out += two ? "=" : "==";
    }
    return out;
}

// Both alphabets map to the same values, so a text may even mix them; -1 marks any other
// character, "=" included.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64_encode(std::span<const unsigned char> data, bool pad) {
    return encode(data.data(), data.size(), kStd, pad);
}
std::string base64_encode(std::string_view data, bool pad) { return encode(bytes_of(data), data.size(), kStd, pad); }
std::string base64url_encode(std::span<const unsigned char> data, bool pad) {
    return encode(data.data(), data.size(), kUrl, pad);
}
std::string base64url_encode(std::string_view data, bool pad) {
    return encode(bytes_of(data), data.size(), kUrl, pad);
}

std::optional<Bytes> base64_decode(std::string_view text) {
    std::size_t n = text.size();
    std::size_t padding = 0;
    while (n > 0 && text[n - 1] == '=') {
        --n;
        ++padding;
    }
    if (padding > 2) return std::nullopt;
    // Padding may be left out, but if present it must fill the last group: "TQ==" passes, "TQ="
    // does not.
    if (padding && (n + padding) % 4 != 0) return std::nullopt;
    // A single character left over carries six bits, too few for a byte.
    if (n % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(n * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = b64_value(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        // At most 12 bits wait at any time, so older bits shifted out of acc do no harm. For "TQ",
        // acc is 19 * 64 + 16 = 1232 with 12 bits; shifting right by 4 gives 77, "M". Bits left at
        // the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string hex_encode(std::span<const unsigned char> data) {
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char b : data) {
        out += k[b >> 4];
        out += k[b & 15];
    }
    return out;
}
std::string hex_encode(std::string_view data) { return hex_encode(std::span(bytes_of(data), data.size())); }

std::optional<Bytes> hex_decode(std::string_view text) {
    // Each byte needs two digits; empty text gives an empty result, not nullopt.
    if (text.size() % 2) return std::nullopt;
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return out;
}

std::string percent_encode(std::string_view s, std::string_view keep) {
    static constexpr char k[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // char may be signed, and a negative value would index outside the digit table below.
        const auto c = static_cast<unsigned char>(ch);
        // The test c < 128 escapes non-ASCII bytes even when keep contains them, so "é" in UTF-8
        // becomes "%C3%A9".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c < 128 && keep.find(ch) != std::string_view::npos);
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += k[c >> 4];
            out += k[c & 15];
        }
    }
    return out;
}

std::string percent_decode(std::string_view s, bool plus_as_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two more characters, so a "%" at the very end is copied as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Decoded output is not scanned again: "%2541" gives "%41", and "%2B" stays a plus
                // even with plus_as_space.
                i += 2;
                continue;
            }
        }
        if (plus_as_space && s[i] == '+') {
            out += ' ';
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace zorovuder::core::utils
