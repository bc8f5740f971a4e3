// The demo lab database generator against real SQLite, PostgreSQL and MariaDB databases: every
// table and column the instruments write, the same content for the same seed on every dialect,
// decodable PL images, and data that exercises what the pages read.
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/test_servers.hpp"
#include "tools/demo_lab/generator.hpp"
#include "tools/demo_lab/schema.hpp"
#include "tools/demo_lab/writer.hpp"

namespace dl = tools::demo_lab;
using halvex::testing::TempDir;

namespace {

// The lab schema as the instruments define it, written out independently of the generator.
const std::map<std::string, std::vector<std::string>>& expected_schema() {
  static const std::vector<std::string> spec_cols{
      "orvy_percent",         "qfls_orvy_ev",         "qfls_het_ev",          "qfls_confidence",
      "laser_intensity_suns", "laser_intensity_mw_cm2", "bias_voltage_v",    "smu_current_density_ma_cm2",
      "integration_time_ms",  "delay_time_s",         "bandgap_ev",           "jsc_ma_cm2",
      "eqe_laser_wavelength", "laser_spot_size_cm2",  "subcell_area_cm2",     "subcell_text"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& mid, std::vector<std::string> tail) {
    head.insert(head.end(), mid.begin(), mid.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  static const std::map<std::string, std::vector<std::string>> s{
      {"Samples", {"sample_id", "name"}},
      {"Measurements", {"measurement_id", "sample_id", "comment", "created_at"}},
      {"Templates", {"template_id", "measurement_id", "template_name"}},
      {"Measurement_Points",
       {"point_id", "template_id", "measurement_no", "x_coord", "y_coord", "comment", "bandgap_jsc_eqe", "laser_single",
        "laser_sweep", "measurement_settings", "results_plqy", "results_peak", "results_qfls", "results_nid",
        "results_pff", "created_at", "subcell_area_real"}},
      {"Spectra", with({"spectrum_id", "point_id", "spectrum_index", "time"}, spec_cols, {"wavelength_nm", "spectra"})},
      {"Spectra_Sweep",
       with({"spectrum_id", "point_id", "spectrum_index", "time"}, spec_cols, {"wavelength_nm", "spectra"})},
      {"Pl_Images", {"image_id", "measurement_id", "image", "image_path", "px_per_mm", "origin_x_mm", "origin_y_mm"}},
      {"Orvy_Spectra",
       with({"spectrum_id", "name", "spectrum_index", "time"}, spec_cols, {"wavelength_nm", "spectra", "raw_spectra"})},
      {"Orvy_Spectra_Sweep",
       with({"spectrum_id", "name", "spectrum_index", "time"}, spec_cols, {"wavelength_nm", "spectra", "raw_spectra"})},
  };
  return s;
}

struct Collected : dl::RowSink {
  std::array<std::vector<dl::Row>, dl::kTableCount> rows;
  void add_row(dl::TableId t, dl::Row&& r) override { rows[static_cast<std::size_t>(t)].push_back(std::move(r)); }
  const std::vector<dl::Row>& of(dl::TableId t) const { return rows[static_cast<std::size_t>(t)]; }
};

Collected generate(dl::GeneratorOptions o) {
  Collected c;
  dl::generate_lab(o, c);
  return c;
}

std::string hex(const dl::Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

dl::Bytes unhex(const std::string& h) {
  dl::Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Column as text the same way on every dialect, so that what is compared is what is stored.
std::string select_expr(dl::Dialect d, const dl::ColumnSpec& c) {
  const std::string n(c.name);
  switch (c.kind) {
    case dl::ColKind::blob:
      // SQLite's hex(NULL) is empty text, so keep nulls explicitly.
      return "CASE WHEN " + n + " IS NULL THEN NULL ELSE " +
             (d == dl::Dialect::postgresql ? "encode(" + n + ", 'hex')" : "LOWER(HEX(" + n + "))") + " END";
    case dl::ColKind::datetime:
      return d == dl::Dialect::postgresql ? "to_char(" + n + ", 'YYYY-MM-DD HH24:MI:SS')"
             : d == dl::Dialect::mysql    ? "DATE_FORMAT(" + n + ", '%Y-%m-%d %H:%i:%s')"
                                          : "CAST(" + n + " AS TEXT)";
    case dl::ColKind::datetime_ms:
      return d == dl::Dialect::postgresql ? "to_char(" + n + ", 'YYYY-MM-DD HH24:MI:SS.MS')"
             : d == dl::Dialect::mysql    ? "SUBSTR(DATE_FORMAT(" + n + ", '%Y-%m-%d %H:%i:%s.%f'), 1, 23)"
                                          : "CAST(" + n + " AS TEXT)";
    default: return n;
  }
}

dl::Value read_value(const soci::row& r, std::size_t i) {
  if (r.get_indicator(i) == soci::i_null) return std::monostate{};
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string: return r.get<std::string>(i);
    case soci::dt_double: return r.get<double>(i);
    case soci::dt_integer: return static_cast<std::int64_t>(r.get<int>(i));
    case soci::dt_long_long: return static_cast<std::int64_t>(r.get<long long>(i));
    case soci::dt_unsigned_long_long: return static_cast<std::int64_t>(r.get<unsigned long long>(i));
    default: return std::string("<unexpected type>");
  }
}

std::string show(const dl::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (auto* s = std::get_if<std::string>(&v)) return '"' + s->substr(0, 80) + '"';
  return "<" + std::to_string(std::get<dl::Bytes>(v).size()) + " bytes>";
}

// Compares a value read back with the generated one; returns an explanation when they differ.
std::string compare(const dl::ColumnSpec& c, const dl::Value& want, const dl::Value& got) {
  const bool wnull = std::holds_alternative<std::monostate>(want), gnull = std::holds_alternative<std::monostate>(got);
  if (wnull || gnull) return wnull == gnull ? "" : "want " + show(want) + " got " + show(got);
  switch (c.kind) {
    case dl::ColKind::id:
    case dl::ColKind::integer: {
      const auto* g = std::get_if<std::int64_t>(&got);
      std::int64_t gv = g ? *g : std::get_if<std::string>(&got) ? std::stoll(std::get<std::string>(got)) : -1;
      return gv == std::get<std::int64_t>(want) ? "" : "want " + show(want) + " got " + show(got);
    }
    case dl::ColKind::real: {
      const double w = std::get<double>(want);
      double g = std::get_if<double>(&got) ? std::get<double>(got)
                 : std::get_if<std::int64_t>(&got) ? static_cast<double>(std::get<std::int64_t>(got))
                                                   : std::stod(std::get<std::string>(got));
      return std::fabs(w - g) <= 1e-12 * std::max(1.0, std::fabs(w)) ? "" : "want " + show(want) + " got " + show(got);
    }
    case dl::ColKind::blob: return hex(std::get<dl::Bytes>(want)) == std::get<std::string>(got) ? "" : "image bytes differ";
    default: return std::get<std::string>(want) == std::get<std::string>(got) ? "" : "want " + show(want) + " got " + show(got);
  }
}

// Every table of the database holds exactly the generated rows.
void expect_database_matches(soci::session& sql, dl::Dialect d, const std::string& prefix,
                             const dl::OmittedColumns& omitted, const Collected& want) {
  for (const auto& t : dl::lab_tables()) {
    std::vector<std::size_t> cols;
    std::string list;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (dl::is_omitted(omitted, t, t.columns[i])) continue;
      cols.push_back(i);
      list += (list.empty() ? "" : ", ") + select_expr(d, t.columns[i]);
    }
    const std::string q = "SELECT " + list + " FROM " + dl::qualified_table_name(t, prefix) + " ORDER BY " +
                          std::string(t.columns[0].name);
    const auto& rows = want.of(t.id);
    std::size_t n = 0, mismatches = 0;
    soci::rowset<soci::row> rs = sql.prepare << q;
    for (const soci::row& r : rs) {
      ASSERT_LT(n, rows.size()) << t.name << ": more rows than generated";
      for (std::size_t k = 0; k < cols.size(); ++k) {
        const std::string diff = compare(t.columns[cols[k]], rows[n][cols[k]], read_value(r, k));
        if (!diff.empty() && ++mismatches <= 5)
          ADD_FAILURE() << t.name << " row " << n << " column " << t.columns[cols[k]].name << ": " << diff;
      }
      ++n;
    }
    EXPECT_EQ(n, rows.size()) << t.name;
    EXPECT_EQ(mismatches, 0u) << t.name;
  }
}

std::set<std::string> column_names(soci::session& sql, const std::string& table) {
  std::set<std::string> names;
  soci::row r;
  soci::statement st = (sql.prepare << "SELECT * FROM " + table + " WHERE 1=0", soci::into(r));
  st.execute(true);
  for (std::size_t i = 0; i < r.size(); ++i) names.insert(r.get_properties(i).get_name());
  return names;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void expect_schema(soci::session& sql, const std::string& prefix, const dl::OmittedColumns& omitted = {}) {
  for (const auto& [table, cols] : expected_schema()) {
    const bool prefixed = table.rfind("Orvy_", 0) != 0;
    std::set<std::string> want;
    for (const auto& c : cols)
      if (!omitted.count(table + "." + c)) want.insert(c);
    std::set<std::string> got;
    for (const auto& c : column_names(sql, (prefixed ? prefix : "") + table)) got.insert(lower(c));
    EXPECT_EQ(got, want) << table;
  }
}

void write_db(const dl::Target& target, const dl::GeneratorOptions& gen, const dl::WriterOptions& wopt) {
  dl::LabDbWriter w(target, wopt);
  w.open();
  dl::generate_lab(gen, w);
  w.commit();
}

struct ImageCheck {
  int width, height;
  double inside_mean, border_mean;
};

ImageCheck decode_png(const dl::Bytes& png) {
  int w = 0, h = 0, ch = 0;
  unsigned char* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &ch, 1);
  if (!px) return {0, 0, 0, 0};
  double inside = 0, border = 0;
  int ni = 0, nb = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = px[y * w + x];
      if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) border += v, ++nb;
      else if (std::abs(x - w / 2) < w / 6 && std::abs(y - h / 2) < h / 6) inside += v, ++ni;
    }
  stbi_image_free(px);
  return {w, h, inside / std::max(ni, 1), border / std::max(nb, 1)};
}

// Checks every Pl_Images row: the PNG decodes, is sized by its calibration, and shows a bright
// sample on a dark background. Returns (blob rows, path rows).
std::pair<int, int> expect_images_decode(soci::session& sql, dl::Dialect d, const std::string& prefix,
                                         const std::filesystem::path& image_dir, bool has_path = true) {
  const auto& t = dl::table_spec(dl::TableId::pl_images);
  soci::rowset<soci::row> rs = sql.prepare << "SELECT " + select_expr(d, t.columns[2]) + (has_path ? ", image_path" : ", NULL") + ", px_per_mm FROM " +
                                                  dl::qualified_table_name(t, prefix) + " ORDER BY image_id";
  int blobs = 0, paths = 0;
  for (const soci::row& r : rs) {
    std::vector<dl::Bytes> images;
    if (r.get_indicator(0) != soci::i_null) {
      images.push_back(unhex(r.get<std::string>(0)));
      ++blobs;
    }
    if (r.get_indicator(1) != soci::i_null) {
      const std::string rel = r.get<std::string>(1);
      EXPECT_FALSE(std::filesystem::path(rel).is_absolute()) << rel;
      std::ifstream f(image_dir / rel, std::ios::binary);
      EXPECT_TRUE(f.good()) << "missing image file " << rel;
      images.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      ++paths;
    }
    EXPECT_FALSE(images.empty()) << "image row with neither bytes nor path";
    for (const auto& png : images) {
      const ImageCheck c = decode_png(png);
      EXPECT_GT(c.width, 200) << "undecodable or tiny PNG";
      EXPECT_GT(c.height, 200);
      EXPECT_GT(c.inside_mean, c.border_mean + 40) << "no luminescent sample visible";
    }
    if (images.size() == 2) {
      EXPECT_EQ(images[0], images[1]) << "blob and file of one row differ";
    }
  }
  return {blobs, paths};
}

dl::GeneratorOptions small_options(std::uint64_t seed, const std::filesystem::path& image_dir) {
  dl::GeneratorOptions o;
  o.size = dl::DemoSize::small;
  o.seed = seed;
  o.image_dir = image_dir;
  return o;
}

int run(const std::string& cmd, std::string* output = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(DemoLabSchema, DeclaresEveryTableAndColumnInOrder) {
  ASSERT_EQ(dl::lab_tables().size(), expected_schema().size());
  for (const auto& t : dl::lab_tables()) {
    const auto it = expected_schema().find(std::string(t.name));
    ASSERT_NE(it, expected_schema().end()) << t.name;
    std::vector<std::string> cols;
    for (const auto& c : t.columns) cols.push_back(std::string(c.name));
    EXPECT_EQ(cols, it->second) << t.name;
    EXPECT_EQ(t.prefixed, t.name.rfind("Orvy_", 0) != 0) << t.name;
  }
}

TEST(DemoLabGenerator, SameSeedSameContentOtherSeedOtherContent) {
  TempDir a("demolab-a"), b("demolab-b"), c("demolab-c");
  const Collected one = generate(small_options(11, a.path()));
  const Collected two = generate(small_options(11, b.path()));
  const Collected other = generate(small_options(12, c.path()));
  for (const auto& t : dl::lab_tables()) {
    EXPECT_EQ(one.of(t.id), two.of(t.id)) << t.name;
    EXPECT_FALSE(one.of(t.id).empty()) << t.name;
  }
  EXPECT_NE(one.of(dl::TableId::measurement_points), other.of(dl::TableId::measurement_points));
  EXPECT_NE(one.of(dl::TableId::samples), other.of(dl::TableId::samples));
}

TEST(DemoLabSqlite, WritesEverythingItGeneratesAndImagesDecode) {
  TempDir dir("demolab-sqlite");
  const auto db = dir / "lab.db";
  const auto opts = small_options(3, dir / "images");
  write_db(dl::target_for_sqlite_file(db), opts, {});
  TempDir other("demolab-regen");
  const Collected want = generate(small_options(3, other.path()));
  auto sql = dl::connect(dl::target_for_sqlite_file(db));
  expect_schema(*sql, "");
  expect_database_matches(*sql, dl::Dialect::sqlite, "", {}, want);
  const auto [blobs, paths] = expect_images_decode(*sql, dl::Dialect::sqlite, "", dir / "images");
  EXPECT_GT(blobs, 3);
  EXPECT_GT(paths, 3);
  int indexes = 0;
  *sql << "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'", soci::into(indexes);
  EXPECT_EQ(indexes, 9);
}

TEST(DemoLabSqlite, LeftOutOptionalColumnsAreMissingAndImagesStillArrive) {
  TempDir dir("demolab-omit");
  auto opts = small_options(5, dir / "images");
  opts.omitted = {"Pl_Images.image_path", "Measurement_Points.measurement_settings", "Measurement_Points.subcell_area_real"};
  dl::WriterOptions w;
  w.omitted = opts.omitted;
  w.table_prefix = "lab_";
  write_db(dl::target_for_sqlite_file(dir / "lab.db"), opts, w);
  auto sql = dl::connect(dl::target_for_sqlite_file(dir / "lab.db"));
  expect_schema(*sql, "lab_", opts.omitted);
  TempDir other("demolab-omit-regen");
  auto again = opts;
  again.image_dir = other.path();
  expect_database_matches(*sql, dl::Dialect::sqlite, "lab_", opts.omitted, generate(again));
  const auto [blobs, paths] = expect_images_decode(*sql, dl::Dialect::sqlite, "lab_", dir / "images", false);
  EXPECT_GT(blobs, 10);
  EXPECT_EQ(paths, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "images"));
}

// A database of its own on the test server, dropped again at the end: the pro tables take no
// prefix, so parallel suites must not share one database.
class ServerDatabase {
 public:
  ServerDatabase(const std::string& url, dl::Dialect d) : admin_(dl::connect(dl::target_from_url(url))) {
    name_ = halvex::testing::unique_name("demolab");
    *admin_ << "CREATE DATABASE " + name_;
    const auto slash = url.rfind('/');
    url_ = url.substr(0, slash + 1) + name_;
    (void)d;
  }
  ~ServerDatabase() {
    try {
      *admin_ << "DROP DATABASE " + name_;
    } catch (...) {
    }
  }
  const std::string& url() const { return url_; }

