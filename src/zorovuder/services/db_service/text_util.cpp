/*
 * Character-level helpers for checking identifiers, encoding form values, parsing integers,
 * comparing prefixes and quoting log values. They keep no state and report unusable input through
 * the return value.
 */
#include "zorovuder/services/db_service/text_util.hpp"

#include <cctype>
#include <charconv>

namespace zorovuder::services::db_service::text {

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  auto c0 = static_cast<unsigned char>(s[0]);
  // The limit of 127 keeps out letters that a non-ASCII locale would let isalpha accept.
  if (!(std::isalpha(c0) || c0 == '_') || c0 > 127) return false;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c > 127 || !(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

// A blank is kept through the percent-encoding and then becomes "+"; a literal "+" is encoded as %2B.
std::string form_encode(std::string_view s) {
  return core::utils::replace_all(core::utils::percent_encode(s, "_.-~ "), " ", "+");
}

std::optional<long long> parse_int(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  // from_chars accepts a minus sign but not a plus sign, so the plus is stepped over here.
  if (*b == '+') ++b;
  long long v = 0;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
  // The whole text must be consumed, so "12x" gives nullopt, as does a number outside the range of
  // long long.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // "it's" becomes 'it\'s', so the closing quote in a log line stays recognisable.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace zorovuder::services::db_service::text
