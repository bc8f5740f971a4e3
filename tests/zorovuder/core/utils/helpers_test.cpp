/*
 * Checks the text, encoding, random and time helpers against fixed inputs and expected results.
 * Where output varies from call to call, as with random bytes and the current time, only its
 * length, shape or difference is tested. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/random.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/core/utils/time_format.hpp"

using namespace zorovuder::core::utils;

TEST(Text, SettingBooleans) {
    struct Case {
        const char* text;
        bool on;
    };
    // Case and surrounding whitespace are ignored, but only 1, on, yes and true count as on. Short
    // forms such as y and t are off.
    const Case cases[] = {{"1", true},       {"on", true},    {"yes", true},  {"true", true},  {" TRUE\n", true},
                          {"Yes", true},     {"0", false},    {"off", false}, {"", false},     {"y", false},
                          {"enabled", false}, {"false", false}, {"2", false}, {"t", false}};
    for (const auto& c : cases) EXPECT_EQ(is_truthy(c.text), c.on) << "'" << c.text << "'";
    EXPECT_FALSE(setting_bool(std::nullopt));
    EXPECT_TRUE(setting_bool(std::nullopt, true));
    // The default applies only to a missing setting, so a stored "no" wins over a default of true.
    EXPECT_FALSE(setting_bool(std::string("no"), true));
    EXPECT_EQ(bool_text(true), "true");
    EXPECT_EQ(bool_text(false), "false");
}

TEST(Text, TrimLowerSplit) {
    EXPECT_EQ(trim(" \t\r\n a b \v\f"), "a b");
    EXPECT_EQ(trim("   "), "");
    // Only ASCII letters are lowered, and the bytes of Ä pass through unchanged.
    EXPECT_EQ(to_lower("MSSQL Ä"), "mssql Ä");
    EXPECT_TRUE(iequals("Lab-PC", "lab-pc"));
    EXPECT_EQ(split("a$$b", '$'), (std::vector<std::string>{"a", "", "b"}));
    // Empty fields are kept, so even empty text gives one field.
    EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
}

TEST(Encoding, Base64BothAlphabets) {
    // The length is given because the data contains a zero byte. The first three bytes split into
    // the values 62, 63, 63 and 62, the two digits in which the alphabets differ.
    const std::string bytes("\xfb\xff\xfe\x00\x01", 5);
    EXPECT_EQ(base64_encode(bytes), "+//+AAE=");
    EXPECT_EQ(base64url_encode(bytes), "-__-AAE=");
    EXPECT_EQ(base64url_encode(bytes, false), "-__-AAE");
    for (const char* t : {"+//+AAE=", "-__-AAE=", "-__-AAE"}) {
        auto d = base64_decode(t);
        ASSERT_TRUE(d) << t;
        EXPECT_EQ(std::string(d->begin(), d->end()), bytes);
    }
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    // Rejected are wrong padding, a lone digit, whose 6 bits cannot fill a byte, and a character
    // outside both alphabets.
    for (const char* bad : {"Zg=", "Z", "Zm9v*", "Zg===", "Z===="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Encoding, HexAndPercent) {
    EXPECT_EQ(hex_encode(std::string("\x00\xab\x10", 3)), "00ab10");
    EXPECT_EQ(*hex_decode("00AbFF"), (Bytes{0x00, 0xab, 0xff}));
    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_FALSE(hex_decode("zz"));
    // The ä becomes two escapes because it is two bytes in UTF-8.
    EXPECT_EQ(percent_encode("Lab-Srv\\SQL EXPRESS:ä_.~/"), "Lab-Srv%5CSQL%20EXPRESS%3A%C3%A4_.~%2F");
    // An invalid escape such as %zz stays as it is, and a plus becomes a space only when the flag
    // asks for it.
    EXPECT_EQ(percent_decode("a%20b%3a%zz+%"), "a b:%zz+%");
    EXPECT_EQ(percent_decode("a+b", true), "a b");
}

TEST(Random, BytesDiffer) {
    EXPECT_EQ(secure_random_bytes(16).size(), 16u);
    EXPECT_NE(secure_random_bytes(16), secure_random_bytes(16));
    EXPECT_EQ(random_hex(8).size(), 16u);
    // 32 bytes are 256 bits, which take 43 characters at 6 bits each without padding.
    EXPECT_EQ(random_token(32).size(), 43u);
}

TEST(Time, Formats) {
    using namespace std::chrono;
    const Clock::time_point t = Clock::time_point(seconds(1700000000) + microseconds(123456));
    EXPECT_EQ(utc_db_text(t), "2023-11-14 22:13:20.123456");
    // %3f keeps three digits of the fraction, and %% gives a plain percent sign, so %%f is not
    // read as a fraction.
    EXPECT_EQ(format_utc_time(t, "%H:%M:%S,%3f %%f"), "22:13:20,123 %f");
    EXPECT_TRUE(std::regex_match(utc_now_db_text(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})")));
    EXPECT_TRUE(std::regex_match(local_now_iso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
}