 private:
  std::unique_ptr<soci::session> admin_;
  std::string name_, url_;
};

void server_round_trip(const std::string& server_url, dl::Dialect d) {
  TempDir dir("demolab-server");
  const std::string prefix = "lab_";
  std::string target_url;
  {
    ServerDatabase db(server_url, d);
    const auto target = dl::target_from_url(db.url());
    dl::WriterOptions w;
    w.table_prefix = prefix;
    write_db(target, small_options(3, dir / "images"), w);
    // Unprefixed beside the prefixed set, as a lab database with two instrument set-ups has it;
    // the shared pro tables need --replace.
    dl::WriterOptions plain;
    plain.replace = true;
    write_db(target, small_options(4, dir / "images4"), plain);
    {
      auto sql = dl::connect(target);
      expect_schema(*sql, prefix);
      expect_schema(*sql, "");
      TempDir other("demolab-server-regen");
      const Collected three = generate(small_options(3, other.path()));
      const Collected four = generate(small_options(4, other.path()));
      // The prefixed scanner tables hold seed 3; the pro tables were replaced with seed 4.
      Collected mixed = three;
      for (auto t : {dl::TableId::orvy_spectra, dl::TableId::orvy_spectra_sweep})
        mixed.rows[static_cast<std::size_t>(t)] = four.of(t);
      expect_database_matches(*sql, d, prefix, {}, mixed);
      expect_database_matches(*sql, d, "", {}, four);
      const auto [blobs, paths] = expect_images_decode(*sql, d, prefix, dir / "images");
      EXPECT_GT(blobs, 3);
      EXPECT_GT(paths, 3);
      // Without --replace an existing set is refused and left as it is.
      dl::LabDbWriter refuse(target, dl::WriterOptions{prefix, {}, false, true});
      EXPECT_THROW(refuse.open(), std::runtime_error);
      int samples = 0;
      *sql << "SELECT COUNT(*) FROM " + prefix + "Samples", soci::into(samples);
      EXPECT_EQ(samples, static_cast<int>(three.of(dl::TableId::samples).size()));
    }
  }
}

TEST(DemoLabPostgres, SameContentAsGeneratedPrefixedAndPlain) {
  HALVEX_REQUIRE_PG(pg);
  server_round_trip(pg.url, dl::Dialect::postgresql);
}

TEST(DemoLabMariaDb, SameContentAsGeneratedPrefixedAndPlain) {
  HALVEX_REQUIRE_MYSQL(my);
  server_round_trip(my.url, dl::Dialect::mysql);
}

// ------------------------------------------------------------------ what the pages will find

namespace {

// First number of a laser setting, read the way the spot-size reader does (decimal commas
// accepted, then the first number in the text).
std::optional<double> first_number(const dl::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  const auto* s = std::get_if<std::string>(&v);
  if (!s) return std::nullopt;
  std::string t = *s;
  for (auto& c : t)
    if (c == ',') c = '.';
  std::smatch m;
  static const std::regex num(R"([-+]?\d*\.?\d+)");
  if (!std::regex_search(t, m, num)) return std::nullopt;
  return std::stod(m.str());
}

std::vector<double> parse_array(const std::string& text, bool* was_json) {
  std::string t = text;
  *was_json = !t.empty() && t.front() == '[';
  while (!t.empty() && std::string("[](){} ").find(t.front()) != std::string::npos) t.erase(0, 1);
  while (!t.empty() && std::string("[](){} ").find(t.back()) != std::string::npos) t.pop_back();
  std::vector<double> out;
  std::stringstream ss(t);
  std::string piece;
  while (std::getline(ss, piece, ',')) out.push_back(std::stod(piece));
  return out;
}

const std::string& str(const dl::Row& r, int col) { return std::get<std::string>(r[static_cast<std::size_t>(col)]); }

}  // namespace

TEST(DemoLabContent, ExercisesWhatThePagesRead) {
  TempDir dir("demolab-content");
  const Collected c = generate(small_options(1, dir.path()));
  const auto& pts = c.of(dl::TableId::measurement_points);
  const auto& pspec = dl::table_spec(dl::TableId::measurement_points);
  const int ls = pspec.column_index("laser_single"), lw = pspec.column_index("laser_sweep");
  const std::set<double> nominal{0.01, 0.1, 0.25, 0.3, 0.75, 1.0};
  std::set<std::string> forms;
  int sweep_fallback = 0;
  for (const auto& p : pts) {
    auto n = first_number(p[static_cast<std::size_t>(ls)]);
    if (!n) {
      n = first_number(p[static_cast<std::size_t>(lw)]);
      ++sweep_fallback;
    }
    ASSERT_TRUE(n) << "point without a readable laser setting";
    EXPECT_TRUE(nominal.count(*n)) << *n;
    if (auto* s = std::get_if<std::string>(&p[static_cast<std::size_t>(ls)])) {
      if (s->find(',') != std::string::npos) forms.insert("decimal comma");
      else if (s->find("cm²") != std::string::npos) forms.insert("unit");
      else if (s->rfind("Spot", 0) == 0) forms.insert("words");
      else if (!s->empty()) forms.insert("plain");
    }
  }
  EXPECT_EQ(forms.size(), 4u);
  EXPECT_GT(sweep_fallback, 0) << "no sweep-only points: the fallback to laser_sweep is never used";

  // Real spot areas in cm², in mm² and missing.
  const int area = pspec.column_index("subcell_area_real");
  int cm2 = 0, mm2 = 0, none = 0;
  for (const auto& p : pts) {
    const auto& v = p[static_cast<std::size_t>(area)];
    if (std::holds_alternative<std::monostate>(v)) ++none;
    else if (std::get<double>(v) > 0.9) ++mm2;
    else ++cm2;
  }
  EXPECT_GT(cm2, 0);
  EXPECT_GT(mm2, 0);
  EXPECT_GT(none, 0);

  // Arrays: JSON and comma text, axis and intensities of equal length.
  bool seen_json = false, seen_comma = false;
  for (auto t : {dl::TableId::spectra, dl::TableId::spectra_sweep, dl::TableId::orvy_spectra}) {
    const auto& spec = dl::table_spec(t);
    for (const auto& r : c.of(t)) {
      bool j1 = false, j2 = false;
      const auto wl = parse_array(str(r, spec.column_index("wavelength_nm")), &j1);
      const auto sp = parse_array(str(r, spec.column_index("spectra")), &j2);
      ASSERT_EQ(wl.size(), sp.size());
      ASSERT_EQ(wl.size(), 256u);
      EXPECT_LT(wl.front(), wl.back());
      (j1 ? seen_json : seen_comma) = true;
    }
  }
  EXPECT_TRUE(seen_json);
  EXPECT_TRUE(seen_comma);

  // The PL peak sits where the point says: the brightest wavelength matches results_peak.
  {
    const auto& spec = dl::table_spec(dl::TableId::spectra);
    std::map<std::int64_t, double> peak_of;
    const int pk = pspec.column_index("results_peak");
    for (const auto& p : pts)
      if (auto* v = std::get_if<double>(&p[static_cast<std::size_t>(pk)])) peak_of[std::get<std::int64_t>(p[0])] = *v;
    int checked = 0;
    for (const auto& r : c.of(dl::TableId::spectra)) {
      const auto it = peak_of.find(std::get<std::int64_t>(r[1]));
      if (it == peak_of.end() || std::get<double>(r[4]) < 1.0) continue;  // bright spectra only
      bool j;
      const auto wl = parse_array(str(r, spec.column_index("wavelength_nm")), &j);
      const auto sp = parse_array(str(r, spec.column_index("spectra")), &j);
      const auto maxi = std::max_element(sp.begin(), sp.end()) - sp.begin();
      const double e = 1239.84 / wl[static_cast<std::size_t>(maxi)];
      if (std::get<std::string>(r[19]) == "Top cell") continue;
      EXPECT_NEAR(e, it->second, 0.03);
      ++checked;
    }
    EXPECT_GT(checked, 50);
  }

  // Maps vary smoothly: a point's nearest neighbour is far more alike than an arbitrary point
  // of the same template.
  {
    const int px = pspec.column_index("x_coord"), py = pspec.column_index("y_coord");
    const int pq = pspec.column_index("results_plqy");
    std::map<std::int64_t, std::vector<const dl::Row*>> by_tpl;
    for (const auto& p : pts) by_tpl[std::get<std::int64_t>(p[1])].push_back(&p);
    auto num = [](const dl::Row* r, int i) { return std::get<double>((*r)[static_cast<std::size_t>(i)]); };
    double near_sum = 0, far_sum = 0;
    int n = 0;
    for (const auto& [tid, rows] : by_tpl) {
      if (rows.size() < 49) continue;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::size_t best = i;
        double bd = 1e9;
        for (std::size_t j = 0; j < rows.size(); ++j) {
          const double d = std::hypot(num(rows[i], px) - num(rows[j], px), num(rows[i], py) - num(rows[j], py));
          if (j != i && d < bd) bd = d, best = j;
        }
        const auto other = rows[(i + rows.size() / 2) % rows.size()];
        near_sum += std::fabs(std::log(num(rows[i], pq) / num(rows[best], pq)));
        far_sum += std::fabs(std::log(num(rows[i], pq) / num(other, pq)));
        ++n;
      }
    }
    ASSERT_GT(n, 200);
    EXPECT_LT(near_sum, 0.7 * far_sum);
  }

