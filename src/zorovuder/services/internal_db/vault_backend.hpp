#pragma once
// The platform part of the credential vault: exact-target operations and enumeration of this system's
// entries. vault.cpp builds the public operations on it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorovuder::services::internal_db::vault_backend {

bool available();
std::string display_name();
bool save(const std::string& target, const std::string& password, const std::string& user_name);
std::optional<std::string> load(const std::string& target);
bool remove(const std::string& target);  // true when deleted or absent
// Target names of the entries that may start with prefix (the caller filters); nullopt on failure.
std::optional<std::vector<std::string>> enumerate(const std::string& prefix);

}  // namespace zorovuder::services::internal_db::vault_backend
