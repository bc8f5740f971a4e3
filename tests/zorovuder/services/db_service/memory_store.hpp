#pragma once
// Settings and saved passwords held in memory for tests of the parsing rules (the internal store's own
// tests cover its database and the real vault).
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "zorovuder/services/db_service/runtime_link.hpp"

class MemoryStore : public zorovuder::services::db_service::ExternalDbStore {
 public:
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> passwords;
  std::string failing_key;  // reading it throws
  int password_reads = 0;
  std::string last_target;

  std::optional<std::string> get_setting(const std::string& key) override {
    if (key == failing_key) throw std::runtime_error("settings table is locked");
    auto it = settings.find(key);
    return it == settings.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> load_password(const std::string& target) override {
    ++password_reads;
    last_target = target;
    auto it = passwords.find(target);
    return it == passwords.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// Installs a store for the scope.
class StoreScope {
 public:
  StoreScope() : store(std::make_shared<MemoryStore>()) { zorovuder::services::db_service::set_external_db_store(store); }
  ~StoreScope() { zorovuder::services::db_service::set_external_db_store(nullptr); }
  MemoryStore* operator->() { return store.get(); }
  std::shared_ptr<MemoryStore> store;
};
