// The connection taken from the real internal store and the real credential vault (Secret Service).
#include <gtest/gtest.h>

#include "support/test_servers.hpp"
#include "zorovuder/services/db_service/connection_settings.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/runtime_link.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"

using namespace zorovuder::services::db_service;
namespace idb = zorovuder::services::internal_db;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

TEST(InternalStore, SettingsAndSavedPasswordGiveTheConnection) {
  HALVEX_REQUIRE_PG(pg);
  HALVEX_REQUIRE_SECRET_SERVICE();
  TempDir dir;
  ScopedEnv app("HALVEX_APPDATA_DIR", dir.path().string());
  ScopedEnv no_url("DB_URL", std::nullopt);
  idb::reset_internal_engine();
  idb::init_internal_db();
  set_external_db_store(nullptr);  // the process default: internal store and vault
  reset_engine();

  idb::set_setting(DB_TYPE_KEY, "postgres");
  idb::set_setting(DB_HOST_KEY, pg.host);
  idb::set_setting(DB_PORT_KEY, std::to_string(pg.port));
  idb::set_setting(DB_NAME_KEY, pg.db);
  idb::set_setting(DB_USER_KEY, pg.user);
  const std::string target = idb::build_external_db_target("postgres", pg.host, pg.db, pg.user);
  EXPECT_EQ(get_password_target(get_external_db_settings()), target);
  ASSERT_TRUE(idb::save_external_db_password(target, pg.password, pg.user));

  auto one = fetch_one("SELECT 1 AS one");
  ASSERT_TRUE(one);
  EXPECT_EQ(to_int(one->get("one")), 1);

  // A newly saved password applies to the next query, without resetting the engine.
  ASSERT_TRUE(idb::save_external_db_password(target, "not-the-password", pg.user));
  try {
    fetch_all("SELECT 1");
    ADD_FAILURE() << "the wrong password was accepted";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.operational());
    EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
  }
  ASSERT_TRUE(idb::save_external_db_password(target, pg.password, pg.user));
  EXPECT_TRUE(fetch_one("SELECT 1 AS one").has_value());

  idb::delete_external_db_password(target);
  reset_engine();
  idb::reset_internal_engine();
}
