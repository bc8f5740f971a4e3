/*
 * Splits connection URLs into a ParsedUrl, and escapes or masks text for URLs going out. parse_url
 * works inwards: it takes off the scheme and the query, then reads the rest as a file path for
 * SQLite, or else as path, credentials and host with port. A part is percent-decoded only after it
 * has been cut out, so an encoded delimiter stays inside its part. mask_url_password works on the
 * raw text without parsing it.
 */
#include "zorovuder/services/db_service/url.hpp"

#include <stdexcept>

#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service {

std::optional<std::string> ParsedUrl::query_value(std::string_view key) const {
  std::string k = text::lower(key);
  // The first match in URL order wins; later duplicates of a key stay in query but are not
  // returned here.
  for (const auto& [qk, qv] : query)
    if (text::lower(qk) == k) return qv;
  return std::nullopt;
}

std::string url_escape_delimiters(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // '%' is escaped too, or a literal "%41" in a password would be decoded to "A" later. For ':'
    // (0x3A) the two nibbles give "%3A".
    if (c == '%' || c == '@' || c == ':' || c == '/' || c == '?' || c == '#') {
      out += '%';
      out += hex[static_cast<unsigned char>(c) >> 4];
      out += hex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

ParsedUrl parse_url(std::string_view raw) {
  std::string url = text::trim(raw);
  auto sep = url.find("://");
  if (sep == std::string::npos) throw std::invalid_argument("Connection URL has no scheme (expected dialect://…)");
  ParsedUrl p;
  std::string scheme = text::lower(url.substr(0, sep));
  // "mysql+abc" gives dialect "mysql" and driver "abc"; without a plus, substr(0, npos) takes the
  // whole scheme.
  auto plus = scheme.find('+');
  p.dialect = scheme.substr(0, plus);
  if (plus != std::string::npos) p.driver = scheme.substr(plus + 1);
  std::string rest = url.substr(sep + 3);

  std::string query;
  // The query goes first, so a '/' or '@' inside a query value cannot be taken for the start of
  // the path or the end of the credentials.
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!query.empty()) {
    size_t pos = 0;
    // pos may equal the size after a trailing '&': "a=1&" gives one more, empty pair, which is
    // skipped before the loop ends.
    while (pos <= query.size()) {
      size_t amp = query.find('&', pos);
      std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      if (!pair.empty()) {
        auto eq = pair.find('=');
        std::string k = text::percent_decode(pair.substr(0, eq), true);
        std::string v = eq == std::string::npos ? "" : text::percent_decode(pair.substr(eq + 1), true);
        p.query.emplace_back(k, v);
      }
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }

  if (p.dialect.rfind("sqlite", 0) == 0) {
    // sqlite:///relative/path or sqlite:////absolute/path
    p.database = rest.empty() ? "" : (rest[0] == '/' ? rest.substr(1) : rest);
    p.database = text::percent_decode(p.database, false);
    return p;
  }

  std::string authority = rest, path;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  p.database = text::percent_decode(path, false);
  std::string hostport = authority;
  // The last '@' ends the credentials and the first ':' splits them, so "u:a:b@c@db" gives user
  // "u", password "a:b@c" and host "db".
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    std::string creds = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    auto colon = creds.find(':');
    p.user = text::percent_decode(creds.substr(0, colon), false);
    if (colon != std::string::npos) p.password = text::percent_decode(creds.substr(colon + 1), true);
  }
  if (!hostport.empty() && hostport[0] == '[') {  // [IPv6]:port
    auto close = hostport.find(']');
    if (close == std::string::npos) throw std::invalid_argument("Connection URL has an unterminated IPv6 host");
    // For "[::1]:5432" the bracket closes at 4, so the host is the 3 characters from 1 and the
    // port text starts at 6.
    p.host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') {
      auto port = text::parse_int(hostport.substr(close + 2));
      if (!port || *port < 0 || *port > 65535) throw std::invalid_argument("Connection URL has an invalid port");
      p.port = static_cast<int>(*port);
    }
  } else {
    auto colon = hostport.rfind(':');
    p.host = hostport.substr(0, colon);
    if (colon != std::string::npos) {
      std::string port_text = hostport.substr(colon + 1);
      // A bare trailing colon, as in "db:", leaves the port unset.
      if (!port_text.empty()) {
        auto port = text::parse_int(port_text);
        if (!port || *port < 0 || *port > 65535) throw std::invalid_argument("Connection URL has an invalid port");
        p.port = static_cast<int>(*port);
      }
    }
  }
  p.host = text::percent_decode(p.host, false);
  return p;
}

std::string mask_url_password(std::string_view raw) {
  std::string url(raw);
  auto sep = url.find("://");
  if (sep == std::string::npos) return url;
  size_t auth_begin = sep + 3;
  size_t auth_end = url.find_first_of("/?", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  // The search runs backwards from the end of the authority, so an '@' in the path or query is not
  // mistaken for the credentials' end.
  auto at = url.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  if (at == std::string::npos || at < auth_begin) return url;
  auto colon = url.find(':', auth_begin);
  // A colon after the '@' belongs to the port, as in "u@db:3306", and there is no password to
  // hide.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace zorovuder::services::db_service
