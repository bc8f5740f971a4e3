// Systems without a supported credential vault: every operation answers "not available".
#include "zorovuder/services/internal_db/vault_backend.hpp"

namespace zorovuder::services::internal_db::vault_backend {

bool available() { return false; }
std::string display_name() { return "credential vault"; }
bool save(const std::string&, const std::string&, const std::string&) { return false; }
std::optional<std::string> load(const std::string&) { return std::nullopt; }
bool remove(const std::string&) { return false; }
std::optional<std::vector<std::string>> enumerate(const std::string&) { return std::nullopt; }

}  // namespace zorovuder::services::internal_db::vault_backend
