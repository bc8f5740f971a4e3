#pragma once
// Password hashes: "pbkdf2$<salt hex>$<PBKDF2-HMAC-SHA256 hex>" (16-byte salt, 200000 iterations, 32-byte
// key; the iteration count is not stored), and verification of bcrypt hashes ($2a$, $2b$, $2y$) kept from
// older accounts.
#include <string>
#include <string_view>

namespace zorovuder::services::internal_db {

inline constexpr int PBKDF2_ITERATIONS = 200000;

std::string hash_password(std::string_view password);
// True when `password` matches `password_hash`; never throws.
bool verify_password(std::string_view password, std::string_view password_hash) noexcept;

}  // namespace zorovuder::services::internal_db
