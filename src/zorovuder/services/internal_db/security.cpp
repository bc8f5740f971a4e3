/*
 * Turns passwords into salted PBKDF2 strings and checks a password against a stored string.
 * verify_password picks the algorithm from the stored string's prefix; each verifier derives again
 * with the stored salt and compares in constant time. hash_password writes PBKDF2 only, so bcrypt
 * strings are accepted but not produced.
 */
#include "zorovuder/services/internal_db/security.hpp"

#include <cstring>
#include <stdexcept>
#include <vector>

#if __has_include(<crypt.h>)
#include <crypt.h>
#define HALVEX_HAVE_CRYPT 1
#endif
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/random.hpp"
#include "zorovuder/core/utils/text.hpp"

namespace utils = zorovuder::core::utils;

namespace zorovuder::services::internal_db {

namespace {

// The iteration count comes from the constant, not from the stored string, so changing
// PBKDF2_ITERATIONS makes existing PBKDF2 hashes stop verifying.
bool pbkdf2(std::string_view password, const unsigned char* salt, std::size_t salt_len, unsigned char* out,
            std::size_t out_len) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(salt_len),
                             PBKDF2_ITERATIONS, EVP_sha256(), static_cast<int>(out_len), out) == 1;
}

bool verify_pbkdf2(std::string_view password, std::string_view hash) {
    const auto parts = utils::split(hash, '$');
    if (parts.size() != 3) return false;
    const auto salt = utils::hex_decode(parts[1]);
    const auto expected = utils::hex_decode(parts[2]);
    if (!salt || !expected || expected->empty()) return false;
    std::vector<unsigned char> derived(32);
    if (!pbkdf2(password, salt->data(), salt->size(), derived.data(), derived.size())) return false;
    // CRYPTO_memcmp reads the same count from both buffers, so a stored key that is not 32 bytes
    // (64 hex digits) has to be rejected first.
    if (derived.size() != expected->size()) return false;
    return CRYPTO_memcmp(derived.data(), expected->data(), derived.size()) == 0;
}

bool verify_bcrypt(std::string_view password, std::string_view hash) {
#ifndef HALVEX_HAVE_CRYPT
    (void)password;
    (void)hash;
    return false;  // no bcrypt implementation on this platform yet
#else
    // crypt() reads C strings: a password with an embedded NUL cannot be what was hashed.
    if (password.find('\0') != std::string_view::npos || hash.find('\0') != std::string_view::npos) return false;
    // A string_view need not end in NUL, which crypt_rn relies on, hence the copies.
    const std::string phrase(password), setting(hash);
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    // The whole stored hash serves as the setting: algorithm, cost and salt are read from its
    // front, and the right password reproduces the full string.
    const char* out = crypt_rn(phrase.c_str(), setting.c_str(), &data, sizeof data);
    if (!out || out[0] == '*') return false;
    const std::size_t n = std::strlen(out);
    return n == setting.size() && CRYPTO_memcmp(out, setting.data(), n) == 0;
#endif
}

}  // namespace

std::string hash_password(std::string_view password) {
    const auto salt = utils::secure_random_bytes(16);
    std::vector<unsigned char> derived(32);
    if (!pbkdf2(password, salt.data(), salt.size(), derived.data(), derived.size()))
        throw std::runtime_error("Password hashing failed");
    // 7 characters of prefix, 32 of salt, a separator and 64 of key: 104 in all.
    return "pbkdf2$" + utils::hex_encode(salt) + "$" + utils::hex_encode(derived);
}

bool verify_password(std::string_view password, std::string_view password_hash) noexcept {
    try {
        if (password_hash.empty()) return false;
        if (password_hash.starts_with("pbkdf2$")) return verify_pbkdf2(password, password_hash);
        if (password_hash.starts_with("$2a$") || password_hash.starts_with("$2b$") ||
            password_hash.starts_with("$2y$"))
            return verify_bcrypt(password, password_hash);
        return false;
    } catch (...) {
        // An exception leaving a noexcept function would terminate the process, so a failure such
        // as running out of memory counts as a mismatch.
        return false;
    }
}

}  // namespace zorovuder::services::internal_db
