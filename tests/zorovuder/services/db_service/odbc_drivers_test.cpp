// Installed ODBC drivers as the driver manager lists them. Its own program: unixODBC keeps the first
// configuration folder it reads for the life of the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/test_servers.hpp"
#include "zorovuder/services/db_service/mssql_options.hpp"

using namespace zorovuder::services::db_service;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

TEST(OdbcDrivers, ListsDriversRegisteredWithTheDriverManager) {
  TempDir dir;
  std::ofstream(dir / "odbcinst.ini") << "[Halvex Listed Driver]\nDriver=/nonexistent/libx.so\n\n"
                                         "[ODBC Driver 17 for SQL Server]\nDriver=/nonexistent/liby.so\n";
  ScopedEnv sys("ODBCSYSINI", dir.path().string());
  ScopedEnv inst("ODBCINSTINI", "odbcinst.ini");
  auto drivers = available_mssql_odbc_drivers();
  EXPECT_NE(std::find(drivers.begin(), drivers.end(), "Halvex Listed Driver"), drivers.end());
  ScopedEnv e(MSSQL_ODBC_DRIVER_ENV, "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(resolve_mssql_odbc_driver(), "ODBC Driver 17 for SQL Server");
}

