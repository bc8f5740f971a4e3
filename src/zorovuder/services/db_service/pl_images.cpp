/*
 * Finds the picture of a measurement and returns its bytes with a media type and a diagnostic
 * text. load_pl_image queries the row first; non-empty stored bytes win, and otherwise a non-blank
 * stored path goes to read_image_file together with the configured root. There
 * normalize_image_path turns the text into a usable path, and the location, size and leading bytes
 * are checked before data is filled in. Callers tell success from failure by the diagnostic, which
 * is PL_IMAGE_OK only when data is set.
 */
#include "zorovuder/services/db_service/pl_images.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "zorovuder/core/utils/runtime_paths.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/log.hpp"
#include "zorovuder/services/db_service/runtime_link.hpp"
#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service {

namespace fs = std::filesystem;

namespace {
auto log() { return module_logger("zorovuder.services.db_service.pl_images"); }

// "C:/a" and "C:\a" match; "C:a" does not, because it is relative to the drive's current folder.
bool drive_letter_path(const std::string& s) {
  return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && static_cast<unsigned char>(s[0]) < 128 &&
         s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}
// "//host" and "\\host" match, while "///x" is left out as an ordinary rooted path with extra
// slashes.
bool unc_path(const std::string& s) {
  return s.size() >= 2 && ((s[0] == '\\' && s[1] == '\\') || (s[0] == '/' && s[1] == '/' && (s.size() == 2 || s[2] != '/')));
}

// Canonical form, resolving what exists; falls back to a lexical normal form.
fs::path canonical_or_lexical(const fs::path& p) {
  std::error_code ec;
  // Works for a path whose last parts are missing: links are resolved in the part that exists and
  // the rest is normalised, so is_within can compare real locations.
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return fs::absolute(p, ec).lexically_normal();
  return c;
}

// Compares whole path components rather than characters, so "/data/img2" is not inside
// "/data/img". A folder counts as inside itself.
bool is_within(const fs::path& child, const fs::path& parent) {
  auto c = child.lexically_normal(), p = parent.lexically_normal();
  auto ci = c.begin(), pi = p.begin();
  for (; pi != p.end(); ++pi, ++ci) {
    if (pi->empty()) continue;  // trailing separator
    if (ci == c.end() || *ci != *pi) return false;
  }
  return true;
}

PlImageLoadResult none_result(std::optional<std::string> image_path = std::nullopt) {
  PlImageLoadResult r;
  r.image_path = std::move(image_path);
  return r;
}
}  // namespace

