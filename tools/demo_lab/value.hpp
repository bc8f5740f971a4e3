#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/demo_lab/schema.hpp"

namespace tools::demo_lab {

using Bytes = std::vector<unsigned char>;
// One cell: null, integer, floating point, text (date-times are text as the instruments write
// them) or bytes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;
using Row = std::vector<Value>;

// Receives the generated rows, each with one value per column of its table in schema order.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void add_row(TableId table, Row&& row) = 0;
};

}  // namespace tools::demo_lab
