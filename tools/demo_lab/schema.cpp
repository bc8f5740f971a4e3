/*
 * Describes the lab tables as data and turns that description into SQL text for SQLite, PostgreSQL
 * and MySQL/MariaDB. The table list is built once behind lab_tables(), and the helpers for names,
 * omissions, CREATE TABLE and CREATE INDEX read from it, so column order is decided in one place.
 * Nothing here talks to a database. The SQL builders paste names in unquoted and check nothing
 * themselves, so a prefix must have passed is_identifier() and an omission list
 * validate_omitted_columns() beforehand.
 */
#include "tools/demo_lab/schema.hpp"

#include <stdexcept>

namespace tools::demo_lab {
namespace {

// Shared middle block of the four spectrum tables. Its order fixes the position of values in their
// rows: with four leading columns, orvy_percent sits at index 4 and wavelength_nm, after these 16,
// at index 20. Inserting a column here shifts everything behind it in all four tables.
std::vector<ColumnSpec> spectrum_measure_columns() {
  return {
      {"orvy_percent", ColKind::real},
      {"qfls_orvy_ev", ColKind::real},
      {"qfls_het_ev", ColKind::real},
      {"qfls_confidence", ColKind::real},
      {"laser_intensity_suns", ColKind::real},
      {"laser_intensity_mw_cm2", ColKind::real},
      {"bias_voltage_v", ColKind::real},
      {"smu_current_density_ma_cm2", ColKind::real},
      {"integration_time_ms", ColKind::real},
      {"delay_time_s", ColKind::real},
      {"bandgap_ev", ColKind::real},
      {"jsc_ma_cm2", ColKind::real},
      {"eqe_laser_wavelength", ColKind::real},
      {"laser_spot_size_cm2", ColKind::real},
      {"subcell_area_cm2", ColKind::real},
      {"subcell_text", ColKind::text},
  };
}

// The push order must match the TableId values, because table_spec() uses the id as an index into
// this list. The first column of each table becomes its primary key.
std::vector<TableSpec> build_tables() {
  std::vector<TableSpec> t;
  t.push_back({TableId::samples, "Samples", true, {{"sample_id", ColKind::id}, {"name", ColKind::name}}});
  t.push_back({TableId::measurements,
               "Measurements",
               true,
               {{"measurement_id", ColKind::id},
                {"sample_id", ColKind::id},
                {"comment", ColKind::text},
                {"created_at", ColKind::datetime}}});
  t.push_back({TableId::templates,
               "Templates",
               true,
               {{"template_id", ColKind::id}, {"measurement_id", ColKind::id}, {"template_name", ColKind::name}}});
  // A trailing true marks a column that may be left out. The message in validate_omitted_columns()
  // lists those columns by hand, so changing a flag here means changing that text too.
  t.push_back({TableId::measurement_points,
               "Measurement_Points",
               true,
               {{"point_id", ColKind::id},
                {"template_id", ColKind::id},
                {"measurement_no", ColKind::integer},
                {"x_coord", ColKind::real},
                {"y_coord", ColKind::real},
                {"comment", ColKind::text},
                {"bandgap_jsc_eqe", ColKind::text},
                {"laser_single", ColKind::setting},
                {"laser_sweep", ColKind::setting},
                {"measurement_settings", ColKind::text, true},
                {"results_plqy", ColKind::real},
                {"results_peak", ColKind::real},
                {"results_qfls", ColKind::real},
                {"results_nid", ColKind::real},
                {"results_pff", ColKind::real},
                {"created_at", ColKind::datetime},
                {"subcell_area_real", ColKind::real, true}}});
  for (auto [id, name] : {std::pair{TableId::spectra, std::string_view("Spectra")},
                          std::pair{TableId::spectra_sweep, std::string_view("Spectra_Sweep")}}) {
    std::vector<ColumnSpec> cols{{"spectrum_id", ColKind::id},
                                 {"point_id", ColKind::id},
                                 {"spectrum_index", ColKind::integer},
                                 {"time", ColKind::datetime_ms}};
    for (auto& c : spectrum_measure_columns()) cols.push_back(c);
    cols.push_back({"wavelength_nm", ColKind::array});
    cols.push_back({"spectra", ColKind::array});
    t.push_back({id, name, true, std::move(cols)});
  }
  t.push_back({TableId::pl_images,
               "Pl_Images",
               true,
               {{"image_id", ColKind::id},
                {"measurement_id", ColKind::id},
                {"image", ColKind::blob, true},
                {"image_path", ColKind::text, true},
                {"px_per_mm", ColKind::real},
                {"origin_x_mm", ColKind::real},
                {"origin_y_mm", ColKind::real}}});
  // These two hang on a name instead of a point_id and carry raw_spectra as well, which gives 23
  // columns against 22 in the tables above. The false flag keeps their names free of the prefix.
  for (auto [id, name] : {std::pair{TableId::orvy_spectra, std::string_view("Orvy_Spectra")},
                          std::pair{TableId::orvy_spectra_sweep, std::string_view("Orvy_Spectra_Sweep")}}) {
    std::vector<ColumnSpec> cols{{"spectrum_id", ColKind::id},
                                 {"name", ColKind::name},
                                 {"spectrum_index", ColKind::integer},
                                 {"time", ColKind::datetime_ms}};
    for (auto& c : spectrum_measure_columns()) cols.push_back(c);
    cols.push_back({"wavelength_nm", ColKind::array});
    cols.push_back({"spectra", ColKind::array});
    cols.push_back({"raw_spectra", ColKind::array});
    t.push_back({id, name, false, std::move(cols)});
  }
  return t;
}

}  // namespace

// Linear, case-sensitive search. The result is the position in the full schema, counting optional
// columns even when a database leaves them out; -1 means unknown.
int TableSpec::column_index(std::string_view col) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == col) return static_cast<int>(i);
  return -1;
}

