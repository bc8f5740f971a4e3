/*
 * Supplies the session secret from the environment or from a file that is written once and read
 * back later, so it survives a restart. Fresh random bytes are drawn only when neither source
 * gives usable text.
 */
#include "zorovuder/core/utils/secret_key.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/random.hpp"
#include "zorovuder/core/utils/runtime_paths.hpp"
#include "zorovuder/core/utils/text.hpp"

namespace fs = std::filesystem;

namespace zorovuder::core::utils {

namespace {

std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file yields "" and not nullopt: inserting nothing sets a fail flag on ss, not the
    // bad flag on in.
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// Writes through a private temporary file and a rename, so a crash never leaves a truncated secret.
void write_private_file(const fs::path& p, const std::string& text) {
    fs::path tmp = p;
    // Eight random hex digits keep concurrent writers apart, and staying in the target's folder
    // keeps the rename within one file system.
    tmp += ".tmp" + random_hex(4);
#ifdef _WIN32
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) throw std::runtime_error("Could not write " + p.string());
    }
#else
    // O_EXCL refuses a name that already exists, and mode 0600 applies from creation, so the
    // secret is never readable by other users.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("Could not write the secret file", tmp,
                                           std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop continues from done; EINTR means a
        // signal interrupted the call and it is simply repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved because close and unlink can change errno.
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw fs::filesystem_error("Could not write the secret file", tmp,
                                       std::error_code(err, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
#endif
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (ec) {
        fs::remove(tmp);
        throw fs::filesystem_error("Could not write the secret file", p, ec);
    }
}

}  // namespace

std::string load_or_create_secret_key(std::size_t min_bytes) {
    const fs::path path = get_secret_key_path();
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (auto text = read_text(path)) {
            std::string t = trim(*text);
            // Trimming tolerates a line end added by an editor; a blank file falls through to a
            // new secret.
            if (!t.empty()) return t;
        }
    }
    // 32 bytes become 44 characters with padding, which clears the length check in
    // get_session_secret.
    const std::string secret = base64url_encode(secure_random_bytes(std::max<std::size_t>(32, min_bytes)), true);
    write_private_file(path, secret);
    return secret;
}

std::string get_session_secret() {
    std::string secret;
    if (auto env = get_env_trimmed("HALVEX_SECRET_KEY"))
        secret = *env;
    else
        secret = load_or_create_secret_key();
    // Counts characters of the text, not random bytes; a short secret is still returned.
    if (secret.size() < 32)
        get_logger("zorovuder.core.utils.secret_key")
            ->warn("The session secret is shorter than 32 bytes; session cookies are easier to forge");
    return secret;
}

}  // namespace zorovuder::core::utils
