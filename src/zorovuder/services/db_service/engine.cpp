/*
 * Turns neutral SQL into dialect SQL and runs it over pooled connections. An Engine ties one URL
 * and table prefix to an adapter and a Pool; connect() borrows a connection and wraps it in a
 * Session, whose destructor hands it back. Each statement passes through prepare_statement, then
 * the observer, then the driver. One engine is shared process-wide behind g_engine_mu, and
 * get_engine replaces it when the resolved URL or the prefix changes. The fetch helpers at the end
 * return empty results when no database is configured, while other failures reach the caller.
 */
#include "zorovuder/services/db_service/engine.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/log.hpp"
#include "zorovuder/services/db_service/runtime_link.hpp"
#include "zorovuder/services/db_service/sql_scan.hpp"
#include "zorovuder/services/db_service/text_util.hpp"
#include "zorovuder/services/db_service/url.hpp"

namespace zorovuder::services::db_service {

namespace {
auto log() { return module_logger("zorovuder.services.db_service.engine"); }

std::mutex g_observer_mu;
StatementObserver g_observer;
// Lets observe() skip the mutex on each statement while no observer is set.
std::atomic<bool> g_has_observer{false};

std::mutex g_options_mu;
PoolOptions g_options;

// The observer is copied under the lock and called outside it, so it can replace itself through
// set_statement_observer without a deadlock.
void observe(const std::string& sql, const std::vector<Value>& values) {
  if (!g_has_observer.load(std::memory_order_relaxed)) return;
  StatementObserver obs;
  {
    std::lock_guard<std::mutex> lk(g_observer_mu);
    obs = g_observer;
  }
  if (obs) obs(sql, values);
}
}  // namespace

// ---------------------------------------------------------------------------------------------- pool

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(ParsedUrl url, ConnectArgs args, PoolOptions options)
      : url_(std::move(url)), args_(std::move(args)), options_(options) {}

  // Hands out an idle connection, opens a new one while there is room, or waits for either until
  // the deadline. total_ counts idle and lent connections together and may reach size + overflow,
  // 10 + 20 = 30 by default.
  std::unique_ptr<Connection> acquire() {
    auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    std::unique_lock<std::mutex> lk(mu_);
    while (true) {
      if (closed_) throw DbError(DbError::Kind::Operational, "The lab-database connection pool was closed");
      if (!idle_.empty()) {
        auto c = std::move(idle_.front());
        idle_.pop_front();
        // The ping may have to wait for a server, so it runs without the lock. The connection
        // still counts in total_ meanwhile, which keeps its slot taken.
        lk.unlock();
        if (c->ping()) return c;
        // A stale connection (server restarted, network dropped): drop it and try again.
        c.reset();
        lk.lock();
        --total_;
        continue;
      }
      if (total_ < options_.size + options_.overflow) {
        // The slot is claimed before the lock is dropped; otherwise several threads could open
        // connections at once and exceed the limit.
        ++total_;
        lk.unlock();
        try {
          return open_connection(url_, args_);
        } catch (...) {
          // A failed open gives its slot back and wakes a waiter, which could otherwise sleep
          // until its deadline although there is room.
          lk.lock();
          --total_;
          cv_.notify_one();
          throw;
        }
      }
      // A timeout counts only if the pool is still full: a connection or slot that turned up at
      // the last moment is used by the next pass. The message prints 10000 ms as "10.0 s".
      if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty() &&
          total_ >= options_.size + options_.overflow)
        throw DbError(DbError::Kind::Operational,
                      "Connection pool limit of size " + std::to_string(options_.size) + " overflow " +
                          std::to_string(options_.overflow) + " reached, connection timed out, timeout " +
                          std::to_string(options_.timeout.count() / 1000.0).substr(0, 4) + " s");
    }
  }

  // Keeps at most options_.size idle connections; with size 10, one that comes back while ten are
  // idle is closed. Dropped ones are destroyed after the lock is released, because drop is
  // declared outside the locked block. A waiter is notified in both cases, since a closed
  // connection frees a slot.
  void release(std::unique_ptr<Connection> c, bool broken) {
    std::unique_ptr<Connection> drop;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (broken || closed_ || idle_.size() >= options_.size) {
        drop = std::move(c);
        --total_;
      } else {
        idle_.push_back(std::move(c));
      }
    }
    cv_.notify_one();
  }

  // Closes the idle connections only. Lent ones stay usable and are closed by release(), which
  // sees closed_. Waiting threads are woken so that acquire() can throw, and a second call finds
  // nothing left to close.
  void close() {
    std::deque<std::unique_ptr<Connection>> drop;
    {
      std::lock_guard<std::mutex> lk(mu_);
      closed_ = true;
      total_ -= idle_.size();
      drop.swap(idle_);
    }
    cv_.notify_all();
  }

  size_t total() const {
    std::lock_guard<std::mutex> lk(mu_);
    return total_;
  }

 private:
  ParsedUrl url_;
  ConnectArgs args_;
  PoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Connection>> idle_;
  size_t total_ = 0;
  bool closed_ = false;
};

