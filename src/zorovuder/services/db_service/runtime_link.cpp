/*
 * Holds the one process-wide store through which settings and saved passwords are read, and
 * forwards the overrides path from the runtime paths. The build flag selects the default store,
 * which is created on first use unless another was installed before; a mutex guards the shared
 * pointer.
 */
#include "zorovuder/services/db_service/runtime_link.hpp"

#include <mutex>

#include "zorovuder/core/utils/runtime_paths.hpp"
#ifdef ZV_DB_HAVE_INTERNAL_DB
#include "zorovuder/services/internal_db/repo.hpp"
#include "zorovuder/services/internal_db/vault.hpp"
#endif

namespace zorovuder::services::db_service {

namespace {
std::mutex g_mu;
std::shared_ptr<ExternalDbStore> g_store;

#ifdef ZV_DB_HAVE_INTERNAL_DB
class InternalStore final : public ExternalDbStore {
 public:
  std::optional<std::string> get_setting(const std::string& key) override { return internal_db::get_setting(key); }
  std::optional<std::string> load_password(const std::string& target) override {
    return internal_db::load_external_db_password(target);
  }
};
using DefaultStore = InternalStore;
#else
// A build without the internal store: nothing configured, nothing saved.
class EmptyStore final : public ExternalDbStore {
 public:
  std::optional<std::string> get_setting(const std::string&) override { return std::nullopt; }
  std::optional<std::string> load_password(const std::string&) override { return std::nullopt; }
};
using DefaultStore = EmptyStore;
#endif
}  // namespace

std::shared_ptr<ExternalDbStore> external_db_store() {
  std::lock_guard<std::mutex> lk(g_mu);
  // Created on demand under the lock, so concurrent first callers get the same object.
  if (!g_store) g_store = std::make_shared<DefaultStore>();
  return g_store;
}

// Installing null makes the next external_db_store call create the default again. Callers still
// holding the previous pointer keep that store alive.
void set_external_db_store(std::shared_ptr<ExternalDbStore> store) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_store = std::move(store);
}

namespace runtime_link {
std::filesystem::path db_connection_overrides_path() { return core::utils::get_db_connection_overrides_path(); }
}  // namespace runtime_link

}  // namespace zorovuder::services::db_service
