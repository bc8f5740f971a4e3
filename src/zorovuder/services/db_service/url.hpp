#pragma once
// Connection URLs: dialect[+driver]://user:password@host:port/database?query
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorovuder::services::db_service {

struct ParsedUrl {
  std::string dialect;  // "mysql", "postgresql", "mssql", "sqlite", lower case
  std::string driver;   // token after "+", lower case; may be empty
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<int> port;
  std::string database;  // for SQLite: the file path
  std::vector<std::pair<std::string, std::string>> query;

  std::optional<std::string> query_value(std::string_view key) const;  // key compared case-insensitively
};

// Parses a URL this system (or an older version) wrote; throws std::invalid_argument with a text that
// never contains the password.
ParsedUrl parse_url(std::string_view url);
// The URL with its password replaced by "***"; texts that are not URLs come back unchanged.
std::string mask_url_password(std::string_view url);
// Escapes the characters that would end a URL part ("%@:/?#") and leaves the rest readable.
std::string url_escape_delimiters(std::string_view s);

}  // namespace zorovuder::services::db_service
