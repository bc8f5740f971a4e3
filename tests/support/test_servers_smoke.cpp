// The servers started by scripts/with-test-servers accept the exported credentials and can run DDL.
#include <soci/soci.h>

#include "support/test_servers.hpp"

namespace {

// Values are joined without quoting, so none of them may be empty or contain a space.
std::string pg_conn(const halvex::testing::DbServer& s) {
    return "host=" + s.host + " port=" + std::to_string(s.port) + " dbname=" + s.db + " user=" + s.user +
           " password=" + s.password;
}
// Same shape as pg_conn, except that the database keyword is db instead of dbname.
std::string mysql_conn(const halvex::testing::DbServer& s) {
    return "host=" + s.host + " port=" + std::to_string(s.port) + " db=" + s.db + " user=" + s.user +
           " password=" + s.password;
}

}  // namespace

TEST(TestServers, PostgresAcceptsCredentialsAndDdl) {
    HALVEX_REQUIRE_PG(pg);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(pg.url.rfind("postgresql://", 0), 0u);
    soci::session sql("postgresql", pg_conn(pg));
    // A unique table name keeps parallel runs on the same server from colliding.
    const std::string t = halvex::testing::unique_name("smoke");
    sql << "CREATE TABLE " << t << " (id INTEGER PRIMARY KEY, name TEXT)";
    // The bound temporary lives until the end of the statement, which is when the insert runs.
    sql << "INSERT INTO " << t << " VALUES (1, :n)", soci::use(std::string("ä"));
    std::string name;
    sql << "SELECT name FROM " << t << " WHERE id = 1", soci::into(name);
    // Dropped before the comparison, so a mismatch leaves no table behind.
    sql << "DROP TABLE " << t;
    EXPECT_EQ(name, "ä");
}

TEST(TestServers, MariaDbAcceptsCredentialsAndDdl) {
    HALVEX_REQUIRE_MYSQL(my);
    EXPECT_EQ(my.url.rfind("mysql://", 0), 0u);
    // The connection character set is named explicitly so that the non-ASCII letter makes the
    // round trip as UTF-8.
    soci::session sql("mysql", mysql_conn(my) + " charset=utf8mb4");
    const std::string t = halvex::testing::unique_name("smoke");
    sql << "CREATE TABLE " << t << " (id INTEGER PRIMARY KEY, name VARCHAR(20))";
    sql << "INSERT INTO " << t << " VALUES (1, :n)", soci::use(std::string("ä"));
    std::string name;
    sql << "SELECT name FROM " << t << " WHERE id = 1", soci::into(name);
    sql << "DROP TABLE " << t;
    EXPECT_EQ(name, "ä");
}
