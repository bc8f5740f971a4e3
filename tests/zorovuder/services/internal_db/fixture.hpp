#pragma once
// A fresh runtime folder and internal database per test, and a vault namespace of its own so that
// parallel test processes never clear each other's entries.
#include <memory>

#include <sys/stat.h>

#include "support/test_servers.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"

namespace idb = zorovuder::services::internal_db;

class InternalDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        idb::reset_internal_engine();
        tmp_ = std::make_unique<halvex::testing::TempDir>("halvex-idb");
        root_ = std::make_unique<halvex::testing::ScopedEnv>("HALVEX_APPDATA_DIR", tmp_->path().string());
        admin_pw_ = std::make_unique<halvex::testing::ScopedEnv>("HALVEX_INITIAL_ADMIN_PASSWORD", std::nullopt);
        vault_ns_ = std::make_unique<halvex::testing::ScopedEnv>("HALVEX_VAULT_APPLICATION",
                                                                 halvex::testing::unique_name("halvex-test"));
    }
    void TearDown() override {
        idb::delete_all_external_db_passwords();
        idb::reset_internal_engine();
        zorovuder::core::utils::detach_all_file_sinks();
    }
    std::filesystem::path root() const { return tmp_->path(); }

    static std::string read_all(const std::filesystem::path& p) { return halvex::testing::read_all(p); }
    static unsigned mode_of(const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    std::unique_ptr<halvex::testing::TempDir> tmp_;
    std::unique_ptr<halvex::testing::ScopedEnv> root_, admin_pw_, vault_ns_;
};
