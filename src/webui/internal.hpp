#pragma once
// Internals shared by the framework's translation units (not for page code).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "webui/http.hpp"
#include "webui/json.hpp"

namespace webui {
class Callback;
std::string base64_encode(std::string_view bytes);
namespace detail {
void set_current_callback(Callback* cb);

// Host name of a Host header value, lower-cased, without port ("[::1]:80" -> "::1"); "" when malformed.
std::string host_name_of(std::string_view host_header);
bool is_loopback_name(std::string_view host_name);
// Same-origin check of a state-changing request: "" when fine, else the reason.
std::string same_origin_problem(const Request& req, bool allow_https);
// Media type without parameters, lower-cased.
std::string media_type(std::string_view content_type);

// Relative asset path after "/assets/", checked: nullopt for traversal, backslashes, NUL,
// absolute or drive paths, empty segments.
std::optional<std::filesystem::path> checked_asset_path(std::string_view rel);
std::string mime_type_for(const std::filesystem::path& p);
bool is_compressible(std::string_view content_type);
std::string gzip(std::string_view data, int level = 6);
// Compression of a dynamic answer, or nullopt when it would not pay (high-entropy data).
std::optional<std::string> gzip_answer(std::string_view data);
bool accepts_gzip(const Request& req);

// JSON text to a value, as nlohmann's parser reads it (a discarded value when invalid), faster.
Json parse_json(std::string_view text);

// Maximum nesting depth of a JSON text (strings skipped); stops counting above `limit`.
int json_depth(std::string_view text, int limit);
}  // namespace detail
}  // namespace webui
