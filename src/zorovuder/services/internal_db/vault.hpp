#pragma once
// Saved lab-database passwords in the operating system's credential vault: the Secret Service (libsecret)
// on Linux, the Credential Manager on Windows. No operation throws; an unavailable vault (no session
// bus, no unlocked keyring) gives false / nullopt / an empty list / 0, and never a clear-text fallback.
// On Linux the entries carry the tag HALVEX_VAULT_APPLICATION (default "halvex-lab"): a second
// installation or a test run given another tag keeps entries of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorovuder::services::internal_db {

inline constexpr std::string_view EXTERNAL_DB_TARGET_PREFIX = "ZorovuDer:ExternalDB:";

// "ZorovuDer:ExternalDB:" + kind:host:database:user, each part trimmed (kind and host lower-cased) and
// percent-encoded except ASCII letters, digits and "_.-~".
std::string build_external_db_target(std::string_view db_type, std::string_view host, std::string_view db_name,
                                     std::string_view user);

// Creates or replaces the entry; an empty password is saved as an empty secret.
bool save_external_db_password(std::string_view target, std::string_view password, std::string_view user_name = "");
// nullopt when there is no entry or the vault is not available; "" for an empty secret.
std::optional<std::string> load_external_db_password(std::string_view target);
// True when deleted or when there was no entry.
bool delete_external_db_password(std::string_view target);
// Targets starting with `prefix` (trimmed), unique, ascending.
std::vector<std::string> list_external_db_password_targets(std::string_view prefix = EXTERNAL_DB_TARGET_PREFIX);
// Deletes every listed target; returns how many deletions succeeded.
int delete_all_external_db_passwords(std::string_view prefix = EXTERNAL_DB_TARGET_PREFIX);

// Whether the vault answers now (for status texts); operations do not need to ask first.
bool vault_available();
// The vault's name for messages: "Windows Credential Manager" or "Secret Service keyring".
std::string vault_display_name();

}  // namespace zorovuder::services::internal_db
