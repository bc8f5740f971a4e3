/*
 * Fills a buffer with OpenSSL's random bytes and, for the two text helpers, encodes it.
 */
#include "zorovuder/core/utils/random.hpp"

#include <climits>
#include <stdexcept>

#include <openssl/rand.h>

#include "zorovuder/core/utils/encoding.hpp"

namespace zorovuder::core::utils {

std::vector<unsigned char> secure_random_bytes(std::size_t n) {
    std::vector<unsigned char> out(n);
    std::size_t done = 0;
    while (done < n) {
        // RAND_bytes takes its length as an int, so a request above INT_MAX is filled in several
        // passes; n = 0 makes none and returns an empty vector.
        const std::size_t chunk = std::min<std::size_t>(n - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
            throw std::runtime_error("The system's random source failed");
        done += chunk;
    }
    return out;
}

std::string random_token(std::size_t n_bytes) { return base64url_encode(secure_random_bytes(n_bytes), false); }

std::string random_hex(std::size_t n_bytes) { return hex_encode(secure_random_bytes(n_bytes)); }

}  // namespace zorovuder::core::utils
