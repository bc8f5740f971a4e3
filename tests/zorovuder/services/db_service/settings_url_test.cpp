// Connection settings record, password target, URL building and parsing, and password masking.
#include <gtest/gtest.h>

#include "memory_store.hpp"
#include "support/test_servers.hpp"
#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/mssql_options.hpp"
#include "zorovuder/services/db_service/url.hpp"

using namespace zorovuder::services::db_service;
using halvex::testing::ScopedEnv;

TEST(ConnectionSettings, DefaultsOfAFreshInstallation) {
  StoreScope store;
  ExternalDbSettings s = get_external_db_settings();
  EXPECT_EQ(s.db_type, "mysql");
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.port, 3306);
  EXPECT_EQ(s.db_name, "");
  EXPECT_EQ(s.user, "");
  EXPECT_EQ(s.auth_mode, "sql_password");
  EXPECT_EQ(s.table_prefix, "");
  EXPECT_EQ(s.sqlite_path, "./data/halvex.db");
  EXPECT_FALSE(s.allow_lan);
  EXPECT_EQ(s.bind_host, "127.0.0.1");
  EXPECT_EQ(s.http_port, 8050);
}

TEST(ConnectionSettings, TolerantParsing) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::function<void(const ExternalDbSettings&)> check;
  };
  const std::vector<Case> cases = {
      {{{DB_TYPE_KEY, " PostgreS "}, {DB_PORT_KEY, ""}}, [](auto& s) {
         EXPECT_EQ(s.db_type, "postgres");
         EXPECT_EQ(s.port, 5432);
       }},
      {{{DB_TYPE_KEY, "sqlite"}}, [](auto& s) { EXPECT_EQ(s.port, 0); }},
      {{{DB_TYPE_KEY, "mysql"}, {AUTH_MODE_KEY, "windows"}}, [](auto& s) { EXPECT_EQ(s.auth_mode, "sql_password"); }},
      {{{DB_TYPE_KEY, "sqlserver"}, {AUTH_MODE_KEY, " Trusted "}}, [](auto& s) { EXPECT_EQ(s.auth_mode, "windows"); }},
      {{{DB_PORT_KEY, "33o6"}, {HTTP_PORT_KEY, "80.5"}}, [](auto& s) {
         EXPECT_EQ(s.port, 3306);
         EXPECT_EQ(s.http_port, 8050);
       }},
      {{{DB_PORT_KEY, " 3310 "}, {HTTP_PORT_KEY, "9000"}, {ALLOW_LAN_KEY, " YES "}, {BIND_HOST_KEY, " 0.0.0.0 "}},
       [](auto& s) {
         EXPECT_EQ(s.port, 3310);
         EXPECT_EQ(s.http_port, 9000);
         EXPECT_TRUE(s.allow_lan);
         EXPECT_EQ(s.bind_host, "0.0.0.0");
       }},
      {{{ALLOW_LAN_KEY, "enabled"}}, [](auto& s) { EXPECT_FALSE(s.allow_lan); }},
      {{{TABLE_PREFIX_KEY, " lab_ "}}, [](auto& s) { EXPECT_EQ(s.table_prefix, "lab_"); }},
      {{{TABLE_PREFIX_KEY, "1lab"}}, [](auto& s) { EXPECT_EQ(s.table_prefix, ""); }},
      {{{DB_HOST_KEY, "  "}, {DB_NAME_KEY, " pl "}, {DB_USER_KEY, " reader "}}, [](auto& s) {
         EXPECT_EQ(s.host, "localhost");
         EXPECT_EQ(s.db_name, "pl");
         EXPECT_EQ(s.user, "reader");
       }},
  };
  for (const auto& c : cases) {
    StoreScope store;
    store->settings = c.settings;
    c.check(get_external_db_settings());
  }
  // A setting that cannot be read counts as missing; the record is still returned.
  StoreScope store;
  store->settings = {{DB_TYPE_KEY, "postgres"}, {DB_HOST_KEY, "pg"}};
  store->failing_key = DB_HOST_KEY;
  EXPECT_EQ(get_external_db_settings().host, "localhost");
}

TEST(ConnectionSettings, TablePrefixValidation) {
  EXPECT_EQ(normalize_table_prefix("lab_"), "lab_");
  EXPECT_EQ(normalize_table_prefix("  lab_  "), "lab_");
  EXPECT_EQ(normalize_table_prefix(""), "");
  EXPECT_EQ(normalize_table_prefix(std::nullopt), "");
  EXPECT_EQ(normalize_table_prefix("_x9"), "_x9");
  for (const char* bad : {"1lab", "lab-x", "lab x", "läb", "lab;DROP"}) {
    try {
      normalize_table_prefix(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), TABLE_PREFIX_ERROR);
    }
  }
}

