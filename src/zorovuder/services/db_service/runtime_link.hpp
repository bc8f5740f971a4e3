#pragma once
// Where the lab-database modules meet the rest of the process: the internal store's settings, the
// credential vault and the runtime folder. Tests install their own store.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorovuder::services::db_service {

class ExternalDbStore {
 public:
  virtual ~ExternalDbStore() = default;
  // A setting's text, nullopt when missing; may throw when the store cannot be read.
  virtual std::optional<std::string> get_setting(const std::string& key) = 0;
  // The saved password of a vault target, nullopt when none is saved or the vault is unavailable.
  virtual std::optional<std::string> load_password(const std::string& target) = 0;
};

// The process's store: the one installed by set_external_db_store, else the internal database and vault.
std::shared_ptr<ExternalDbStore> external_db_store();
void set_external_db_store(std::shared_ptr<ExternalDbStore> store);

namespace runtime_link {
std::filesystem::path db_connection_overrides_path();
}

}  // namespace zorovuder::services::db_service
