#pragma once
// Small text helpers shared by the lab-database modules.
#include <optional>
#include <string>
#include <string_view>

namespace zorovuder::services::db_service::text {

std::string trim(std::string_view s);
std::string lower(std::string_view s);
inline std::string trim_lower(std::string_view s) { return lower(trim(s)); }
bool is_identifier(std::string_view s);  // ^[A-Za-z_][A-Za-z0-9_]*$

// Percent-encodes every byte except ASCII letters, digits and "_.-~".
std::string percent_encode(std::string_view s);
// As percent_encode, but a blank becomes "+" (form encoding).
std::string form_encode(std::string_view s);
// Decodes %XX escapes; with plus_is_space, "+" becomes a blank.
std::string percent_decode(std::string_view s, bool plus_is_space);

// Whole number parse of trimmed text; nullopt when it is not one.
std::optional<long long> parse_int(std::string_view s);
bool starts_with_icase(std::string_view s, std::string_view prefix);

}  // namespace zorovuder::services::db_service::text