// Built on the first call and constant afterwards, so references and pointers into the list stay
// valid; the writer's batches keep such pointers.
const std::vector<TableSpec>& lab_tables() {
  static const std::vector<TableSpec> tables = build_tables();
  return tables;
}

// No range check: the id must be one of the enumerators.
const TableSpec& table_spec(TableId id) { return lab_tables()[static_cast<std::size_t>(id)]; }

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  // Plain ASCII ranges, so the answer does not depend on the locale the way std::isalpha would.
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  // A digit is refused only in first place: "lab_9" passes, "9lab" does not.
  if (!alpha(text[0])) return false;
  for (char c : text)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// With the prefix "lab_", Samples becomes lab_Samples while Orvy_Spectra keeps its name. Table
// sets with different prefixes in one database therefore meet in the unprefixed tables.
std::string qualified_table_name(const TableSpec& table, std::string_view prefix) {
  return table.prefixed ? std::string(prefix) + std::string(table.name) : std::string(table.name);
}

std::string column_type(ColKind kind, Dialect d) {
  switch (kind) {
    case ColKind::id:
      // In SQLite only the exact type INTEGER makes a primary key an alias of the rowid; BIGINT
      // would add a separate index.
      return d == Dialect::sqlite ? "INTEGER" : "BIGINT";
    case ColKind::integer:
      return "INTEGER";
    case ColKind::real:
      return d == Dialect::sqlite ? "REAL" : d == Dialect::postgresql ? "DOUBLE PRECISION" : "DOUBLE";
    case ColKind::name:
      // The indexed text columns are of this kind. MySQL cannot index a TEXT column without a
      // prefix length, hence the bounded VARCHAR.
      return d == Dialect::sqlite ? "TEXT" : "VARCHAR(255)";
    case ColKind::setting:
      return d == Dialect::sqlite ? "TEXT" : "VARCHAR(128)";
    case ColKind::text:
      return "TEXT";
    case ColKind::array:
      // TEXT in MySQL ends at 65535 bytes, which a long number list can exceed.
      return d == Dialect::mysql ? "MEDIUMTEXT" : "TEXT";
    case ColKind::blob:
      return d == Dialect::sqlite ? "BLOB" : d == Dialect::postgresql ? "BYTEA" : "LONGBLOB";
    case ColKind::datetime:
      return d == Dialect::sqlite ? "DATETIME" : d == Dialect::postgresql ? "TIMESTAMP(0)" : "DATETIME";
    case ColKind::datetime_ms:
      // The (3) keeps milliseconds; a plain MySQL DATETIME would drop the fraction.
      return d == Dialect::sqlite ? "DATETIME" : d == Dialect::postgresql ? "TIMESTAMP(3)" : "DATETIME(3)";
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return "TEXT";
}

// Checks each entry against the unprefixed table names. "Pl_Images.image" splits at the dot, finds
// column index 2 and passes because it is optional; "Samples.name" exists but is refused because
// it is not. The first bad entry throws.
void validate_omitted_columns(const OmittedColumns& omitted) {
  for (const auto& full : omitted) {
    auto dot = full.find('.');
    bool ok = false;
    if (dot != std::string::npos) {
      for (const auto& t : lab_tables()) {
        if (t.name != std::string_view(full).substr(0, dot)) continue;
        int ci = t.column_index(std::string_view(full).substr(dot + 1));
        ok = ci >= 0 && t.columns[static_cast<std::size_t>(ci)].optional;
      }
    }
    if (!ok)
      throw std::invalid_argument("cannot leave out column '" + full +
                                  "': only the optional columns Pl_Images.image, Pl_Images.image_path, "
                                  "Measurement_Points.measurement_settings and "
                                  "Measurement_Points.subcell_area_real may be left out");
  }
}

// A column that is not optional counts as present even if the set names it, so the primary key can
// never disappear.
bool is_omitted(const OmittedColumns& omitted, const TableSpec& table, const ColumnSpec& col) {
  if (!col.optional || omitted.empty()) return false;
  return omitted.count(std::string(table.name) + "." + std::string(col.name)) > 0;
}

// For Samples on SQLite without a prefix this gives: CREATE TABLE Samples (sample_id INTEGER
// PRIMARY KEY, name TEXT). No foreign keys are declared, so tables can be created and dropped in
// any order.
std::string create_table_sql(const TableSpec& table, Dialect dialect, std::string_view prefix,
                             const OmittedColumns& omitted) {
  std::string sql = "CREATE TABLE " + qualified_table_name(table, prefix) + " (";
  bool first = true;
  for (const auto& c : table.columns) {
    if (is_omitted(omitted, table, c)) continue;
    if (!first) sql += ", ";
    first = false;
    sql += std::string(c.name) + " " + column_type(c.kind, dialect);
    // Compares addresses to recognise the first column, so the loop variable has to stay a
    // reference; a copy would never match.
    if (&c == &table.columns.front()) sql += " PRIMARY KEY";
  }
  sql += ")";
  if (dialect == Dialect::mysql) sql += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
  return sql;
}

// None of the indexed columns is optional. Keep it so, or CREATE INDEX would fail on a database
// made without that column.
const std::vector<IndexSpec>& lab_indexes() {
  static const std::vector<IndexSpec> idx{
      {"idx_samples_name", TableId::samples, {"name"}},
      {"idx_measurements_created_at", TableId::measurements, {"created_at"}},
      {"idx_measurements_sample_id", TableId::measurements, {"sample_id"}},
      {"idx_measurements_sample_created", TableId::measurements, {"sample_id", "created_at"}},
      {"idx_templates_measurement_id", TableId::templates, {"measurement_id"}},
      {"idx_templates_measurement_name", TableId::templates, {"measurement_id", "template_name"}},
      {"idx_measurement_points_template_measno", TableId::measurement_points, {"template_id", "measurement_no"}},
      {"idx_spectra_point_id", TableId::spectra, {"point_id"}},
      {"idx_spectra_sweep_point_id", TableId::spectra_sweep, {"point_id"}},
  };
  return idx;
}

// The table name goes through qualified_table_name(), but the index name takes the prefix in every
// case.
std::string create_index_sql(const IndexSpec& index, std::string_view prefix) {
  // Index names are per schema in PostgreSQL: a prefixed table set next to an unprefixed one
  // needs its own names.
  std::string sql = "CREATE INDEX " + std::string(prefix) + std::string(index.name) + " ON " +
                    qualified_table_name(table_spec(index.table), prefix) + " (";
  for (std::size_t i = 0; i < index.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += index.columns[i];
  }
  return sql + ")";
}

}  // namespace tools::demo_lab
