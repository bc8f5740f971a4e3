#pragma once
// Statement text scanning that respects quoted literals, quoted identifiers and comments.
#include <string>
#include <string_view>
#include <vector>

namespace zorovuder::services::db_service {

// If sql[i] opens a quoted literal/identifier or a comment, the index just past it; else i.
size_t skip_quoted_or_comment(std::string_view sql, size_t i);

struct PositionalStatement {
  std::string sql;                 // named parameters replaced by "?"
  std::vector<std::string> names;  // the parameter of each "?", in order
};
// ":name" → "?" (":" casts such as "::text" and ":=" are left alone).
PositionalStatement named_to_positional(std::string_view sql);
// "?" → "$1", "$2", … for PostgreSQL.
std::string question_to_dollar(std::string_view sql);
// Whether ORDER BY occurs outside parentheses, literals and comments.
bool has_top_level_order_by(std::string_view sql);
// Puts prefix in front of every whole-word, case-sensitive occurrence of the scanner table names.
std::string apply_table_prefix(std::string_view sql, std::string_view prefix);

}  // namespace zorovuder::services::db_service