// ------------------------------------------------------------------------------------------- session

PreparedStatement prepare_statement(const std::string& sql, const Params& params, const DatabaseAdapter& adapter,
                                    const std::string& prefix) {
  // Values follow the order of pos.names, so a name listed twice gets its value twice. A parameter
  // the statement does not use is ignored.
  PositionalStatement pos = named_to_positional(sql);
  std::vector<Value> values;
  values.reserve(pos.names.size());
  if (!pos.names.empty()) {
    std::unordered_map<std::string_view, const Value*> by_name;
    by_name.reserve(params.size());
    // The map points into params instead of copying. When a name was given twice, the later value
    // wins.
    for (const auto& [k, v] : params) by_name[k] = &v;
    for (const auto& n : pos.names) {
      auto it = by_name.find(n);
      if (it == by_name.end())
        throw DbError(DbError::Kind::Programming, "A value is required for bind parameter '" + n + "'");
      values.push_back(*it->second);
    }
  }
  // The prefix goes in before the dialect rewrite, so the adapter sees the final table names.
  std::string text = prefix.empty() ? std::move(pos.sql) : apply_table_prefix(pos.sql, prefix);
  if (!adapter.rewrites_sql) return {std::move(text), std::move(values)};
  RewrittenStatement r = adapter.rewrite_statement(text, std::move(values));
  // One set of values went into the rewrite, so the first row is the one to bind.
  return {std::move(r.sql), std::move(r.rows.front())};
}

Session::Session(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, const DatabaseAdapter& adapter,
                 std::string prefix)
    : pool_(std::move(pool)), conn_(std::move(conn)), adapter_(&adapter), prefix_(std::move(prefix)) {}

// The source is left with a null conn_, which makes its destructor return at once; the connection
// is handed back only once.
Session::Session(Session&& o) noexcept
    : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), adapter_(o.adapter_), prefix_(std::move(o.prefix_)),
      broken_(o.broken_) {}

// An open transaction is rolled back first, so uncommitted work cannot reach the next borrower. If
// that fails, the pool is told to drop the connection. Without a pool, as in open_session, the
// unique_ptr closes it.
Session::~Session() {
  if (!conn_) return;
  if (conn_->in_transaction()) {
    try {
      conn_->rollback();
    } catch (...) {
      broken_ = true;
    }
  }
  if (pool_) pool_->release(std::move(conn_), broken_);
}

ResultSet Session::run(const std::string& sql, const Params& params, size_t max_rows) {
  PreparedStatement p = prepare_statement(sql, params, *adapter_, prefix_);
  // Called before execution, so the observer also sees statements that then fail.
  observe(p.sql, p.values);
  try {
    return conn_->execute(p.sql, p.values, max_rows);
  } catch (const DbError& e) {
    // After an operational error the connection may be unusable, so release() will close it
    // instead of keeping it idle. The session itself can still be used until it is destroyed.
    if (e.operational()) broken_ = true;
    throw;
  }
}

std::optional<Row> Session::query_one(const std::string& sql, const Params& params) {
  ResultSet rs = run(sql, params, 1);
  if (rs.rows.empty()) return std::nullopt;
  return std::move(rs.rows.front());
}

void Session::begin() { conn_->begin(); }
void Session::commit() { conn_->commit(); }
void Session::rollback() { conn_->rollback(); }

// -------------------------------------------------------------------------------------------- engine

