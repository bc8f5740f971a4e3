#pragma once
// Session-signing secret kept in secret_key.txt in the runtime folder.
#include <cstddef>
#include <string>

namespace zorovuder::core::utils {

// Returns the trimmed content of secret_key.txt when not blank (whatever its length or alphabet);
// otherwise draws max(32, min_bytes) random bytes, stores them URL-safe Base64 with padding (owner-only
// file, no line end) and returns that text. A write failure throws.
std::string load_or_create_secret_key(std::size_t min_bytes = 32);

// The secret the web application signs sessions with: trimmed HALVEX_SECRET_KEY when not empty, else
// load_or_create_secret_key(). Logs a warning when the secret is shorter than 32 bytes.
std::string get_session_secret();

}  // namespace zorovuder::core::utils
