#pragma once
// Reading loosely typed row and browser values (numbers that may arrive as text, ids that may arrive as
// numbers) and writing them back as text, the way the lab data and the browser hand them over.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorovuder::ui::dashboard {

using Json = nlohmann::json;
using Row = nlohmann::ordered_json;

// A decimal number as a whole text: optional sign, digits with an optional point, optional exponent, or
// inf / infinity / nan (any case). Surrounding ASCII white space is allowed. No partial matches.
std::optional<double> parse_number_text(std::string_view text);

// A value read as a number: JSON numbers as they are, texts through parse_number_text. Null, booleans,
// lists and maps do not read. `error` (when given) receives why a value did not read.
std::optional<double> read_number(const Json& v, std::string* error = nullptr);
std::optional<double> read_number(const Row& v, std::string* error = nullptr);

// Python-style repr of a float: shortest round-trip digits, fixed notation for exponents -4..15 (with
// ".0" when integral), else d.ddde±XX.
std::string float_repr(double v);

// Text form of a value: "" for null, texts unchanged, integers in digits, integral floats below 1e16 in
// digits (the way they come back from the browser's JSON), other floats as float_repr, booleans as
// True/False, lists and maps as compact JSON.
std::string text_of(const Json& v);
std::string text_of(const Row& v);

// Quoted literal form for log lines: None, 'text', numbers as text_of/float_repr.
std::string repr_of(const Json& v);
std::string repr_of(const Row& v);

// Field of a row, or a null value when the row is not a map or lacks the key.
const Row& row_field(const Row& row, std::string_view key);

}  // namespace zorovuder::ui::dashboard
