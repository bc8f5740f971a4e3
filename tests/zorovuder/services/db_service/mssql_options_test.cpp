// SQL Server options: overrides file parsing and merging, driver choice, query parameters and the
// ODBC connection string they become. SQL Server itself cannot run here, so these are tables of cases.
#include <gtest/gtest.h>

#include <fstream>

#include "log_capture.hpp"
#include "support/test_servers.hpp"
#include "zorovuder/core/utils/runtime_paths.hpp"
#include "zorovuder/services/db_service/drivers/driver.hpp"
#include "zorovuder/services/db_service/mssql_options.hpp"
#include "zorovuder/services/db_service/url.hpp"

using namespace zorovuder::services::db_service;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

namespace {
const char* kLogger = "zorovuder.services.db_service.mssql_options";

class Overrides : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "db_connection_overrides.json";
    set_db_connection_overrides_path_provider([this] { return file_; });
  }
  void TearDown() override { set_db_connection_overrides_path_provider(nullptr); }
  void write(const std::string& text) {
    std::ofstream(file_, std::ios::binary) << text;
  }
  TempDir dir_;
  std::filesystem::path file_;
  ScopedEnv drv_{MSSQL_ODBC_DRIVER_ENV, "Test Driver"};
  ScopedEnv enc_{MSSQL_ENCRYPT_ENV, std::nullopt};
  // "Test Driver" is installed nowhere, so it is kept unless a preferred SQL Server driver is installed.
  ScopedEnv trust_{MSSQL_TRUST_SERVER_CERTIFICATE_ENV, std::nullopt};
};
}  // namespace

TEST_F(Overrides, TemplateAloneSetsNothing) {
  write(std::string(zorovuder::core::utils::DB_CONNECTION_OVERRIDES_TEMPLATE));
  LogCapture cap(kLogger);
  EXPECT_TRUE(mssql_connection_overrides().empty());
  EXPECT_EQ(cap.lines().size(), 0u) << cap.text();
  EXPECT_EQ(mssql_url_query_params(),
            (OdbcParams{{"driver", "Test Driver"}, {"Encrypt", "yes"}, {"TrustServerCertificate", "no"}}));
  EXPECT_EQ(mssql_url_query_params("windows"), (OdbcParams{{"driver", "Test Driver"},
                                                           {"Encrypt", "yes"},
                                                           {"TrustServerCertificate", "no"},
                                                           {"Trusted_Connection", "yes"}}));
}

TEST_F(Overrides, UncommentingTheLastTemplateExampleBreaksTheFileSafely) {
  std::string t(zorovuder::core::utils::DB_CONNECTION_OVERRIDES_TEMPLATE);
  auto pos = t.rfind("// \"");
  ASSERT_NE(pos, std::string::npos);
  t.erase(pos, 3);  // uncomment: the line keeps its trailing comma before "}"
  write(t);
  LogCapture cap(kLogger);
  EXPECT_TRUE(mssql_connection_overrides().empty());
  EXPECT_EQ(cap.count("Failed to read database connection overrides from " + file_.string()), 1u) << cap.text();
}

TEST_F(Overrides, SectionValuesAreNormalisedAndMerged) {
  write(R"({
    "Encrypt": "no",                       // replaced by the section below
    "mssql": {
      "TrustServerCertificate": true,
      "connection-timeout": 30,
      "Encrypt": " strict ",
      /* block comment
         over two lines */
      "MARS connection": "yes",
      "ratio": 30.0,
      "Path": "//server/share//x",        // slashes inside a string stay
      "empty": "   ",
      "nothing": null,
      "list": [1],
      "extra": {"ApplicationIntent": "ReadOnly", "Driver": "Other Driver"}
    }
  })");
  EXPECT_EQ(mssql_connection_overrides(), (OdbcParams{{"Encrypt", "strict"},
                                                      {"TrustServerCertificate", "yes"},
                                                      {"Connection Timeout", "30"},
                                                      {"MARS_Connection", "yes"},
                                                      {"ratio", "30.0"},
                                                      {"Path", "//server/share//x"},
                                                      {"ApplicationIntent", "ReadOnly"},
                                                      {"driver", "Other Driver"}}));
  EXPECT_EQ(mssql_login_timeout_seconds(), 30);
  // Present keys keep their place; new ones are appended in the file's order.
  auto q = mssql_url_query_params();
  ASSERT_GE(q.size(), 4u);
  EXPECT_EQ(q[0], (std::pair<std::string, std::string>{"driver", "Other Driver"}));
  EXPECT_EQ(q[1], (std::pair<std::string, std::string>{"Encrypt", "strict"}));
  EXPECT_EQ(q[2], (std::pair<std::string, std::string>{"TrustServerCertificate", "yes"}));
  EXPECT_EQ(q[3], (std::pair<std::string, std::string>{"Connection Timeout", "30"}));
}

TEST_F(Overrides, CredentialKeysAreRefusedWithAWarningEach) {
  write(R"({"PWD": "x", "mssql": {"extra": {"User_Id": "sa", "ApplicationIntent": "ReadOnly"}}})");
  LogCapture cap(kLogger);
  EXPECT_EQ(mssql_connection_overrides(), (OdbcParams{{"ApplicationIntent", "ReadOnly"}}));
  EXPECT_EQ(cap.count("Ignoring credential-like ODBC override key 'PWD' from " + file_.string() + "."), 1u)
      << cap.text();
  EXPECT_EQ(cap.count("Ignoring credential-like ODBC override key 'User_Id'"), 1u) << cap.text();
}

