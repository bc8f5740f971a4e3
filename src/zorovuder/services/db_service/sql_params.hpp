#pragma once
// IN-list binding: "(:p0, :p1, …)" with the values, or "(NULL)" when nothing is left.
#include <optional>
#include <string>
#include <vector>

#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::services::db_service {

struct InClause {
  std::string sql;
  Params params;
};

// Variant A: drops null entries and entries whose text is empty after trimming; binds the values given.
InClause sql_in_params(const std::vector<Value>& values, const std::string& prefix);
// Variant B: drops null and empty-text entries (not trimmed); binds each value's text.
InClause sql_in_params_text(const std::vector<Value>& values, const std::string& prefix);
// Variant C: as B but binds the values given; the list must be present (std::invalid_argument otherwise).
InClause sql_in_params_required(const std::optional<std::vector<Value>>& values, const std::string& prefix);
// Variant D (argument order prefix, values): drops null entries only.
InClause in_clause(const std::string& prefix, const std::vector<Value>& values);

// Convenience for identifier lists held as text.
std::vector<Value> to_values(const std::vector<std::string>& ids);

}  // namespace zorovuder::services::db_service
