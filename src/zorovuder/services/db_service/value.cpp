/*
 * Converts database values between their variant form and text, numbers, bytes and JSON, and gives
 * rows access by column name. The converters report a value that does not fit with nullopt, an
 * empty list or JSON null instead of throwing. Numeric text goes through one strict parser, which
 * to_double, to_int and the number-list reader share. Rows of a result share one list of names,
 * which a row replaces with its own copy when it gains a column.
 */
#include "zorovuder/services/db_service/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zorovuder::services::db_service {

namespace {
// Row::get returns a reference even for a missing column, so the null it refers to must outlive
// the call.
const Value kNull{};

std::string double_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a format argument, to_chars writes the shortest text that reads back as the same
  // double; 64 characters are ample for that.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, p);
  // Whole doubles keep a fraction mark so that 30.0 never reads as the integer 30.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string to_text(const Value& v) {
  // std::visit needs a callable overload for each alternative of Value, so a new alternative that
  // fits none of these stops the build.
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return double_text(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Bytes& b) const { return std::string(b.begin(), b.end()); }
    std::string operator()(const DateTime& t) const { return t.text; }
  };
  return std::visit(V{}, v);
}

std::optional<std::string> to_opt_text(const Value& v) {
  if (is_null(v)) return std::nullopt;
  return to_text(v);
}

static std::optional<double> parse_double(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  // Without this test empty text would read as 0: strtod would stop at the start, which is also
  // the end checked below.
  if (b == e) return std::nullopt;
  std::string t = s.substr(b, e - b);
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  // The number must fill the whole text, so "12abc" gives nullopt instead of 12.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return d;
}

std::optional<double> to_double(const Value& v) {
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<std::string>(&v)) return parse_double(*p);
  if (auto p = std::get_if<Bytes>(&v)) return parse_double(std::string(p->begin(), p->end()));
  return std::nullopt;
}

std::optional<std::int64_t> to_int(const Value& v) {
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) {
    if (std::isfinite(*p) && std::floor(*p) == *p) return static_cast<std::int64_t>(*p);
    return std::nullopt;
  }
  if (auto p = std::get_if<std::string>(&v)) {
    // Integer text is tried first because a double would round large values: "9007199254740993"
    // stays exact here. Text such as " 42 " or "3.0" fails this step and is read as a double,
    // giving 42 and 3, while "3.5" gives nullopt.
    std::int64_t out = 0;
    auto [q, ec] = std::from_chars(p->data(), p->data() + p->size(), out);
    if (ec == std::errc() && q == p->data() + p->size()) return out;
    if (auto d = parse_double(*p); d && std::floor(*d) == *d) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<Bytes> to_bytes(const Value& v) {
  if (auto p = std::get_if<Bytes>(&v)) return *p;
  if (auto p = std::get_if<std::string>(&v)) return Bytes(p->begin(), p->end());
  return std::nullopt;
}

std::vector<double> parse_number_array(std::string_view raw) {
  std::vector<double> out;
  size_t b = 0, e = raw.size();
  while (b < e && std::isspace(static_cast<unsigned char>(raw[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(raw[e - 1]))) --e;
  std::string_view t = raw.substr(b, e - b);
  if (t.empty()) return out;
  if (t.front() == '[') {
    // With exceptions off, bad JSON comes back as a discarded value, and text such as "[1,2,]"
    // falls through to the comma splitter, which still yields 1 and 2.
    auto j = nlohmann::json::parse(t, nullptr, false);
    if (!j.is_discarded() && j.is_array()) {
      out.reserve(j.size());
      // Skipped entries leave no gap, so [1,"x",3] gives two numbers and positions in the result
      // can differ from those in the text.
      for (const auto& x : j)
        if (x.is_number() && !x.is_boolean()) out.push_back(x.get<double>());
      return out;
    }
  }
  // Front and back must be a matching pair, so the text has at least two characters and size() - 2
  // cannot wrap around.
  if ((t.front() == '[' && t.back() == ']') || (t.front() == '(' && t.back() == ')') ||
      (t.front() == '{' && t.back() == '}'))
    t = t.substr(1, t.size() - 2);
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t comma = t.find(',', pos);
    std::string_view tok = t.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (auto d = parse_double(std::string(tok)); d) out.push_back(*d);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::vector<double> parse_number_array(const Value& v) {
  if (auto p = std::get_if<std::string>(&v)) return parse_number_array(std::string_view(*p));
  if (auto p = std::get_if<Bytes>(&v))
    return parse_number_array(std::string_view(reinterpret_cast<const char*>(p->data()), p->size()));
  return {};
}

nlohmann::ordered_json to_json(const Value& v) {
  struct V {
    nlohmann::ordered_json operator()(std::monostate) const { return nullptr; }
    nlohmann::ordered_json operator()(std::int64_t i) const { return i; }
    nlohmann::ordered_json operator()(double d) const {
      // JSON has no NaN or infinity, so both become null.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    nlohmann::ordered_json operator()(const std::string& s) const { return s; }
    nlohmann::ordered_json operator()(const Bytes& b) const { return std::string(b.begin(), b.end()); }
    nlohmann::ordered_json operator()(const DateTime& t) const { return t.text; }
  };
  return std::visit(V{}, v);
}

std::optional<size_t> Row::index_of(std::string_view column) const {
  const auto& n = *names_;
  // The bound on both lists keeps the returned index valid for values_ even when there are more
  // names than values. Names compare case-sensitively and the first duplicate wins.
  for (size_t i = 0; i < n.size() && i < values_.size(); ++i)
    if (n[i] == column) return i;
  return std::nullopt;
}

// The reference points into the row, so a later set that appends a column can leave it dangling.
const Value& Row::get(std::string_view column) const {
  auto i = index_of(column);
  return i ? values_[*i] : kNull;
}

void Row::set(std::string_view column, Value v) {
  if (auto i = index_of(column)) {
    values_[*i] = std::move(v);
    return;
  }
  // Other rows may hold the same list, so the new name goes into a copy; each appended column
  // makes another copy, while overwriting a column makes none.
  auto names = std::make_shared<std::vector<std::string>>(*names_);
  // Trimming or padding to the number of values gives the new name the same index as the value
  // pushed below.
  names->resize(values_.size());
  names->emplace_back(column);
  names_ = std::move(names);
  values_.push_back(std::move(v));
}

nlohmann::ordered_json Row::to_json() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  // Needs at least as many names as values. Of two columns with the same name the later value
  // wins, unlike in get. The qualifier is needed because the member to_json hides the free
  // function.
  for (size_t i = 0; i < values_.size(); ++i) o[(*names_)[i]] = db_service::to_json(values_[i]);
  return o;
}

}  // namespace zorovuder::services::db_service