Engine::Engine(std::string url, std::string prefix, PoolOptions options)
    : url_(std::move(url)), prefix_(std::move(prefix)), adapter_(&adapter_for_url(url_)) {
  // A malformed URL is reported as a DbError, so callers need not handle the parser's exception
  // type. No connection is opened here; the first one is made by acquire().
  ParsedUrl parsed;
  try {
    parsed = parse_url(url_);
  } catch (const std::invalid_argument& e) {
    throw DbError(DbError::Kind::Operational, std::string("The lab-database address is not valid: ") + e.what());
  }
  suppress_sqlserver_17_version_warning();
  pool_ = std::make_shared<Pool>(std::move(parsed), adapter_->connect_args(), options);
}

Engine::~Engine() { dispose(); }

std::string Engine::masked_url() const { return mask_url_password(url_); }

Session Engine::connect() { return Session(pool_, pool_->acquire(), *adapter_, prefix_); }

// Sessions already handed out hold their own reference to the pool and keep working; new calls to
// connect() throw.
void Engine::dispose() {
  if (pool_) pool_->close();
}

size_t Engine::open_connections() const { return pool_ ? pool_->total() : 0; }

// ------------------------------------------------------------------------------------ process engine

namespace {
std::mutex g_engine_mu;
std::shared_ptr<Engine> g_engine;
std::atomic<bool> g_warned{false};

}  // namespace

