#pragma once
// Small text helpers shared by the lab-database modules: the general ones from core/utils under the
// names these modules use, and the few only they need.
#include <optional>
#include <string>
#include <string_view>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/text.hpp"

namespace zorovuder::services::db_service::text {

using core::utils::trim;
inline std::string lower(std::string_view s) { return core::utils::to_lower(s); }
inline std::string trim_lower(std::string_view s) { return lower(trim(s)); }
bool is_identifier(std::string_view s);  // ^[A-Za-z_][A-Za-z0-9_]*$

// Percent-encodes every byte except ASCII letters, digits and "_.-~".
inline std::string percent_encode(std::string_view s) { return core::utils::percent_encode(s); }
// As percent_encode, but a blank becomes "+" (form encoding).
std::string form_encode(std::string_view s);
// Decodes %XX escapes; with plus_is_space, "+" becomes a blank.
inline std::string percent_decode(std::string_view s, bool plus_is_space) {
  return core::utils::percent_decode(s, plus_is_space);
}

// Whole number parse of trimmed text; nullopt when it is not one.
std::optional<long long> parse_int(std::string_view s);
bool starts_with_icase(std::string_view s, std::string_view prefix);
// In single quotes with ' and \ backslash-escaped, as log lines show a value.
std::string quoted(std::string_view s);

}  // namespace zorovuder::services::db_service::text
