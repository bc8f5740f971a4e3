#pragma once
// Cryptographically secure random bytes from the operating system's source (OpenSSL RAND_bytes).
#include <cstddef>
#include <string>
#include <vector>

namespace zorovuder::core::utils {

// Throws std::runtime_error when the random source fails.
std::vector<unsigned char> secure_random_bytes(std::size_t n);
// n random bytes as URL-safe Base64 without padding (tokens, ids, generated passwords).
std::string random_token(std::size_t n_bytes = 32);
// n random bytes as lower-case hex.
std::string random_hex(std::size_t n_bytes);

}  // namespace zorovuder::core::utils
