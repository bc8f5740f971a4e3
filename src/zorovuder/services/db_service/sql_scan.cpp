/*
 * Rewrites and inspects SQL text in single left-to-right passes without parsing it. The
 * placeholder conversions and the ORDER BY test call skip_quoted_or_comment at each position and
 * step over whatever it covers; apply_table_prefix searches the raw text by name instead.
 */
#include "zorovuder/services/db_service/sql_scan.hpp"

#include <array>
#include <cctype>

namespace zorovuder::services::db_service {

namespace {
bool ident_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 128 && std::isalnum(u)) || c == '_';
}
}  // namespace

// Needs i < sql.size(). Callers detect a skipped region by a result different from i; an
// unterminated quote, bracket or block comment runs to the end of the text.
size_t skip_quoted_or_comment(std::string_view sql, size_t i) {
  const size_t n = sql.size();
  char c = sql[i];
  if (c == '\'' || c == '"' || c == '`') {
    size_t j = i + 1;
    while (j < n) {
      if (sql[j] == '\\' && c == '\'' && j + 1 < n) {  // MySQL-style escapes inside literals
        j += 2;
        continue;
      }
      if (sql[j] == c) {
        // A doubled quote stands for one quote character, so 'it''s' is skipped as a single
        // literal.
        if (j + 1 < n && sql[j + 1] == c) {  // doubled quote
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }
  if (c == '[') {  // SQL Server quoted identifier
    size_t j = sql.find(']', i + 1);
    return j == std::string_view::npos ? n : j + 1;
  }
  if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
    size_t j = sql.find('\n', i);
    // The newline is left for the caller, so it still separates the words around the comment.
    return j == std::string_view::npos ? n : j;
  }
  if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
    size_t j = sql.find("*/", i + 2);
    return j == std::string_view::npos ? n : j + 2;
  }
  return i;
}

// A name used twice is listed twice: "a = :id OR b = :id" gives "a = ? OR b = ?" with names id,
// id, so values can be bound by position.
PositionalStatement named_to_positional(std::string_view sql) {
  PositionalStatement out;
  out.sql.reserve(sql.size());
  const size_t n = sql.size();
  size_t i = 0;
  while (i < n) {
    size_t j = skip_quoted_or_comment(sql, i);
    if (j != i) {
      out.sql.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    char c = sql[i];
    if (c == ':') {
      if (i + 1 < n && sql[i + 1] == ':') {  // cast
        // Both colons are consumed together; otherwise the second one in "::text" would start a
        // parameter.
        out.sql += "::";
        i += 2;
        continue;
      }
      // A colon right after a word character is no parameter, so "12:30" or "a:b" is copied
      // unchanged.
      bool after_ident = i > 0 && ident_char(sql[i - 1]);
      if (!after_ident && i + 1 < n && (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_') &&
          static_cast<unsigned char>(sql[i + 1]) < 128) {
        size_t k = i + 1;
        while (k < n && ident_char(sql[k])) ++k;
        out.names.emplace_back(sql.substr(i + 1, k - i - 1));
        out.sql += '?';
        i = k;
        continue;
      }
    }
    out.sql += c;
    ++i;
  }
  return out;
}

// Numbers run in order of appearance and skip quoted marks: "a = ? AND b = '?' AND c = ?" becomes
// "a = $1 AND b = '?' AND c = $2".
std::string question_to_dollar(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int k = 0;
  size_t i = 0;
  while (i < sql.size()) {
    size_t j = skip_quoted_or_comment(sql, i);
    if (j != i) {
      out.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (sql[i] == '?') {
      out += '$';
      out += std::to_string(++k);
    } else {
      out += sql[i];
    }
    ++i;
  }
  return out;
}

bool has_top_level_order_by(std::string_view sql) {
  int depth = 0;
  size_t i = 0;
  const size_t n = sql.size();
  // Only the statement's characters are upper-cased, so w must be given in capitals. The
  // neighbours are checked too, which keeps "BORDER" and "ORDER_ID" from matching.
  auto word_at = [&](size_t p, std::string_view w) {
    if (p + w.size() > n) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(sql[p + k])) != w[k]) return false;
    return (p == 0 || !ident_char(sql[p - 1])) && (p + w.size() == n || !ident_char(sql[p + w.size()]));
  };
  while (i < n) {
    size_t j = skip_quoted_or_comment(sql, i);
    if (j != i) {
      i = j;
      continue;
    }
    char c = sql[i];
    // Depth above zero hides the ORDER BY of a subquery or of an OVER (...) window.
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && word_at(i, "ORDER")) {
      size_t k = i + 5;
      while (k < n && std::isspace(static_cast<unsigned char>(sql[k]))) ++k;
      // At least one blank must separate the two words, so "ORDERBY" does not count.
      if (k > i + 5 && word_at(k, "BY")) return true;
    }
    ++i;
  }
  return false;
}

std::string apply_table_prefix(std::string_view sql, std::string_view prefix) {
  if (prefix.empty()) return std::string(sql);
  // Longest names first, equal lengths in list order; whole words only, so a name that already
  // carries a prefix ending in "_" is not prefixed twice.
  static const std::array<std::string_view, 7> tables = {"Measurement_Points", "Spectra_Sweep", "Measurements",
                                                         "Templates",          "Pl_Images",     "Spectra",
                                                         "Samples"};
  std::string cur(sql);
  // Each pass works on the previous pass's result. With prefix "lab_", "Spectra_Sweep" becomes
  // "lab_Spectra_Sweep", and the later "Spectra" pass leaves it alone because "_" stands on both
  // sides.
  for (auto name : tables) {
    std::string next;
    next.reserve(cur.size() + 32);
    size_t pos = 0;
    while (true) {
      size_t f = cur.find(name, pos);
      if (f == std::string::npos) break;
      bool before_ok = f == 0 || !ident_char(cur[f - 1]);
      bool after_ok = f + name.size() == cur.size() || !ident_char(cur[f + name.size()]);
      // The text before the hit is copied in either case; only the prefix depends on the word
      // boundaries.
      next.append(cur, pos, f - pos);
      if (before_ok && after_ok) next.append(prefix);
      next.append(name);
      pos = f + name.size();
    }
    next.append(cur, pos, std::string::npos);
    cur.swap(next);
  }
  return cur;
}

}  // namespace zorovuder::services::db_service