TEST_F(Overrides, BadFilesMeanNoOverrides) {
  struct Case {
    std::string text;
    std::string warning;
  } cases[] = {
      {"[1, 2]", "because JSON root is not an object"},
      {"{\"mssql\": {\"Encrypt\": \"no\",}}", "Failed to read database connection overrides"},
      {"{ /* never closed", "Failed to read database connection overrides"},
      {"\xEF\xBB\xBF{\"mssql\": {\"Encrypt\": \"no\"}}", ""},  // a byte-order mark is fine
  };
  for (const auto& c : cases) {
    write(c.text);
    LogCapture cap(kLogger);
    auto o = mssql_connection_overrides();
    if (c.warning.empty()) {
      EXPECT_EQ(o, (OdbcParams{{"Encrypt", "no"}}));
    } else {
      EXPECT_TRUE(o.empty()) << c.text;
      EXPECT_EQ(cap.count(c.warning), 1u) << c.text << "\n" << cap.text();
    }
  }
  std::filesystem::remove(file_);
  EXPECT_TRUE(mssql_connection_overrides().empty());
}

TEST_F(Overrides, LoginTimeout) {
  struct Case {
    std::string value;
    int expect;
  } cases[] = {{"30", 30}, {"0", 1}, {"-4", 1}, {"30.5", 15}, {"\"45\"", 45}, {"\"soon\"", 15}};
  for (const auto& c : cases) {
    write("{\"mssql\": {\"Connection Timeout\": " + c.value + "}}");
    EXPECT_EQ(mssql_login_timeout_seconds(), c.expect) << c.value;
  }
  write("{}");
  EXPECT_EQ(mssql_login_timeout_seconds(), 15);
}

TEST(OverridesText, CommentStripping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{\"a\": \"x//y\"} // c", "{\"a\": \"x//y\"} "},
      {"a/*x\ny*/b", "a\nb"},
      {"a/*x\r\ny", "a\r\n"},
      {"\"q\\\"//\" // z\nk", "\"q\\\"//\" \nk"},
      {"// only\r\n1", "\r\n1"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_json_comments(c.in), c.out) << c.in;
}

TEST(OverridesText, KeyCanonicalisation) {
  EXPECT_EQ(canonical_odbc_key(" ODBC-Driver "), "driver");
  EXPECT_EQ(canonical_odbc_key("trust server certificate"), "TrustServerCertificate");
  EXPECT_EQ(canonical_odbc_key("TIMEOUT"), "Connection Timeout");
  EXPECT_EQ(canonical_odbc_key("MarsConnection"), "MARS_Connection");
  EXPECT_EQ(canonical_odbc_key(" ApplicationIntent "), "ApplicationIntent");
  for (const char* k : {"PWD", " uid ", "User_Id", "user id", "Password", "USERNAME", "user"})
    EXPECT_TRUE(is_odbc_credential_key(k)) << k;
  EXPECT_FALSE(is_odbc_credential_key("userdata"));
}

TEST(OdbcDrivers, Resolution) {
  const std::vector<std::string> installed = {"PostgreSQL Unicode", "ODBC Driver 17 for SQL Server",
                                              "ODBC Driver 18 for SQL Server"};
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> installed;
    std::string expect;
  } cases[] = {
      {std::nullopt, installed, "ODBC Driver 18 for SQL Server"},
      {"ODBC Driver 17 for SQL Server", installed, "ODBC Driver 17 for SQL Server"},
      {"Not Installed Driver", installed, "ODBC Driver 18 for SQL Server"},
      {"Not Installed Driver", {}, "Not Installed Driver"},
      {"Not Installed Driver", {"PostgreSQL Unicode"}, "Not Installed Driver"},
      {std::nullopt, {"PostgreSQL Unicode", "SQL Server"}, "SQL Server"},
      {std::nullopt, {}, "ODBC Driver 18 for SQL Server"},
      {"  FreeTDS  ", {"FreeTDS"}, "FreeTDS"},
  };
  for (const auto& c : cases) {
    ScopedEnv e(MSSQL_ODBC_DRIVER_ENV, c.env);
    EXPECT_EQ(resolve_mssql_odbc_driver(c.installed), c.expect) << c.env.value_or("<unset>");
  }
}

TEST(OdbcConnectionString, ValuesAreBracedAndCredentialsComeFromTheUrlOnly) {
  struct Case {
    std::string url;
    std::string expect;
  } cases[] = {
      {"mssql+odbc://sa:p%3Bw%7D@sql01:1433/PL%20Data?driver=ODBC+Driver+18+for+SQL+Server&Encrypt=yes&"
       "TrustServerCertificate=no",
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER={sql01,1433};DATABASE={PL Data};UID={sa};PWD={p;w}}};"
       "Encrypt={yes};TrustServerCertificate={no};"},
      {"mssql+odbc://LAB-PC\\SQLEXPRESS/lab?driver=X&Trusted_Connection=yes",
       "DRIVER={X};SERVER={LAB-PC\\SQLEXPRESS};DATABASE={lab};Trusted_Connection={yes};"},
      // A key that cannot be written safely is left out; an override named like a credential never passes.
      {"mssql+odbc://u:p@h:1/d?driver=X&bad%3Bkey=1&PWD=evil&ApplicationIntent=Read%7DOnly",
       "DRIVER={X};SERVER={h,1};DATABASE={d};UID={u};PWD={p};ApplicationIntent={Read}}Only};"},
  };
  for (const auto& c : cases) EXPECT_EQ(mssql_odbc_connection_string(parse_url(c.url), 15), c.expect) << c.url;
  EXPECT_EQ(generic_odbc_connection_string(parse_url("postgresql+odbc://u:p@127.0.0.1:5432/db?driver=PG+Test")),
            "DRIVER={PG Test};SERVER=127.0.0.1;PORT=5432;DATABASE=db;UID=u;PWD=p;");
}
