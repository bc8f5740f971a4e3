/*
 * Converts JSON values of two kinds, Json and Row, to numbers and to texts in Python's style. The
 * templates in the unnamed namespace hold the shared logic, and the public overloads only pick the
 * type. Number reading goes through parse_number_text for strings and uses repr_of to quote a bad
 * text in its error message. Both text forms rely on float_repr for floats and differ mainly in
 * how they show whole floats, strings and null.
 */
#include "zorovuder/ui/dashboard/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zorovuder::ui::dashboard {

namespace {

// Compares with fixed characters instead of calling std::isspace, so the result does not depend on
// the locale and bytes above 0x7f are not a problem.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view strip(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only. Equal lengths are checked first, which makes b[i] valid in the loop.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Booleans are not numbers for the JSON library, so true ends in the type message instead of
// giving 1. `error` may be null and is written only on failure, so a caller must not take an old
// message in it as a sign of failure.
template <class J>
std::optional<double> read_number_impl(const J& v, std::string* error) {
    if (v.is_number()) return v.template get<double>();
    if (v.is_string()) {
        const auto& s = v.template get_ref<const std::string&>();
        if (auto d = parse_number_text(s)) return d;
        if (error) *error = "could not convert string to float: " + repr_of(v);
        return std::nullopt;
    }
    if (error) {
        if (v.is_null()) *error = "value is missing";
        else *error = std::string("value of type ") + v.type_name() + " is not a number";
    }
    return std::nullopt;
}

// Follows Python's choice of quotes: single quotes, unless the text holds a single quote and no
// double one. So it's becomes "it's", and a text with both kinds is put in single quotes with its
// single quotes escaped.
std::string quote_py(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as
    // negative chars they would fall under the control character test.
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(q)) { out += '\\'; out += char(c); }
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += char(c);
    }
    out += q;
    return out;
}

template <class J>
std::string text_of_impl(const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return {};
        case nlohmann::json::value_t::string: return v.template get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean: return v.template get<bool>() ? "True" : "False";
        case nlohmann::json::value_t::number_integer: return std::to_string(v.template get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return std::to_string(v.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: {
            const double d = v.template get<double>();
            // Whole floats lose their fraction, so 3.0 gives "3" and an id stored as a float
            // matches its integer text. From 1e16 on, float_repr takes over with an exponent.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
                // Catches negative zero, which "%.0f" would print as "-0".
                if (d == 0) return "0";
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.0f", d);
                return buf;
            }
            return float_repr(d);
        }
        // Arrays and objects are written as JSON.
        default: return v.dump();
    }
}

// Keeps what text_of hides: null is "None", strings are quoted and 3.0 stays "3.0". Integers and
// booleans look the same in both.
template <class J>
std::string repr_of_impl(const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "None";
        case nlohmann::json::value_t::string: return quote_py(v.template get_ref<const std::string&>());
        case nlohmann::json::value_t::number_float: return float_repr(v.template get<double>());
        default: return text_of_impl(v);
    }
}

}  // namespace

// Accepts the plain decimal forms of Python's float(): blanks around the number, a sign, inf,
// infinity and nan in any case. Empty text gives nullopt.
std::optional<double> parse_number_text(std::string_view text) {
    std::string_view s = strip(text);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    std::string_view body = s;
    // The sign is taken off here and put back at the end, because std::from_chars does not accept
    // a leading plus. A second sign, as in "+-5", then fails the digit count below.
    if (body.front() == '+' || body.front() == '-') {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequal(body, "inf") || iequal(body, "infinity"))
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (iequal(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Grammar check first: from_chars would also take hex forms and partial texts.
    std::size_t i = 0, n = body.size();
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(body[i])) ++i, ++int_digits;
    if (i < n && body[i] == '.') {
        ++i;
        while (i < n && is_digit(body[i])) ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    bool exp_neg = false;
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < n && (body[i] == '+' || body[i] == '-')) exp_neg = body[i] == '-', ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Refuses anything after the number, such as "12abc" or "1 2".
    if (i != n) return std::nullopt;
    double value = 0;
    const auto res = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        bool nonzero = false;
        for (char c : body) {
            // Stops at the exponent so that its digits are not mistaken for those of the number
            // itself.
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') nonzero = true;
        }
        value = (nonzero && !exp_neg) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + n) {
        return std::nullopt;
    }
    return neg ? -value : value;
}

std::optional<double> read_number(const Json& v, std::string* error) { return read_number_impl(v, error); }
std::optional<double> read_number(const Row& v, std::string* error) { return read_number_impl(v, error); }

// Takes the shortest digits that read back to the same double and places the decimal point by
// hand. For 123.45, to_chars gives "1.2345e+02"; the digits become "12345", the exponent 2 puts
// the point after three of them, and the result is "123.45".
std::string float_repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);  // e.g. "-1.2345e+02"
    std::string sign;
    if (!sci.empty() && sci[0] == '-') sign = "-", sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string digits = sci.substr(0, epos);
    const int exp10 = std::stoi(sci.substr(epos + 1));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // The same limits as Python's repr: 0.0001 is still written out, 0.00001 becomes "1e-05" and
    // 1e16 becomes "1e+16". The exponent has at least two digits.
    if (exp10 < -4 || exp10 >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        return out + ebuf;
    }
    const int point = exp10 + 1;  // digits before the decimal point
    std::string out;
    // For 0.00012 the digits are "12" and point is -3, so three zeros go in after "0.". For 1200
    // the digits are "12" and point is 4, so two zeros and ".0" are added, giving "1200.0".
    if (point <= 0) {
        out = "0." + std::string(std::size_t(-point), '0') + digits;
    } else if (std::size_t(point) >= digits.size()) {
        out = digits + std::string(std::size_t(point) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    }
    return sign + out;
}

std::string text_of(const Json& v) { return text_of_impl(v); }
std::string text_of(const Row& v) { return text_of_impl(v); }
std::string repr_of(const Json& v) { return repr_of_impl(v); }
std::string repr_of(const Row& v) { return repr_of_impl(v); }

// Returns a reference in all cases, so a missing key cannot be told from a stored null. The shared
// null lives until the program ends, but a found field is valid only as long as `row` is alive and
// unchanged.
const Row& row_field(const Row& row, std::string_view key) {
    static const Row null_value;
    if (!row.is_object()) return null_value;
    const auto it = row.find(std::string(key));
    return it == row.end() ? null_value : *it;
}

}  // namespace zorovuder::ui::dashboard
