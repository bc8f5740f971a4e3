/*
 * Turns value lists into IN lists with named parameters. The public variants differ only in which
 * entries they keep and whether they bind the value or its text; build then writes the SQL and the
 * matching parameters.
 */
#include "zorovuder/services/db_service/sql_params.hpp"

#include <stdexcept>

#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service {

namespace {
InClause build(const std::vector<Value>& kept, const std::string& prefix) {
  // An empty "()" is not valid in standard SQL, whereas "IN (NULL)" is and matches no row.
  if (kept.empty()) return {"(NULL)", {}};
  InClause out;
  out.sql = "(";
  for (size_t i = 0; i < kept.size(); ++i) {
    // Numbers follow the kept entries, leaving no gaps: prefix "id" with 7, null, 9 gives "(:id0,
    // :id1)" bound to 7 and 9.
    std::string name = prefix + std::to_string(i);
    if (i) out.sql += ", ";
    out.sql += ":" + name;
    out.params.emplace_back(std::move(name), kept[i]);
  }
  out.sql += ")";
  return out;
}
}  // namespace

InClause sql_in_params(const std::vector<Value>& values, const std::string& prefix) {
  std::vector<Value> kept;
  for (const auto& v : values)
    if (!is_null(v) && !text::trim(to_text(v)).empty()) kept.push_back(v);
  return build(kept, prefix);
}

InClause sql_in_params_text(const std::vector<Value>& values, const std::string& prefix) {
  std::vector<Value> kept;
  for (const auto& v : values)
    if (!is_null(v)) {
      std::string t = to_text(v);
      if (!t.empty()) kept.emplace_back(std::move(t));
    }
  return build(kept, prefix);
}

InClause sql_in_params_required(const std::optional<std::vector<Value>>& values, const std::string& prefix) {
  // A missing list is an error, but a present, empty one still yields "(NULL)".
  if (!values) throw std::invalid_argument("an identifier list is required");
  std::vector<Value> kept;
  for (const auto& v : *values)
    if (!is_null(v) && !to_text(v).empty()) kept.push_back(v);
  return build(kept, prefix);
}

InClause in_clause(const std::string& prefix, const std::vector<Value>& values) {
  std::vector<Value> kept;
  for (const auto& v : values)
    if (!is_null(v)) kept.push_back(v);
  return build(kept, prefix);
}

std::vector<Value> to_values(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace zorovuder::services::db_service