  // The tree: a sample whose only measurement has no template, measurements without comment.
  {
    std::set<std::int64_t> with_templates;
    for (const auto& t : c.of(dl::TableId::templates)) with_templates.insert(std::get<std::int64_t>(t[1]));
    std::map<std::int64_t, int> templated_per_sample;
    int null_comments = 0, empty_meas = 0;
    for (const auto& m : c.of(dl::TableId::measurements)) {
      templated_per_sample[std::get<std::int64_t>(m[1])] += with_templates.count(std::get<std::int64_t>(m[0])) ? 1 : 0;
      if (std::holds_alternative<std::monostate>(m[2])) ++null_comments;
      if (!with_templates.count(std::get<std::int64_t>(m[0]))) ++empty_meas;
    }
    int unlisted = 0;
    for (auto [sid, n] : templated_per_sample) unlisted += n == 0;
    EXPECT_GE(unlisted, 1);
    EXPECT_GE(empty_meas, 2);
    EXPECT_GE(null_comments, 1);
  }

  // Images: blobs, paths, both, uncalibrated rows; a measurement with two images; one without.
  {
    int both = 0, uncalibrated = 0;
    std::map<std::int64_t, int> per_meas;
    for (const auto& r : c.of(dl::TableId::pl_images)) {
      both += !std::holds_alternative<std::monostate>(r[2]) && !std::holds_alternative<std::monostate>(r[3]);
      uncalibrated += std::holds_alternative<std::monostate>(r[4]);
      ++per_meas[std::get<std::int64_t>(r[1])];
    }
    EXPECT_GT(both, 0);
    EXPECT_GT(uncalibrated, 0);
    EXPECT_TRUE(std::any_of(per_meas.begin(), per_meas.end(), [](auto& kv) { return kv.second > 1; }));
    std::set<std::int64_t> templated;
    for (const auto& t : c.of(dl::TableId::templates)) templated.insert(std::get<std::int64_t>(t[1]));
    int without = 0;
    for (auto mid : templated) without += per_meas.count(mid) == 0;
    EXPECT_GT(without, 0);
  }