TEST(ConnectionSettings, PasswordTargetAndUrl) {
  StoreScope store;
  store->settings = {{DB_TYPE_KEY, "postgres"}, {DB_HOST_KEY, "PG.lab"}, {DB_NAME_KEY, "PL Data"}, {DB_USER_KEY, "reader"}};
  const std::string derived = "ZorovuDer:ExternalDB:postgres:pg.lab:PL%20Data:reader";
  store->passwords[derived] = "pa ss";
  auto s = get_external_db_settings();
  EXPECT_EQ(get_password_target(s), derived);
  EXPECT_EQ(build_external_db_url(s), "postgresql+libpq://reader:pa+ss@PG.lab:5432/PL Data");
  EXPECT_EQ(build_external_db_url(s, false), "postgresql+libpq://reader@PG.lab:5432/PL Data");
  // An explicit target wins even after host, database or user changed.
  store->settings[PASSWORD_TARGET_KEY] = " saved-target ";
  store->settings[DB_HOST_KEY] = "elsewhere";
  store->passwords["saved-target"] = "kept";
  s = get_external_db_settings();
  EXPECT_EQ(build_external_db_url(s), "postgresql+libpq://reader:kept@elsewhere:5432/PL Data");
  EXPECT_EQ(store->last_target, "saved-target");
  // Nothing saved: no password.
  store->passwords.clear();
  EXPECT_EQ(build_external_db_url(s), "postgresql+libpq://reader@elsewhere:5432/PL Data");
}

TEST(ConnectionSettings, SqliteAndWindowsAuthNeverReadTheVault) {
  StoreScope store;
  store->settings = {{DB_TYPE_KEY, "sqlite"}, {DB_SQLITE_PATH_KEY, " /srv/lab.db "}, {DB_USER_KEY, "u"}};
  EXPECT_EQ(build_external_db_url(get_external_db_settings()), "sqlite:////srv/lab.db");
  EXPECT_EQ(store->password_reads, 0);
  store->settings = {{DB_TYPE_KEY, "mssql"}, {DB_HOST_KEY, "sql\\INST"}, {DB_NAME_KEY, "lab"},
                     {AUTH_MODE_KEY, "windows"}, {DB_USER_KEY, "ignored"}};
  halvex::testing::TempDir dir;
  set_db_connection_overrides_path_provider([&] { return dir / "none.json"; });
  std::string url = build_external_db_url(get_external_db_settings());
  set_db_connection_overrides_path_provider(nullptr);
  EXPECT_EQ(store->password_reads, 0);
  EXPECT_EQ(url.substr(0, url.find('?')), "mssql+odbc://sql\\INST/lab");
}

TEST(DatabaseUrlResolution, Order) {
  StoreScope store;
  {
    ScopedEnv env("DB_URL", "sqlite:////tmp/from-env.db");
    store->settings = {{DB_TYPE_KEY, "postgres"}, {DB_HOST_KEY, "pg"}, {DB_NAME_KEY, "lab"}, {DB_USER_KEY, "u"}};
    EXPECT_EQ(resolve_database_url(), "sqlite:////tmp/from-env.db");
    EXPECT_EQ(store->password_reads, 0);  // DB_URL set: neither settings nor vault give the URL
  }
  ScopedEnv env("DB_URL", std::nullopt);
  EXPECT_EQ(resolve_database_url(), "postgresql+libpq://u@pg:5432/lab");
  EXPECT_EQ(store->password_reads, 1);
  // Incomplete fields fall back to the legacy URL, then to "not configured".
  store->settings = {{DB_TYPE_KEY, "postgres"}, {DB_HOST_KEY, "pg"}, {LEGACY_DB_URL_KEY, "mysql://old:pw@h/db"}};
  EXPECT_EQ(resolve_database_url(), "mysql://old:pw@h/db");
  store->settings.erase(LEGACY_DB_URL_KEY);
  EXPECT_THROW(resolve_database_url(), NotConfiguredError);
  store->settings = {{DB_TYPE_KEY, "sqlite"}};
  EXPECT_EQ(resolve_database_url(), "sqlite:///./data/halvex.db");
}

TEST(Urls, ParseBack) {
  auto p = parse_url("mysql+mariadb://me%40corp:a+b%2Fc%40d@db.lab:3307/pl%3Fx?charset=utf8mb4");
  EXPECT_EQ(p.dialect, "mysql");
  EXPECT_EQ(p.driver, "mariadb");
  EXPECT_EQ(p.user, "me@corp");
  EXPECT_EQ(p.password, "a b/c@d");
  EXPECT_EQ(p.host, "db.lab");
  EXPECT_EQ(p.port, 3307);
  EXPECT_EQ(p.database, "pl?x");
  EXPECT_EQ(p.query_value("CHARSET"), "utf8mb4");
  auto s = parse_url("sqlite:////abs/lab.db");
  EXPECT_EQ(s.database, "/abs/lab.db");
  EXPECT_EQ(parse_url("sqlite:///rel/lab.db").database, "rel/lab.db");
  auto noauth = parse_url("postgresql://pg/lab");
  EXPECT_FALSE(noauth.user.has_value());
  EXPECT_FALSE(noauth.port.has_value());
  auto v6 = parse_url("postgresql://u@[::1]:5433/lab");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 5433);
  try {
    parse_url("postgresql://u:topsecret@h:99999/db");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos);
  }
  EXPECT_THROW(parse_url("no scheme here"), std::invalid_argument);
}

TEST(Urls, MaskPassword) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"postgresql+libpq://reader:s3cret@pg:5432/lab", "postgresql+libpq://reader:***@pg:5432/lab"},
      {"mysql://u:p@ss@h/db", "mysql://u:***@h/db"},
      {"mysql://u@h:3306/db", "mysql://u@h:3306/db"},
      {"mssql+odbc://sa:x%3By@sql01:1433/lab?driver=ODBC+Driver+18", "mssql+odbc://sa:***@sql01:1433/lab?driver=ODBC+Driver+18"},
      {"sqlite:////abs/lab.db", "sqlite:////abs/lab.db"},
      {"/plain/path.db", "/plain/path.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_password(c.in), c.out);
}
