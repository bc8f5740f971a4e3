#pragma once
// Byte encodings: Base64 (standard and URL-safe), hexadecimal, percent-encoding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorovuder::core::utils {

using Bytes = std::vector<unsigned char>;

std::string base64_encode(std::span<const unsigned char> data, bool pad = true);
std::string base64_encode(std::string_view data, bool pad = true);
// URL-safe alphabet ("-" and "_"), with padding unless told otherwise.
std::string base64url_encode(std::span<const unsigned char> data, bool pad = true);
std::string base64url_encode(std::string_view data, bool pad = true);
// Accepts both alphabets, with or without padding; nullopt on any other character or a bad length.
std::optional<Bytes> base64_decode(std::string_view text);

std::string hex_encode(std::span<const unsigned char> data);  // lower case
std::string hex_encode(std::string_view data);
// Either letter case; nullopt for odd length or a non-hex character.
std::optional<Bytes> hex_decode(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits and the `keep` characters (default "_.-~"),
// with upper-case hexadecimal.
std::string percent_encode(std::string_view s, std::string_view keep = "_.-~");
// Decodes %XX (and, with plus_as_space, "+"); malformed escapes are kept as they stand.
std::string percent_decode(std::string_view s, bool plus_as_space = false);

}  // namespace zorovuder::core::utils