std::optional<std::string> sniff_image_mime(const std::uint8_t* d, size_t n) {
  // The length is passed explicitly because the TIFF signatures contain a zero byte, and it is
  // tested first so that short input is never read past its end.
  auto starts = [&](const char* sig, size_t len) { return n >= len && std::memcmp(d, sig, len) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (starts("\xff\xd8\xff", 3)) return "image/jpeg";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
  // Two letters alone are a weak signature, so the 14 bytes of a BMP file header must be present
  // as well.
  if (starts("BM", 2) && n >= 14) return "image/bmp";
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return "image/tiff";
  // Bytes 4 to 7 of a RIFF file hold its size, so the format name is compared at offset 8.
  if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return "image/webp";
  return std::nullopt;
}

std::optional<std::string> get_pl_image_repository_root() {
  std::string root;
  // The environment variable takes precedence; a blank one counts as unset and lets the stored
  // setting decide.
  if (const char* env = std::getenv(PL_IMAGE_REPOSITORY_ROOT_ENV)) root = text::trim(env);
  if (root.empty()) {
    try {
      auto s = external_db_store()->get_setting(PL_IMAGE_REPOSITORY_ROOT_SETTING);
      if (s) root = text::trim(*s);
    } catch (...) {
      root.clear();
    }
  }
  if (root.empty()) return std::nullopt;
  // "~/pics" drops two characters and "~" drops one before joining to the home folder; "~name" is
  // kept as written.
  if (root[0] == '~' && (root.size() == 1 || root[1] == '/' || root[1] == '\\'))
    root = (core::utils::home_dir() / root.substr(root.size() > 1 ? 2 : 1)).string();
  return root;
}

bool probe_column(const std::string& table, const std::string& column) {
  // The column name becomes part of the statement text and cannot be bound, so it must be a plain
  // identifier.
  if (!text::is_identifier(column)) return false;
  try {
    fetch_all("SELECT " + column + " FROM " + table + " LIMIT 0");
    return true;
  } catch (...) {
    return false;
  }
}

// A missing column is selected as NULL under the same name, so load_pl_image can read both fields
// by name whichever columns the table has.
std::optional<Row> get_pl_image_row(const std::string& measurement_id) {
  std::string image = probe_column("Pl_Images", "image") ? "image" : "NULL AS image";
  std::string path = probe_column("Pl_Images", "image_path") ? "image_path" : "NULL AS image_path";
  return fetch_one("SELECT " + image + ", " + path + " FROM Pl_Images WHERE measurement_id = :mid LIMIT 1",
                   {{"mid", measurement_id}});
}

// Each return sets exactly one of the two fields: a path to try, or the diagnostic saying why
// there is none.
NormalizedImagePath normalize_image_path(const std::optional<std::string>& raw_path,
                                         const std::optional<std::string>& repository_root) {
  std::string stored = raw_path ? text::trim(*raw_path) : "";
  if (stored.empty()) return {std::nullopt, PL_IMAGE_NONE};
  std::string path = stored;
  if (text::starts_with_icase(stored, "file://")) {
    try {
      std::string rest = stored.substr(7);
      auto slash = rest.find('/');
      std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
      std::string upath = slash == std::string::npos ? "" : rest.substr(slash);
      // The query and fragment are cut before decoding, so an encoded "%23" or "%3F" stays part of
      // the file name.
      if (auto q = upath.find_first_of("?#"); q != std::string::npos) upath.resize(q);
      upath = text::percent_decode(upath, false);
      if (!host.empty()) {
        path = "//" + host + upath;
      } else {
        static const std::regex drive(R"(^/[A-Za-z]:/)");
        if (std::regex_search(upath, drive)) upath = upath.substr(1);
        path = upath;
      }
    } catch (const std::exception&) {
      log()->warn("Failed to parse PL image_path={}.", text::quoted(stored));
      return {std::nullopt, PL_IMAGE_INACCESSIBLE};
    }
  }
  // Windows forms are tested explicitly because is_absolute follows the rules of the running
  // platform. An absolute path is returned without using the repository root.
  bool absolute = fs::path(path).is_absolute() || stored[0] == '/' || drive_letter_path(stored) ||
                  drive_letter_path(path) || (stored.size() >= 2 && stored[0] == '\\' && stored[1] == '\\');
  if (absolute) return {path, std::nullopt};
  if (!repository_root || text::trim(*repository_root).empty()) return {std::nullopt, PL_IMAGE_NO_ROOT};
  // Instruments on Windows write backslashes; the joined path must stay inside the image folder.
  std::string rel = path;
  for (auto& c : rel)
    if (c == '\\') c = '/';
  // Both sides are resolved before the comparison, so ".." and links take effect first: with root
  // "/img", "..\x.png" becomes "/x.png" and is refused.
  fs::path root = canonical_or_lexical(fs::path(*repository_root));
  fs::path joined = canonical_or_lexical(root / fs::path(rel));
  if (!is_within(joined, root)) {
    log()->warn("PL image_path={} leaves the image folder; not served.", text::quoted(stored));
    return {std::nullopt, PL_IMAGE_INACCESSIBLE};
  }
  return {joined.string(), std::nullopt};
}

PlImageLoadResult read_image_file(const std::optional<std::string>& raw_path,
                                  const std::optional<std::string>& repository_root) {
  NormalizedImagePath n = normalize_image_path(raw_path, repository_root);
  PlImageLoadResult r;
  r.source = "path";
  r.image_path = raw_path;
  if (!n.path) {
    r.diagnostic = n.diagnostic.value_or(PL_IMAGE_NONE);
    return r;
  }
  r.path = n.path;
  // Set in advance so that every early return below reports the file as inaccessible; only the end
  // of the function replaces it.
  r.diagnostic = PL_IMAGE_INACCESSIBLE;
  const std::string& p = *n.path;
#ifndef _WIN32
  // Drive-letter and network paths written by Windows instruments name nothing on this system.
  if (drive_letter_path(p) || unc_path(p)) return r;
#endif
  std::error_code ec;
  fs::path canon = canonical_or_lexical(fs::path(p));
  fs::path runtime = canonical_or_lexical(core::utils::get_runtime_root());
  // The resolved path is tested, so a link placed elsewhere that points into the runtime folder is
  // refused too.
  if (is_within(canon, runtime)) {
    log()->warn("PL image path {} lies inside the runtime folder; not served.", text::quoted(p));
    return r;
  }
  if (!fs::is_regular_file(canon, ec)) return r;
  auto size = fs::file_size(canon, ec);
  // Checked before the buffer is allocated. A file of exactly the maximum size still passes, an
  // empty one does not.
  if (ec || size == 0 || size > PL_IMAGE_MAX_FILE_BYTES) return r;
  Bytes data(size);
  {
    std::ifstream in(canon, std::ios::binary);
    // A file that has shrunk since its size was taken fails this read, so partial data is not
    // returned.
    if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
      log()->warn("Failed to read PL image file: {}", p);
      return r;
    }
  }
  // The content decides the media type; the file extension plays no part.
  auto mime = sniff_image_mime(data.data(), data.size());
  if (!mime) {
    log()->warn("PL image file {} is not a recognised image type; not served.", text::quoted(p));
    return r;
  }
  r.data = std::move(data);
  r.mime = *mime;
  r.diagnostic = PL_IMAGE_OK;
  return r;
}

// A query that throws a standard exception gives the same empty result as a missing row, apart
// from the log line.
PlImageLoadResult load_pl_image(const std::string& measurement_id) {
  std::optional<Row> row;
  try {
    row = get_pl_image_row(measurement_id);
  } catch (const std::exception&) {
    log()->warn("Failed to load PL image row for measurement_id={}.", measurement_id);
    return none_result();
  }
  if (!row) return none_result();
  std::optional<std::string> stored_path = to_opt_text(row->get("image_path"));
  const Value& image = row->get("image");
  Bytes bytes;
  if (!is_null(image)) {
    auto b = to_bytes(image);
    // A value that cannot be converted leaves bytes empty, so the stored path still gets its
    // chance.
    if (b) bytes = std::move(*b);
    else log()->warn("Failed to read PL image BLOB for measurement_id={}.", measurement_id);
  }
  if (!bytes.empty()) {
    PlImageLoadResult r;
    r.data = std::move(bytes);
    // Stored bytes get this fixed type; sniff_image_mime is applied to files only.
    r.mime = "image/png";
    r.source = "blob";
    r.diagnostic = PL_IMAGE_OK;
    r.image_path = stored_path;
    return r;
  }
  if (stored_path && !text::trim(*stored_path).empty())
    return read_image_file(stored_path, get_pl_image_repository_root());
  return none_result(stored_path);
}

}  // namespace zorovuder::services::db_service