  // Pro spectra grouped by names: single-only, sweep-only and both; null and empty names.
  {
    std::map<std::string, std::pair<int, int>> names;
    int null_names = 0, empty_names = 0;
    for (auto [t, k] : {std::pair{dl::TableId::orvy_spectra, 0}, std::pair{dl::TableId::orvy_spectra_sweep, 1}})
      for (const auto& r : c.of(t)) {
        if (std::holds_alternative<std::monostate>(r[1])) { ++null_names; continue; }
        const auto& n = std::get<std::string>(r[1]);
        if (n.empty()) { ++empty_names; continue; }
        (k ? names[n].second : names[n].first)++;
      }
    int single_only = 0, sweep_only = 0, both = 0;
    for (auto& [n, cnt] : names) {
      single_only += cnt.first > 0 && cnt.second == 0;
      sweep_only += cnt.first == 0 && cnt.second > 0;
      both += cnt.first > 0 && cnt.second > 0;
    }
    EXPECT_GT(single_only, 0);
    EXPECT_GT(sweep_only, 0);
    EXPECT_GT(both, 0);
    EXPECT_GT(null_names, 0);
    EXPECT_GT(empty_names, 0);
  }
}

// ------------------------------------------------------------------ command line

TEST(DemoLabCli, WritesRefusesAndExplains) {
  TempDir dir("demolab-cli");
  const std::string exe = HALVEX_DEMO_LAB_EXE;
  const auto db = dir / "demo.db";
  std::string out;
  ASSERT_EQ(run(exe + " --out " + db.string() + " --seed 9", &out), 0) << out;
  EXPECT_NE(out.find("HALVEX_PL_IMAGE_REPOSITORY_ROOT=" + (dir / "demo_images").string()), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir / "demo_images"));
  const auto size = std::filesystem::file_size(db);
  // An existing file is left alone without --replace.
  EXPECT_EQ(run(exe + " --out " + db.string(), &out), 2);
  EXPECT_NE(out.find("--replace"), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::file_size(db), size);
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> bad{
      {"", "exactly one of --out and --db-url"},
      {"--out x.db --size huge", "unknown size"},
      {"--out x.db --seed -3", "seed must be"},
      {"--out x.db --table-prefix 'x; DROP TABLE Samples'", "table prefix must match"},
      {"--out x.db --without-column Samples.name", "cannot leave out column"},
      {"--db-url oracle://u:secretpw@h/db", "unsupported database kind"},
      {"--db-url postgresql://u:secretpw@127.0.0.1:1/db", "cannot connect"},
      {"--out x.db --bogus", "unknown argument"},
      {"--db-url-env HALVEX_DEMO_LAB_UNSET_VARIABLE", "is not set"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(run("cd " + dir.path().string() + " && " + exe + " " + c.args, &out), 2) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << " → " << out;
    EXPECT_EQ(out.find("secretpw"), std::string::npos) << "password leaked: " << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.db"));
  // Nothing half-written stays behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(DemoLabUrl, ParsesTheUsualFormsAndMasksPasswords) {
  auto pg = dl::target_from_url("postgresql+psycopg2://lab%40user:p%20w'x@db.example:6543/lab_db?sslmode=require");
  EXPECT_EQ(pg.dialect, dl::Dialect::postgresql);
  EXPECT_EQ(pg.connect, "host=db.example port=6543 dbname=lab_db user=lab@user password='p w\\'x'");
  EXPECT_EQ(pg.display.find("p%20w"), std::string::npos);
  auto my = dl::target_from_url("mysql+pymysql://root@[::1]:3307/lab");
  EXPECT_EQ(my.dialect, dl::Dialect::mysql);
  EXPECT_EQ(my.connect, "host=::1 port=3307 db=lab user=root charset=utf8mb4");
  auto lite = dl::target_from_url("sqlite:////tmp/x/lab.db");
  EXPECT_EQ(lite.sqlite_path, "/tmp/x/lab.db");
  EXPECT_THROW(dl::target_from_url("postgresql://u:pw@h:12ab/db"), std::invalid_argument);
  EXPECT_THROW(dl::target_from_url("postgresql://u:pw@h:5432"), std::invalid_argument);
  EXPECT_EQ(dl::mask_url_password("mysql://u:secret@h/db"), "mysql://u:***@h/db");
}
