// Dialect lookups, URL forms and the SQL Server statement rewriting.
#include <gtest/gtest.h>

#include "support/test_servers.hpp"
#include "zorovuder/services/db_service/adapters.hpp"
#include "zorovuder/services/db_service/mssql_options.hpp"

using namespace zorovuder::services::db_service;
using halvex::testing::ScopedEnv;

TEST(Adapters, KindLookup) {
  struct Case {
    std::optional<std::string> kind;
    const DatabaseAdapter* expect;
  } cases[] = {
      {"PostgreSQL", &POSTGRES_ADAPTER},  {"  postgres  ", &POSTGRES_ADAPTER}, {"postgresql", &POSTGRES_ADAPTER},
      {"MariaDB", &MYSQL_ADAPTER},        {"", &MYSQL_ADAPTER},               {std::nullopt, &MYSQL_ADAPTER},
      {"mysql", &MYSQL_ADAPTER},          {"Microsoft_SQL_Server", &SQLSERVER_ADAPTER},
      {"sql_server", &SQLSERVER_ADAPTER}, {"SQLSERVER", &SQLSERVER_ADAPTER},  {"sqlite", &SQLITE_ADAPTER},
      {"sqlite3", &MYSQL_ADAPTER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(&adapter_for_db_type(c.kind), c.expect) << c.kind.value_or("<none>");
  }
  EXPECT_TRUE(is_mssql_type("mssql"));
  EXPECT_FALSE(is_mssql_type("postgres"));
  EXPECT_EQ(default_port_for_db_type("postgres"), 5432);
  EXPECT_EQ(default_port_for_db_type("sqlite"), 0);
  EXPECT_EQ(default_port_for_db_type("whatever"), 3306);
  EXPECT_EQ(default_port_for_db_type("mssql"), 1433);
  ASSERT_EQ(db_adapters().size(), 4u);
  EXPECT_EQ(db_adapters()[2], &SQLSERVER_ADAPTER);
}

TEST(Adapters, UrlAndDialectLookup) {
  EXPECT_EQ(&adapter_for_url("/srv/lab/data.db"), &SQLITE_ADAPTER);
  EXPECT_EQ(&adapter_for_url("data/lab.db"), &SQLITE_ADAPTER);
  EXPECT_EQ(&adapter_for_url("postgresql+psycopg2://u@h/db"), &POSTGRES_ADAPTER);
  EXPECT_EQ(&adapter_for_url("PostgreSQL+anything://u@h/db"), &POSTGRES_ADAPTER);
  EXPECT_EQ(&adapter_for_url("oracle://u@h/db"), &MYSQL_ADAPTER);
  EXPECT_EQ(&adapter_for_url("mssql+pyodbc://u@h/db"), &SQLSERVER_ADAPTER);
  EXPECT_EQ(&adapter_for_url("sqlite:///x.db"), &SQLITE_ADAPTER);
  EXPECT_EQ(&adapter_for_dialect_name(" Postgres "), &POSTGRES_ADAPTER);
}

TEST(Adapters, AuthModes) {
  for (const char* w : {"trusted", "Windows", " integrated ", "windows_auth", "TRUSTED_CONNECTION"})
    EXPECT_EQ(normalize_db_auth_mode(w), "windows") << w;
  for (const char* s : {"sql_password", "", "kerberos", "password"}) EXPECT_EQ(normalize_db_auth_mode(s), "sql_password");
  EXPECT_EQ(normalize_db_auth_mode(std::nullopt), "sql_password");
  EXPECT_TRUE(uses_windows_auth("windows"));
}

TEST(Adapters, MysqlPostgresSqliteUrls) {
  struct Case {
    const DatabaseAdapter* a;
    UrlParts p;
    std::string expect;
  };
  auto parts = [](std::string host, std::optional<int> port, std::string db, std::string user, std::string pw) {
    UrlParts p;
    p.host = std::move(host);
    p.port = port;
    p.database = std::move(db);
    p.user = std::move(user);
    p.password = std::move(pw);
    return p;
  };
  std::vector<Case> cases = {
      {&MYSQL_ADAPTER, parts("db.lab", 3307, "pl", "reader", "s3cret"), "mysql+mariadb://reader:s3cret@db.lab:3307/pl"},
      // User followed directly by "@" when the password is empty.
      {&MYSQL_ADAPTER, parts("db.lab", std::nullopt, "pl", "reader", ""), "mysql+mariadb://reader@db.lab:3306/pl"},
      {&MYSQL_ADAPTER, parts("", 0, "", "", "pw"), "mysql+mariadb://localhost:3306/"},
      // Passwords are form-encoded; ordinary user names stay as they are.
      {&MYSQL_ADAPTER, parts("h", 1, "d", "Lab.User-1", "a b/c@d"), "mysql+mariadb://Lab.User-1:a+b%2Fc%40d@h:1/d"},
      // Characters that would end the user part are escaped.
      {&MYSQL_ADAPTER, parts("h", 1, "d", "me@corp", ""), "mysql+mariadb://me%40corp@h:1/d"},
      {&POSTGRES_ADAPTER, parts("pg", std::nullopt, "lab", "u", "p"), "postgresql+libpq://u:p@pg:5432/lab"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a->build_url(c.p), c.expect);
  UrlParts s;
  EXPECT_EQ(SQLITE_ADAPTER.build_url(s), "sqlite:///./data/halvex.db");
  s.sqlite_path = "/srv/lab.db";
  EXPECT_EQ(SQLITE_ADAPTER.build_url(s), "sqlite:////srv/lab.db");
  s.sqlite_path = "sqlite:///already.db";
  EXPECT_EQ(SQLITE_ADAPTER.build_url(s), "sqlite:///already.db");
  s.sqlite_path = "";
  EXPECT_EQ(SQLITE_ADAPTER.build_url(s), "sqlite:///./data/halvex.db");
}

TEST(Adapters, SqlServerUrls) {
  halvex::testing::TempDir dir;
  set_db_connection_overrides_path_provider([&] { return dir / "db_connection_overrides.json"; });
  ScopedEnv drv(MSSQL_ODBC_DRIVER_ENV, "ODBC Driver 18 for SQL Server");
  ScopedEnv enc(MSSQL_ENCRYPT_ENV, std::nullopt);
  ScopedEnv trust(MSSQL_TRUST_SERVER_CERTIFICATE_ENV, std::nullopt);
  const std::string q = "?driver=ODBC+Driver+18+for+SQL+Server&Encrypt=yes&TrustServerCertificate=no";
  UrlParts p;
  p.host = "LAB-PC\\SQLEXPRESS";
  p.port = 1433;  // a named instance never carries a port
  p.database = "PL Data";
  p.user = "DOMAIN\\user";
  p.password = "p w";
  // The installed drivers decide too; with none of the preferred ones installed the variable is kept.
  std::string url = SQLSERVER_ADAPTER.build_url(p);
  if (url.find("driver=ODBC+Driver+18") != std::string::npos) {
    EXPECT_EQ(url, "mssql+odbc://DOMAIN%5Cuser:p+w@LAB-PC\\SQLEXPRESS/PL%20Data" + q);
  }
  p.host = " sql01 ";
  p.port = std::nullopt;
  p.user = "sa";
  p.password = "";
  url = SQLSERVER_ADAPTER.build_url(p);
  EXPECT_EQ(url.substr(0, url.find('?')), "mssql+odbc://sa@sql01:1433/PL%20Data");
  p.auth_mode = "windows";
  p.port = 14330;
  url = SQLSERVER_ADAPTER.build_url(p);
  EXPECT_EQ(url.substr(0, url.find('?')), "mssql+odbc://sql01:14330/PL%20Data");
  EXPECT_NE(url.find("&Trusted_Connection=yes"), std::string::npos);
  EXPECT_EQ(SQLSERVER_ADAPTER.connect_args(), (ConnectArgs{{"timeout", 15}}));
  set_db_connection_overrides_path_provider(nullptr);
}

TEST(Adapters, DiscoveryQueries) {
  EXPECT_EQ(MYSQL_ADAPTER.database_names_query().sql, "SHOW DATABASES");
  EXPECT_TRUE(MYSQL_ADAPTER.database_names_query().skip.count("performance_schema"));
  EXPECT_EQ(POSTGRES_ADAPTER.discovery_database(), "postgres");
  EXPECT_TRUE(POSTGRES_ADAPTER.database_names_query().skip.empty());
  EXPECT_EQ(SQLSERVER_ADAPTER.discovery_database(), "master");
  EXPECT_TRUE(SQLSERVER_ADAPTER.database_names_query().skip.count("tempdb"));
  EXPECT_EQ(SQLITE_ADAPTER.database_names_query().sql, "");
  EXPECT_EQ(MYSQL_ADAPTER.connect_args(),
            (ConnectArgs{{"connect_timeout", 5}, {"read_timeout", 15}, {"write_timeout", 15}}));
  EXPECT_EQ(POSTGRES_ADAPTER.connect_args(), (ConnectArgs{{"connect_timeout", 5}}));
}

TEST(SqlServerRewrite, Table) {
  using V = std::vector<Value>;
  struct Case {
    std::string sql;
    V values;
    std::string expect_sql;
    V expect_values;
  };
  const std::vector<Case> cases = {
      {"SELECT name FROM Samples ORDER BY name LIMIT ? OFFSET ?", {std::int64_t{20}, std::int64_t{40}},
       "SELECT name FROM Samples ORDER BY name OFFSET 40 ROWS FETCH NEXT 20 ROWS ONLY", {}},
      {"SELECT * FROM Templates LIMIT ?", {std::int64_t{200}}, "SELECT TOP (200) * FROM Templates", {}},
      {"SELECT DISTINCT a FROM t LIMIT 5;", {}, "SELECT DISTINCT TOP (5) a FROM t", {}},
      {"SELECT x FROM t WHERE DATE(t.created_at) >= ?", {std::string("2024-01-01")},
       "SELECT x FROM t WHERE CAST(t.created_at AS date) >= ?", {std::string("2024-01-01")}},
      {"SELECT a FROM t ORDER BY a LIMIT 10 OFFSET 0", {}, "SELECT a FROM t ORDER BY a OFFSET 0 ROWS FETCH NEXT 10 ROWS ONLY", {}},
      {"SELECT COUNT(*) FROM t LIMIT 0", {}, "SELECT TOP (0) COUNT(*) FROM t", {}},
      {"SELECT a FROM t LIMIT ? OFFSET ?", {std::string("x"), std::string("y"), std::string("10"), 2.5},
       "SELECT a FROM t ORDER BY (SELECT 1) OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
       {std::string("x"), std::string("y"), 2.5, std::string("10")}},
      // Earlier values stay bound and in place.
      {"SELECT a FROM t WHERE b = ? ORDER BY a LIMIT ? OFFSET ?", {std::string("k"), std::int64_t{5}, std::int64_t{10}},
       "SELECT a FROM t WHERE b = ? ORDER BY a OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY", {std::string("k")}},
      // A negative number is not inlined.
      {"SELECT a FROM t ORDER BY a LIMIT ? OFFSET ?", {std::int64_t{5}, std::int64_t{-1}},
       "SELECT a FROM t ORDER BY a OFFSET ? ROWS FETCH NEXT ? ROWS ONLY", {std::int64_t{-1}, std::int64_t{5}}},
      // A limit that is not at the end (inside a sub-query) is left alone.
      {"SELECT * FROM (SELECT a FROM t LIMIT 5) x WHERE a > 1", {}, "SELECT * FROM (SELECT a FROM t LIMIT 5) x WHERE a > 1", {}},
      // A limit placeholder whose value is not an integer keeps its placeholder with offset 0.
      {"SELECT a FROM t LIMIT ?", {std::string("5")}, "SELECT a FROM t ORDER BY (SELECT 1) OFFSET 0 ROWS FETCH NEXT ? ROWS ONLY",
       {std::string("5")}},
      {"select distinct a from t limit 3", {}, "select distinct TOP (3) a from t", {}},
      {"SELECT DATE ( created_at ), date(m.x), DATE(f(x)) FROM t", {},
       "SELECT CAST(created_at AS date), CAST(m.x AS date), DATE(f(x)) FROM t", {}},
      // Only an ORDER BY outside parentheses orders the outer rows: a window function's does not.
      {"SELECT a, ROW_NUMBER() OVER (ORDER BY a) AS r FROM t LIMIT 10 OFFSET 20", {},
       "SELECT a, ROW_NUMBER() OVER (ORDER BY a) AS r FROM t ORDER BY (SELECT 1) OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY", {}},
      {"UPDATE t SET a = 1", {}, "UPDATE t SET a = 1", {}},
  };
  for (const auto& c : cases) {
    auto r = SQLSERVER_ADAPTER.rewrite_statement(c.sql, c.values);
    EXPECT_EQ(r.sql, c.expect_sql) << c.sql;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0], c.expect_values) << c.sql;
  }
  // The other dialects pass statements through.
  auto same = MYSQL_ADAPTER.rewrite_statement("SELECT a FROM t LIMIT ? OFFSET ?", {std::int64_t{1}, std::int64_t{2}});
  EXPECT_EQ(same.sql, "SELECT a FROM t LIMIT ? OFFSET ?");
  EXPECT_EQ(same.rows[0].size(), 2u);
}

TEST(SqlServerRewrite, MultiRowKeepsPlaceholdersAndSwapsEveryRow) {
  std::vector<std::vector<Value>> rows = {{std::int64_t{1}, std::int64_t{2}}, {std::int64_t{3}, std::int64_t{4}}};
  auto r = SQLSERVER_ADAPTER.rewrite_statement_rows("SELECT a FROM t ORDER BY a LIMIT ? OFFSET ?", rows, true);
  EXPECT_EQ(r.sql, "SELECT a FROM t ORDER BY a OFFSET ? ROWS FETCH NEXT ? ROWS ONLY");
  EXPECT_EQ(r.rows[0], (std::vector<Value>{std::int64_t{2}, std::int64_t{1}}));
  EXPECT_EQ(r.rows[1], (std::vector<Value>{std::int64_t{4}, std::int64_t{3}}));
}
