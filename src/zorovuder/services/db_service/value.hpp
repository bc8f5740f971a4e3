#pragma once
// Values and rows read from (and bound to) the lab database.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorovuder::services::db_service {

using Bytes = std::vector<std::uint8_t>;

// A date, time or date-time exactly as the database renders it (no zone conversion, fractions kept).
struct DateTime {
  std::string text;
  bool operator==(const DateTime&) const = default;
  auto operator<=>(const DateTime&) const = default;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes, DateTime>;

inline bool is_null(const Value& v) { return std::holds_alternative<std::monostate>(v); }
// Decimal or textual form: integers in decimal, doubles shortest round-trip, bytes as UTF-8, null as "".
std::string to_text(const Value& v);
// Text form, or nullopt for null.
std::optional<std::string> to_opt_text(const Value& v);
// Numbers as double; numeric text is parsed; nullopt otherwise.
std::optional<double> to_double(const Value& v);
std::optional<std::int64_t> to_int(const Value& v);
// Bytes of a blob, or of text (drivers may hand text for binary columns).
std::optional<Bytes> to_bytes(const Value& v);
// A number list stored as text (or bytes): a JSON array, or numbers separated by commas, optionally in
// brackets, parentheses or braces. Entries that are not numbers are skipped.
std::vector<double> parse_number_array(const Value& v);
std::vector<double> parse_number_array(std::string_view text);
// JSON: null, numbers, text; date-times as their text; bytes as text (UTF-8).
nlohmann::ordered_json to_json(const Value& v);

// One result row: column names (shared by all rows of a result) and values, in select order.
class Row {
 public:
  Row() : names_(std::make_shared<std::vector<std::string>>()) {}
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<std::string>& names() const { return *names_; }
  const std::vector<Value>& values() const { return values_; }
  std::vector<Value>& values() { return values_; }
  const std::string& name(size_t i) const { return (*names_)[i]; }
  const Value& operator[](size_t i) const { return values_[i]; }
  Value& operator[](size_t i) { return values_[i]; }

  bool contains(std::string_view column) const { return index_of(column).has_value(); }
  std::optional<size_t> index_of(std::string_view column) const;
  // The value of a column; null when the row has no such column.
  const Value& get(std::string_view column) const;
  // Sets a column, appending it when new (copies the shared name list on first change).
  void set(std::string_view column, Value v);

  nlohmann::ordered_json to_json() const;
  bool operator==(const Row& o) const { return names() == o.names() && values_ == o.values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

using Rows = std::vector<Row>;
using Params = std::vector<std::pair<std::string, Value>>;

}  // namespace zorovuder::services::db_service
