/*
 * Builds a ZIP archive in memory and reads one back, with libzip working on memory sources instead
 * of files on disk. On the writing side every name is checked first, then the entries are queued
 * in an archive over a growable buffer, and closing that archive compresses them into the buffer,
 * from which the bytes are copied out. Reading opens the given bytes read-only and unpacks each
 * entry into a string. Failures reach the caller as ZipError, after the libzip handles have been
 * released.
 */
#include "zorovuder/services/render/zip_package.hpp"

#include <zip.h>

#include <memory>
#include <set>

namespace zorovuder::services::render {

namespace {

void check_name(const std::string& name, std::set<std::string>& seen) {
    auto bad = [&](const char* why) { throw ZipError("Invalid file name in package \"" + name + "\": " + why + "."); };
    if (name.empty()) bad("empty");
    if (name.find('\0') != std::string::npos) bad("contains NUL");
    if (name.find('\\') != std::string::npos) bad("contains a backslash");
    if (name.front() == '/') bad("absolute");
    if (name.size() >= 2 && name[1] == ':') bad("has a drive letter");
    std::size_t pos = 0;
    // The bound is <= so that a trailing slash leaves one more, empty segment: for "a/" the slash
    // is at 1, pos becomes 2, which equals the size, and the empty rest is refused. Folder entries
    // therefore cannot be added.
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        if (slash == std::string::npos) slash = name.size();
        const std::string seg = name.substr(pos, slash - pos);
        if (seg.empty() || seg == "." || seg == "..") bad("has an empty, \".\" or \"..\" segment");
        pos = slash + 1;
    }
    // Names are compared byte for byte, so "A.txt" and "a.txt" count as different.
    if (!seen.insert(name).second) bad("repeated");
}

std::string zip_error_text(zip_error_t* e) { return zip_error_strerror(e); }

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::set<std::string> seen;
    // Runs before any libzip object exists, so a throw here has nothing to release.
    for (const auto& e : entries) check_name(e.name, seen);
    // libzip writes nothing for an archive without entries; the valid empty archive is its bare
    // end-of-central-directory record.
    if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!buffer) throw ZipError("Cannot create the package: " + zip_error_text(&err));
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
    if (!za) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it.
        zip_source_free(buffer);
        throw ZipError("Cannot create the package: " + zip_error_text(&err));
    }
    zip_source_keep(buffer);  // stays readable after zip_close writes into it
    // Drops the extra reference on return and on every throw below.
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, zip_source_free);
    auto fail = [&](const std::string& what) {
        // The message is copied first because its text belongs to za, which zip_discard frees.
        std::string text = what + ": " + zip_strerror(za);
        zip_discard(za);
        throw ZipError(text);
    };
    for (const auto& e : entries) {
        // The entry data is read at zip_close, while `entries` is still alive.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        if (!src) fail("Cannot add " + e.name);
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // zip_file_add takes over src only when it succeeds.
            zip_source_free(src);
            fail("Cannot add " + e.name);
        }
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
            fail("Cannot compress " + e.name);
    }
    // A failed close leaves za valid, so fail can still discard it. After success za is gone, and
    // the errors below must throw directly.
    if (zip_close(za) != 0) fail("Cannot write the package");

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0)
        throw ZipError("Cannot read the package back: " + zip_error_text(zip_source_error(buffer)));
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t n = out.empty() ? 0 : zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) throw ZipError("Cannot read the package back.");
    return out;
}

std::vector<ZipEntry> read_zip(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw ZipError("Cannot open the package: " + zip_error_text(&err));
    // The source borrows the caller's bytes, which outlast za because it is discarded before
    // returning.
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        zip_source_free(src);
        throw ZipError("Not a valid ZIP package: " + zip_error_text(&err));
    }
    std::vector<ZipEntry> out;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!f) {
            std::string text = zip_strerror(za);
            zip_discard(za);
            throw ZipError("Cannot read an entry: " + text);
        }
        // Copies the name, since st.name points into memory owned by za.
        ZipEntry e{st.name, std::string(static_cast<std::size_t>(st.size), '\0')};
        zip_int64_t n = e.data.empty() ? 0 : zip_fread(f, e.data.data(), e.data.size());
        zip_fclose(f);
        if (n < 0 || static_cast<std::size_t>(n) != e.data.size()) {
            zip_discard(za);
            throw ZipError("Cannot read the entry " + e.name + ".");
        }
        out.push_back(std::move(e));
    }
    // Nothing was changed, so the archive is dropped without writing, and src goes with it.
    zip_discard(za);
    return out;
}

}  // namespace zorovuder::services::render
