#pragma once
// The one lab-database engine of the process: URL resolution, the connection pool, and the statement
// hook that applies the table prefix and the dialect rewrite to text that still holds its placeholders.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorovuder/services/db_service/adapters.hpp"
#include "zorovuder/services/db_service/drivers/driver.hpp"
#include "zorovuder/services/db_service/errors.hpp"
#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::services::db_service {

inline constexpr const char* NOT_CONFIGURED_WARNING =
    "External DB is not configured; returning empty results until configured in Data Manager.";

struct PoolOptions {
  size_t size = 10;
  size_t overflow = 20;
  std::chrono::milliseconds timeout{10000};
};

class Pool;

// A connection plus the statement pipeline: named parameters → "?", table prefix, dialect rewrite, bind.
class Session {
 public:
  Session(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, const DatabaseAdapter& adapter,
          std::string prefix);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;

  // Statements are written in the neutral style (":name" parameters, trailing LIMIT/OFFSET, DATE(col)).
  ResultSet run(const std::string& sql, const Params& params = {}, size_t max_rows = 0);
  Rows query(const std::string& sql, const Params& params = {}) { return run(sql, params).rows; }
  std::optional<Row> query_one(const std::string& sql, const Params& params = {});
  long long execute(const std::string& sql, const Params& params = {}) { return run(sql, params).affected; }
  void begin();
  void commit();
  void rollback();
  const DatabaseAdapter& adapter() const { return *adapter_; }
  const std::string& prefix() const { return prefix_; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  const DatabaseAdapter* adapter_;
  std::string prefix_;
  bool broken_ = false;
};

// The statement text and positional values that a neutral statement becomes for one dialect and prefix.
struct PreparedStatement {
  std::string sql;
  std::vector<Value> values;
};
PreparedStatement prepare_statement(const std::string& sql, const Params& params, const DatabaseAdapter& adapter,
                                    const std::string& prefix);

class Engine {
 public:
  Engine(std::string url, std::string prefix, PoolOptions options = {});
  ~Engine();
  const std::string& url() const { return url_; }
  std::string masked_url() const;
  const std::string& prefix() const { return prefix_; }
  const DatabaseAdapter& adapter() const { return *adapter_; }
  Session connect();
  void dispose();
  // Connections open (idle + in use); for tests and diagnostics.
  size_t open_connections() const;

 private:
  std::string url_;
  std::string prefix_;
  const DatabaseAdapter* adapter_;
  std::shared_ptr<Pool> pool_;
};

// DB_URL, else the connection settings (with the vault's password), else the legacy stored URL;
// throws NotConfiguredError.
std::string resolve_database_url();
// The engine for the current URL and prefix, made or replaced when either changed.
std::shared_ptr<Engine> get_engine();
void reset_engine();
Session connect();
// A pooled connection, or nullopt (after the once-per-process warning) when nothing is configured.
std::optional<Session> connect_if_configured();
// The pattern of a "contains" search: "%" + value + "%", with the characters that the dialect's LIKE
// treats as special beyond "%" and "_" escaped (backslash on MySQL/PostgreSQL, "[" on SQL Server).
std::string like_contains(std::string_view value, const DatabaseAdapter& adapter);
// A connection of its own (not pooled) for an explicit URL, e.g. a connection test or discovery.
Session open_session(const std::string& url, const std::string& prefix = "");

Rows fetch_all(const std::string& sql, const Params& params = {});
std::optional<Row> fetch_one(const std::string& sql, const Params& params = {});
Rows fetch_page(const std::string& sql_base, const Params& params, long long limit, long long offset);
void execute_ddl(const std::string& sql);
void create_initial_indexes();
extern const std::vector<std::string> INITIAL_INDEX_STATEMENTS;

// Sees every statement as sent (after the hook) with its positional values; tests use it.
using StatementObserver = std::function<void(const std::string& sql, const std::vector<Value>& values)>;
void set_statement_observer(StatementObserver observer);

// Pool settings for engines made from now on (tests shorten the wait).
void set_pool_options(PoolOptions options);

}  // namespace zorovuder::services::db_service
