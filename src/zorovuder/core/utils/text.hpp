#pragma once
// Small text helpers shared by every module.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorovuder::core::utils {

// White space as Python's str.strip() without arguments sees it in ASCII: space, \t \n \v \f \r.
bool is_space(char c);
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::string to_lower(std::string_view s);  // ASCII only; other bytes unchanged
std::string to_upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

// Setting booleans: on when the trimmed, lower-cased text is "1", "on", "yes" or "true".
bool is_truthy(std::string_view s);
bool setting_bool(const std::optional<std::string>& value, bool default_value = false);
// "true" / "false", the stored form of a boolean setting.
std::string bool_text(bool v);

std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Environment variable, or nullopt when unset.
std::optional<std::string> get_env(const char* name);
// Trimmed environment variable, or nullopt when unset or blank.
std::optional<std::string> get_env_trimmed(const char* name);

}  // namespace zorovuder::core::utils
