// The request reader must give exactly what nlohmann's parser gives: same values and same number
// kinds, invalid texts refused.
#include <gtest/gtest.h>

#include <random>

#include "webui/internal.hpp"
#include "webui/json.hpp"

using webui::Json;

namespace {
// Both parsers read the same text, and a refusal counts as a result too: with exceptions switched
// off, the reference returns a discarded value for invalid input, so the two verdicts can be
// compared before the values are.
void expect_same(const std::string& text) {
    const Json mine = webui::detail::parse_json(text);
    const Json ref = Json::parse(text, nullptr, false);
    ASSERT_EQ(mine.is_discarded(), ref.is_discarded()) << text;
    if (ref.is_discarded()) return;
    EXPECT_EQ(mine, ref) << text;
    // Equality alone is too weak, because the library converts between number kinds and treats 1
    // and 1.0 as equal; their dumped texts differ.
    EXPECT_EQ(mine.dump(), ref.dump()) << text;  // number kinds and key order too
}

// Kinds 6 and 7 are containers and can be drawn only down to depth 3, so a value at depth 4 is
// always a scalar and the recursion ends.
Json random_value(std::mt19937& rng, int depth) {
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
    switch (kind(rng)) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        // The generator yields 0 to 4294967295, so the result spans -2147483648 to 2147483647.
        case 2: return static_cast<long long>(rng()) - 2147483648LL;
        case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng) * (rng() % 3 ? 1.0 : 1e-9);
        // The random bits land in the upper half, so a draw of 2147483648 or more gives a number
        // beyond the signed 64-bit range.
        case 4: return static_cast<unsigned long long>(rng()) << 32;
        case 5: {
            static const char* words[] = {"", "a", "Zürich", "line\nbreak", "tab\t\"quote\"", "\\back", "日本", "emoji 😀", "\x01ctl", "</script>"};
            return words[rng() % 10];
        }
        case 6: {
            Json a = Json::array();
            for (int i = 0, n = int(rng() % 5); i < n; ++i) a.push_back(random_value(rng, depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            // With seven possible keys a repeat overwrites the earlier member, so the object can
            // end up smaller than n.
            for (int i = 0, n = int(rng() % 5); i < n; ++i) o["k" + std::to_string(rng() % 7)] = random_value(rng, depth + 1);
            return o;
        }
    }
}
}  // namespace

TEST(FastJson, SameAsNlohmannOnTrickyTexts) {
    const char* cases[] = {
        "0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "1.5", "-1.5e-7", "1E400", "1e-400", "0.1", "123456789012345678901234567890", "2.2250738585072014e-308",
        R"("\u00e9\u4e2d\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\u12")", R"("\x")", "\"a\tb\"", "\"\xc3\x28\"",
        "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\xac\"", R"({"b":1,"a":2,"b":3})", R"({"a":[1,2,{"c":null}]})",
        " [ true , false , null ] ", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "01", "1.", ".5", "-", "+1", "tru", "nul",
        "[] x", "", "   ", "\"unterminated", R"({"a":"\/"})", "[1e5, 1E+2, -0.0]", R"(["a\u0000b"])",
    };
    for (const char* c : cases) expect_same(c);
}

TEST(FastJson, SameAsNlohmannOnRandomDocuments) {
    // The fixed seed produces the same documents on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        const Json v = random_value(rng, 0);
        expect_same(v.dump());
        // Indented output puts spaces and line breaks between the tokens, which the compact dump
        // lacks.
        expect_same(v.dump(2));
    }
}