namespace {
// One read of the settings serves both the URL and the prefix.
std::string resolve_url_from(const std::optional<ExternalDbSettings>& settings) {
  // An empty DB_URL counts as unset. A set one wins over the stored settings.
  if (const char* env = std::getenv("DB_URL"); env && *env) return env;
  try {
    if (!settings) throw NotConfiguredError();
    const ExternalDbSettings& s = *settings;
    // SQLite needs no host or login, so it skips the completeness check below.
    if (s.db_type == "sqlite") return build_external_db_url(s, false);
    // Windows authentication on SQL Server stands in for a user name.
    bool credentials = !s.user.empty() || (is_mssql_type(s.db_type) && uses_windows_auth(s.auth_mode));
    if (!s.host.empty() && !s.db_name.empty() && credentials) return build_external_db_url(s, true);
    auto legacy = external_db_store()->get_setting(LEGACY_DB_URL_KEY);
    if (legacy && !text::trim(*legacy).empty()) return *legacy;
  } catch (...) {
  }
  throw NotConfiguredError();
}

// Settings that cannot be read count as absent, so DB_URL can still supply the address.
std::optional<ExternalDbSettings> read_settings() {
  try {
    return get_external_db_settings();
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

std::string resolve_database_url() {
  if (const char* env = std::getenv("DB_URL"); env && *env) return env;
  return resolve_url_from(read_settings());
}

std::shared_ptr<Engine> get_engine() {
  auto settings = read_settings();
  std::string url = resolve_url_from(settings);
  if (url.find("://") == std::string::npos) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(std::filesystem::path(url), ec);
    url = "sqlite:///" + (ec ? url : abs.string());
  }
  std::string prefix = settings ? settings->table_prefix : std::string();
  // Comparison and replacement happen under one lock, so concurrent callers with the same settings
  // get the same engine.
  std::lock_guard<std::mutex> lk(g_engine_mu);
  if (!g_engine || g_engine->url() != url || g_engine->prefix() != prefix) {
    if (g_engine) {
      try {
        // Anyone still holding the old engine can finish open sessions but gets no new ones from
        // it.
        g_engine->dispose();
      } catch (...) {
      }
    }
    PoolOptions options;
    {
      std::lock_guard<std::mutex> olk(g_options_mu);
      options = g_options;
    }
    g_engine.reset();
    g_engine = std::make_shared<Engine>(url, prefix, options);
    log()->info("Lab database engine ready for {}{}", g_engine->masked_url(),
                prefix.empty() ? std::string() : " with table prefix " + prefix);
  }
  return g_engine;
}

// The next get_engine() call builds a new engine, even for an unchanged URL.
void reset_engine() {
  std::lock_guard<std::mutex> lk(g_engine_mu);
  if (g_engine) {
    try {
      g_engine->dispose();
    } catch (...) {
    }
  }
  g_engine.reset();
}

Session connect() { return get_engine()->connect(); }

Session open_session(const std::string& url, const std::string& prefix) {
  const DatabaseAdapter& adapter = adapter_for_url(url);
  ParsedUrl parsed;
  try {
    parsed = parse_url(url);
  } catch (const std::invalid_argument& e) {
    throw DbError(DbError::Kind::Operational, std::string("The lab-database address is not valid: ") + e.what());
  }
  // The null pool means that the session owns the connection alone and closes it when destroyed.
  return Session(nullptr, open_connection(parsed, adapter.connect_args()), adapter, prefix);
}

namespace {
void warn_not_configured() {
  // exchange returns the old value, so only the first caller logs, even with several threads.
  if (!g_warned.exchange(true)) log()->warn(NOT_CONFIGURED_WARNING);
}
}  // namespace

std::optional<Session> connect_if_configured() {
  std::shared_ptr<Engine> engine;
  try {
    // Only missing configuration becomes nullopt. A bad address, a full pool or a refused
    // connection still throws.
    engine = get_engine();
  } catch (const NotConfiguredError&) {
    warn_not_configured();
    return std::nullopt;
  }
  return engine->connect();
}

// Adapters are told apart by the address of their global objects. On SQL Server "a[1" becomes
// "%a[[]1%"; "%" and "_" in the value keep working as wildcards.
std::string like_contains(std::string_view value, const DatabaseAdapter& adapter) {
  std::string out = "%";
  for (char c : value) {
    if (c == '\\' && (&adapter == &MYSQL_ADAPTER || &adapter == &POSTGRES_ADAPTER)) out += "\\\\";
    else if (c == '[' && &adapter == &SQLSERVER_ADAPTER) out += "[[]";
    else out += c;
  }
  return out + "%";
}

Rows fetch_all(const std::string& sql, const Params& params) {
  auto session = connect_if_configured();
  return session ? session->query(sql, params) : Rows{};
}

std::optional<Row> fetch_one(const std::string& sql, const Params& params) {
  auto session = connect_if_configured();
  return session ? session->query_one(sql, params) : std::nullopt;
}

Rows fetch_page(const std::string& sql_base, const Params& params, long long limit, long long offset) {
  // The paging values are appended last, so they win over caller parameters with the same names.
  // The base text must still accept a trailing LIMIT clause.
  Params p = params;
  p.emplace_back("_limit", static_cast<std::int64_t>(limit));
  p.emplace_back("_offset", static_cast<std::int64_t>(offset));
  return fetch_all(sql_base + " LIMIT :_limit OFFSET :_offset", p);
}

// Each statement gets its own transaction, and any standard exception is only logged at debug
// level, a missing configuration included. If the statement fails, the Session destructor rolls
// back.
void execute_ddl(const std::string& sql) {
  try {
    Session s = connect();
    s.begin();
    s.execute(sql);
    s.commit();
  } catch (const std::exception& e) {
    log()->debug("DDL statement ignored ({}): {}", sql, e.what());
  }
}

// These have no IF NOT EXISTS: on a repeated run the "already exists" error is swallowed by
// execute_ddl, and the remaining statements still run.
const std::vector<std::string> INITIAL_INDEX_STATEMENTS = {
    "CREATE INDEX idx_samples_name ON Samples (name)",
    "CREATE INDEX idx_measurements_created_at ON Measurements (created_at)",
    "CREATE INDEX idx_measurements_sample_id ON Measurements (sample_id)",
    "CREATE INDEX idx_measurements_sample_created ON Measurements (sample_id, created_at)",
    "CREATE INDEX idx_templates_measurement_id ON Templates (measurement_id)",
    "CREATE INDEX idx_templates_measurement_name ON Templates (measurement_id, template_name)",
    "CREATE INDEX idx_measurement_points_template_measno ON Measurement_Points (template_id, measurement_no)",
    "CREATE INDEX idx_spectra_point_id ON Spectra (point_id)",
    "CREATE INDEX idx_spectra_sweep_point_id ON Spectra_Sweep (point_id)",
};

void create_initial_indexes() {
  for (const auto& sql : INITIAL_INDEX_STATEMENTS) execute_ddl(sql);
}

// An empty function turns observing off, because the flag follows whether the stored observer can
// be called.
void set_statement_observer(StatementObserver observer) {
  std::lock_guard<std::mutex> lk(g_observer_mu);
  g_observer = std::move(observer);
  g_has_observer.store(static_cast<bool>(g_observer));
}

// An existing engine keeps the options it was built with; get_engine() copies these when it makes
// a new one.
void set_pool_options(PoolOptions options) {
  std::lock_guard<std::mutex> lk(g_options_mu);
  g_options = options;
}

}  // namespace zorovuder::services::db_service
