#pragma once
// A small throwaway lab database on one dialect (SQLite file, PostgreSQL schema, MariaDB database, or the
// PostgreSQL schema reached through the PostgreSQL ODBC driver), with tables under a prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "memory_store.hpp"
#include "support/test_servers.hpp"
#include "zorovuder/core/data_engine/metadata_cache.hpp"
#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/text_util.hpp"

namespace labdb_test {

namespace db = zorovuder::services::db_service;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

inline const db::Bytes& png_a() {
  static const db::Bytes b = [] {
    db::Bytes v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R'};
    for (int i = 0; i < 300; ++i) v.push_back(static_cast<std::uint8_t>(i * 7));
    return v;
  }();
  return b;
}
inline const db::Bytes& png_b() {
  static const db::Bytes b = [] {
    db::Bytes v = png_a();
    v.push_back(0xff);
    v.push_back(0x00);
    return v;
  }();
  return b;
}

inline void write_file(const std::filesystem::path& p, const db::Bytes& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string find_psqlodbc() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so",
                        "/usr/lib/odbc/psqlodbcw.so", "/usr/lib64/psqlodbcw.so"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

class LabDb {
 public:
  // Returns nullptr when the dialect's server is missing (reported: a skip, or a failure under CI).
  static std::unique_ptr<LabDb> create(const std::string& dialect) {
    auto lab = std::unique_ptr<LabDb>(new LabDb(dialect));
    if (!lab->setup()) return nullptr;
    return lab;
  }
  ~LabDb() {
    db::reset_engine();
    db::set_external_db_store(nullptr);
    zorovuder::core::data_engine::metadata_cache().clear();
    try {
      if (dialect_ == "mysql") db::open_session(admin_url_).execute("DROP DATABASE IF EXISTS " + name_);
      if (dialect_ == "postgresql" || dialect_ == "odbc")
        db::open_session(admin_url_).execute("DROP SCHEMA IF EXISTS " + name_ + " CASCADE");
    } catch (const std::exception& e) {
      std::cerr << "lab db cleanup: " << e.what() << "\n";
    }
  }

  const std::string& url() const { return url_; }
  const std::string& dialect() const { return dialect_; }
  // The schema (PostgreSQL), database (MariaDB) and PostgreSQL application name of this lab database.
  const std::string& name() const { return name_; }
  const std::string& admin_url() const { return admin_url_; }
  std::filesystem::path image_root() const { return dir_ / "images"; }
  std::filesystem::path runtime_root() const { return dir_ / "runtime"; }
  const TempDir& dir() const { return dir_; }
  MemoryStore& store() { return *store_; }

  // Engine configured through DB_URL, the prefix through the settings, as in the product.
  void use(const std::string& prefix = "lab_") {
    store_->settings[db::TABLE_PREFIX_KEY] = prefix;
  }

 private:
  explicit LabDb(std::string dialect)
      : dialect_(std::move(dialect)), name_(halvex::testing::unique_name("lab")), store_(std::make_shared<MemoryStore>()) {}

  bool setup() {
    if (dialect_ == "sqlite") {
      url_ = "sqlite:///" + (dir_ / "lab.db").string();
      admin_url_ = url_ + "?mode=rwc";
      fill(admin_url_);
    } else if (dialect_ == "postgresql" || dialect_ == "odbc") {
      auto pg = halvex::testing::require_pg();
      if (!pg) return false;
      admin_url_ = pg->url;
      db::open_session(admin_url_).execute("CREATE SCHEMA " + name_);
      std::string scoped = pg->url + "?options=" + db::text::form_encode("-csearch_path=" + name_) +
                           "&application_name=" + name_;
      fill(scoped);
      if (dialect_ == "postgresql") {
        url_ = scoped;
      } else {
        std::string so = find_psqlodbc();
        if (so.empty()) {
          halvex::testing::report_missing("The PostgreSQL ODBC driver (odbc-postgresql)");
          return false;
        }
        std::ofstream(dir_ / "odbcinst.ini") << "[Halvex Test PostgreSQL]\nDriver=" << so << "\n";
        odbc_env_ = std::make_unique<ScopedEnv>("ODBCSYSINI", dir_.path().string());
        url_ = "postgresql+odbc://" + db::text::percent_encode(pg->user) + ":" + db::text::form_encode(pg->password) +
               "@" + pg->host + ":" + std::to_string(pg->port) + "/" + pg->db +
               "?driver=Halvex+Test+PostgreSQL&ConnSettings=" + db::text::form_encode("SET search_path TO " + name_);
      }
    } else if (dialect_ == "mysql") {
      auto my = halvex::testing::require_mysql();
      if (!my) return false;
      admin_url_ = my->url;
      db::open_session(admin_url_).execute("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
      url_ = "mysql://" + db::text::percent_encode(my->user) + ":" + db::text::form_encode(my->password) + "@" + my->host +
             ":" + std::to_string(my->port) + "/" + name_;
      fill(url_);
    }
    write_file(image_root() / "imgs" / "m20.png", png_b());
    write_file(dir_ / "outside.png", png_a());
    write_file(runtime_root() / "secret.png", png_a());
    write_file(dir_ / "notimage.html", db::Bytes{'<', 'h', 't', 'm', 'l', '>'});
    write_file(image_root() / "empty.png", {});
    std::filesystem::create_directories(image_root() / "folder.png");
    env_url_ = std::make_unique<ScopedEnv>("DB_URL", url_);
    env_root_ = std::make_unique<ScopedEnv>("HALVEX_PL_IMAGE_REPOSITORY_ROOT", image_root().string());
    env_runtime_ = std::make_unique<ScopedEnv>("HALVEX_APPDATA_DIR", runtime_root().string());
    env_ttl_ = std::make_unique<ScopedEnv>("HALVEX_METADATA_CACHE_TTL_SECONDS", std::nullopt);
    db::set_external_db_store(store_);
    use("lab_");
    return true;
  }

  std::string t(const std::string& kind) const {
    bool pg = dialect_ == "postgresql" || dialect_ == "odbc", my = dialect_ == "mysql";
    if (kind == "id") return "INTEGER";
    if (kind == "text") return my ? "VARCHAR(255)" : "VARCHAR(255)";
    if (kind == "long") return "TEXT";
    if (kind == "ts") return pg ? "TIMESTAMP(6)" : my ? "DATETIME(6)" : "DATETIME";
    if (kind == "num") return pg ? "DOUBLE PRECISION" : my ? "DOUBLE" : "REAL";
    if (kind == "blob") return pg ? "BYTEA" : my ? "LONGBLOB" : "BLOB";
    return kind;
  }

  void fill(const std::string& url) {
    auto s = db::open_session(url, "lab_");
    s.execute("CREATE TABLE Samples (sample_id " + t("id") + " PRIMARY KEY, name " + t("text") + ")");
    s.execute("CREATE TABLE Measurements (measurement_id " + t("id") + " PRIMARY KEY, sample_id " + t("id") +
              ", comment " + t("text") + ", created_at " + t("ts") + ")");
    s.execute("CREATE TABLE Templates (template_id " + t("id") + " PRIMARY KEY, measurement_id " + t("id") +
              ", template_name " + t("text") + ")");
    s.execute("CREATE TABLE Measurement_Points (point_id " + t("id") + " PRIMARY KEY, template_id " + t("id") +
              ", measurement_no " + t("id") + ", x_coord " + t("num") + ", y_coord " + t("num") + ", comment " +
              t("text") + ", measurement_settings " + t("text") + ", results_plqy " + t("num") + ", created_at " +
              t("ts") + ", subcell_area_real " + t("num") + ")");
    std::string spectra_cols = " (spectrum_id " + t("id") + " PRIMARY KEY, point_id " + t("id") + ", spectrum_index " +
                               t("id") + ", time " + t("ts");
    for (const char* c : {"orvy_percent", "qfls_orvy_ev", "qfls_het_ev", "qfls_confidence", "laser_intensity_suns",
                          "laser_intensity_mw_cm2", "bias_voltage_v", "smu_current_density_ma_cm2", "integration_time_ms",
                          "delay_time_s", "bandgap_ev", "jsc_ma_cm2", "eqe_laser_wavelength", "laser_spot_size_cm2",
                          "subcell_area_cm2"})
      spectra_cols += std::string(", ") + c + " " + t("num");
    spectra_cols += ", subcell_text " + t("text") + ", wavelength_nm " + t("long") + ", spectra " + t("long") + ")";
    s.execute("CREATE TABLE Spectra" + spectra_cols);
    s.execute("CREATE TABLE Spectra_Sweep" + spectra_cols);
    s.execute("CREATE TABLE Pl_Images (image_id " + t("id") + " PRIMARY KEY, measurement_id " + t("id") + ", image " +
              t("blob") + ", image_path " + t("text") + ", px_per_mm " + t("num") + ")");

    using V = db::Value;
    auto I = [](long long v) { return V(std::int64_t{v}); };
    auto S = [](const char* v) { return V(std::string(v)); };
    const std::vector<std::pair<long long, const char*>> samples = {
        {1, "Alpha"}, {2, "axb"}, {3, "a_b"}, {4, "NoTemplates"}, {5, "Beta"}, {6, "Beta"}, {7, "Gamma [1]"},
        {8, "back\\slash"}};
    for (auto& [id, name] : samples)
      s.execute("INSERT INTO Samples (sample_id, name) VALUES (:id, :name)", {{"id", I(id)}, {"name", S(name)}});
    struct M {
      long long id, sample;
      std::optional<std::string> comment;
      const char* at;
    };
    const std::vector<M> ms = {{10, 1, "xabcx", "2024-01-10 08:00:00.250000"}, {11, 1, std::nullopt, "2024-02-01 00:00:00"},
                               {20, 2, "first", "2024-01-15 12:00:00"},         {30, 3, "", "2024-03-01 09:30:00"},
                               {40, 4, "lonely", "2024-01-20 00:00:00"},        {50, 5, "b1", "2024-04-01 00:00:00"},
                               {60, 6, "b2", "2024-04-02 00:00:00"},            {70, 7, "g", "2024-05-01 00:00:00"},
                               {80, 8, "bs", "2024-05-02 00:00:00"}};
    for (const auto& m : ms)
      s.execute("INSERT INTO Measurements (measurement_id, sample_id, comment, created_at) VALUES (:id, :sid, :c, :at)",
                {{"id", I(m.id)}, {"sid", I(m.sample)}, {"c", m.comment ? V(*m.comment) : V()}, {"at", S(m.at)}});
    const std::vector<std::tuple<long long, long long, const char*>> ts = {
        {100, 10, "Grid A"}, {101, 10, "Line B"}, {110, 11, "Grid C"}, {200, 20, "Grid"}, {300, 30, "Spot"},
        {500, 50, "Grid"},   {600, 60, "Grid"},   {700, 70, "Grid"},   {800, 80, "Grid"}};
    for (auto& [id, mid, name] : ts)
      s.execute("INSERT INTO Templates (template_id, measurement_id, template_name) VALUES (:id, :mid, :n)",
                {{"id", I(id)}, {"mid", I(mid)}, {"n", S(name)}});
    s.execute("INSERT INTO Measurement_Points (point_id, template_id, measurement_no, x_coord, y_coord, comment, "
              "measurement_settings, results_plqy, created_at, subcell_area_real) VALUES (1000, 100, 1, :x, :y, NULL, "
              "'cfg', 12.5, '2024-01-10 08:00:01', 0.25)",
              {{"x", 1.25}, {"y", -2.5}});
    struct Sp {
      long long id, idx;
      const char *time, *wl, *sp;
    };
    for (const Sp& sp : {Sp{5001, 2, "2024-01-10 08:00:02", "[500.5, 501, \"x\"]", "1.5,2.5"},
                         Sp{5000, 1, "2024-01-10 08:00:03", "(500,501)", "[3,4]"},
                         Sp{5002, 1, "2024-01-10 08:00:01", "{1}", "2"}})
      s.execute("INSERT INTO Spectra (spectrum_id, point_id, spectrum_index, time, orvy_percent, subcell_text, "
                "wavelength_nm, spectra) VALUES (:id, 1000, :idx, :t, 1.5, 'top', :wl, :sp)",
                {{"id", I(sp.id)}, {"idx", I(sp.idx)}, {"t", S(sp.time)}, {"wl", S(sp.wl)}, {"sp", S(sp.sp)}});
    s.execute("INSERT INTO Spectra_Sweep (spectrum_id, point_id, spectrum_index, time) VALUES (6000, 1000, 1, "
              "'2024-01-10 08:00:05')");
    auto img = [&](long long id, long long mid, std::optional<db::Bytes> blob, std::optional<std::string> path) {
      s.execute("INSERT INTO Pl_Images (image_id, measurement_id, image, image_path, px_per_mm) VALUES (:id, :mid, :img, "
                ":p, 10.0)",
                {{"id", I(id)}, {"mid", I(mid)}, {"img", blob ? V(*blob) : V()}, {"p", path ? V(*path) : V()}});
    };
    img(900, 10, png_a(), std::nullopt);
    img(920, 20, std::nullopt, "imgs\\m20.png");
    img(930, 30, png_b(), "/nonexistent/x.png");
    img(950, 50, std::nullopt, "../outside.png");
    img(960, 60, std::nullopt, (runtime_root() / "secret.png").string());
    img(970, 70, std::nullopt, (dir_ / "notimage.html").string());
    img(980, 80, std::nullopt, "file:///C:/img/a.png");
    img(990, 40, std::nullopt, "folder.png");
    img(991, 11, std::nullopt, "empty.png");

    // The same image table without its optional columns, under other prefixes.
    auto bare = db::open_session(url, "bare_");
    bare.execute("CREATE TABLE Pl_Images (image_id " + t("id") + ", measurement_id " + t("id") + ", image " + t("blob") + ")");
    bare.execute("INSERT INTO Pl_Images (image_id, measurement_id, image) VALUES (1, 10, :img)", {{"img", png_a()}});
    auto nob = db::open_session(url, "nob_");
    nob.execute("CREATE TABLE Pl_Images (image_id " + t("id") + ", measurement_id " + t("id") + ", image_path " +
                t("text") + ")");
    nob.execute("INSERT INTO Pl_Images (image_id, measurement_id, image_path) VALUES (1, 20, 'imgs/m20.png')");
  }

  std::string dialect_;
  std::string name_;
  std::shared_ptr<MemoryStore> store_;
  TempDir dir_;
  std::string url_, admin_url_;
  std::unique_ptr<ScopedEnv> odbc_env_, env_url_, env_root_, env_runtime_, env_ttl_;
};

inline std::string dialect_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace labdb_test
