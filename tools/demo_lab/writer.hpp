#pragma once
// Writes generated rows into a lab database through SOCI: batched multi-row INSERTs with bound
// values, inside one transaction where the database allows it.
#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/demo_lab/schema.hpp"
#include "tools/demo_lab/value.hpp"

namespace soci {
class session;
}

namespace tools::demo_lab {

struct Target {
  Dialect dialect = Dialect::sqlite;
  std::string connect;                // SOCI connection string (may hold the password)
  std::string display;                // for messages: the password masked
  std::filesystem::path sqlite_path;  // SQLite only
  std::string password;               // kept only to scrub it from driver messages
};

// sqlite:///path, postgresql://user:pw@host:port/db (also postgres://, postgresql+driver://),
// mysql://… or mariadb://… (also mysql+driver://). Throws std::invalid_argument with a message
// that never contains the password.
Target target_from_url(const std::string& url);
Target target_for_sqlite_file(const std::filesystem::path& path);
std::string mask_url_password(const std::string& url);
// A SOCI session on the target (SQLite: the file itself). Errors never carry the password.
std::unique_ptr<soci::session> connect(const Target& target);

struct WriterOptions {
  std::string table_prefix;
  OmittedColumns omitted;
  bool replace = false;         // drop the demo tables (or the SQLite file) when they exist
  bool create_indexes = true;
};

class LabDbWriter : public RowSink {
 public:
  LabDbWriter(Target target, WriterOptions options);
  ~LabDbWriter() override;
  LabDbWriter(const LabDbWriter&) = delete;
  LabDbWriter& operator=(const LabDbWriter&) = delete;

  // Connects, checks that the target is free (or replaces it) and creates the tables.
  void open();
  void add_row(TableId table, Row&& row) override;
  // Flushes, creates the indexes and makes the result visible. Without commit() nothing of the
  // run stays behind (SQLite: the temporary file is removed; PostgreSQL: rolled back; MariaDB:
  // the created tables are dropped again).
  void commit();

  std::int64_t statements() const { return statements_; }

 private:
  struct Batch;
  void flush(Batch& b, bool final);
  void abandon() noexcept;
  std::string insert_sql(const Batch& b, std::size_t rows) const;

  Target target_;
  WriterOptions opt_;
  std::unique_ptr<soci::session> sql_;
  std::array<std::unique_ptr<Batch>, kTableCount> batches_;
  std::filesystem::path temp_path_;
  bool in_transaction_ = false;
  bool tables_created_ = false;
  bool committed_ = false;
  std::int64_t statements_ = 0;
};

}  // namespace tools::demo_lab
