#pragma once
// ZIP packages built in memory (DEFLATE), for downloads such as a report's Markdown package.
#include <stdexcept>
#include <string>
#include <vector>

namespace zorovuder::services::render {

struct ZipEntry {
    std::string name;  // path inside the archive, "/"-separated, UTF-8
    std::string data;  // bytes
};

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive bytes with the entries in the given order. A name that is empty, absolute, has a
// drive letter, a backslash, a NUL or a "." / ".." segment, or repeats an earlier name, throws
// ZipError: whoever unpacks the archive must not write outside its folder.
std::string make_zip(const std::vector<ZipEntry>& entries);

// Reads an archive back (names and bytes in archive order); throws ZipError. Used by tests and by
// callers that check a package.
std::vector<ZipEntry> read_zip(const std::string& bytes);

}  // namespace zorovuder::services::render
