#pragma once
// The lab database tables the instruments write, as the demo generator creates them.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tools::demo_lab {

enum class Dialect { sqlite, postgresql, mysql };

enum class ColKind {
  id,           // integer key or reference
  integer,      // small integer (running numbers)
  real,         // floating point
  name,         // short indexed text
  text,         // free text
  setting,      // laser setting text ("0,25", "Spot 0.1cm2", ...)
  array,        // number list as JSON or comma text
  blob,         // image bytes
  datetime,     // whole seconds
  datetime_ms,  // with milliseconds
};

struct ColumnSpec {
  std::string_view name;
  ColKind kind;
  bool optional = false;  // the reader probes it; a lab database may lack it
};

enum class TableId : int {
  samples = 0,
  measurements,
  templates,
  measurement_points,
  spectra,
  spectra_sweep,
  pl_images,
  orvy_spectra,
  orvy_spectra_sweep,
};
inline constexpr int kTableCount = 9;

struct TableSpec {
  TableId id;
  std::string_view name;
  bool prefixed;  // scanner tables take the table prefix, the two pro tables never do
  std::vector<ColumnSpec> columns;

  int column_index(std::string_view col) const;
};

const std::vector<TableSpec>& lab_tables();
const TableSpec& table_spec(TableId id);

// ^[A-Za-z_][A-Za-z0-9_]*$ — prefixes and column names from the command line must pass it.
bool is_identifier(std::string_view text);

std::string qualified_table_name(const TableSpec& table, std::string_view prefix);
std::string column_type(ColKind kind, Dialect dialect);

// "Table.column" names of optional columns to leave out (to mimic older instrument databases).
using OmittedColumns = std::set<std::string>;
// Throws std::invalid_argument for an unknown or non-optional column.
void validate_omitted_columns(const OmittedColumns& omitted);
bool is_omitted(const OmittedColumns& omitted, const TableSpec& table, const ColumnSpec& col);

std::string create_table_sql(const TableSpec& table, Dialect dialect, std::string_view prefix,
                             const OmittedColumns& omitted);

struct IndexSpec {
  std::string_view name;
  TableId table;
  std::vector<std::string_view> columns;
};
// The indexes the application itself creates at start-up; the generator creates them up front
// (after loading, which is faster) so that a large database is usable at once.
const std::vector<IndexSpec>& lab_indexes();
std::string create_index_sql(const IndexSpec& index, std::string_view prefix);

}  // namespace tools::demo_lab
