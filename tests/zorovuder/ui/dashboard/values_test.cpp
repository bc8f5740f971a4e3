/*
 * Checks how number text is read and how values are written back in Python's style, where
 * float_repr and repr_of keep the type visible and text_of gives the shorter display form.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zorovuder/ui/dashboard/values.hpp"

using namespace zorovuder::ui::dashboard;

TEST(Values, ParseNumberText) {
    EXPECT_EQ(parse_number_text(" 1.5 "), 1.5);
    EXPECT_EQ(parse_number_text("+2e3"), 2000.0);
    EXPECT_EQ(parse_number_text(".5"), 0.5);
    EXPECT_EQ(parse_number_text("5."), 5.0);
    EXPECT_EQ(parse_number_text("-0"), -0.0);
    EXPECT_TRUE(std::isinf(*parse_number_text("-Infinity")));
    EXPECT_TRUE(std::isnan(*parse_number_text("nan")));
    // Out of range is not a parse failure: overflow gives infinity and underflow gives zero, while
    // malformed text gives nullopt.
    EXPECT_TRUE(std::isinf(*parse_number_text("1e999")));
    EXPECT_EQ(parse_number_text("1e-999"), 0.0);
    for (const char* bad : {"", " ", "1,5", "0x10", "1e", "e5", ".", "1 2", "12abc", "--1"})
        EXPECT_EQ(parse_number_text(bad), std::nullopt) << bad;
}

TEST(Values, FloatReprLikePython) {
    EXPECT_EQ(float_repr(1.0), "1.0");
    EXPECT_EQ(float_repr(0.1), "0.1");
    EXPECT_EQ(float_repr(1e-05), "1e-05");
    EXPECT_EQ(float_repr(0.0001), "0.0001");
    EXPECT_EQ(float_repr(1.5e-07), "1.5e-07");
    EXPECT_EQ(float_repr(123456.789), "123456.789");
    // Exponent form starts at 1e16 and below 0.0001. Between them the digits are written out, and
    // a whole number keeps its ".0".
    EXPECT_EQ(float_repr(1e16), "1e+16");
    EXPECT_EQ(float_repr(1234567890123456.0), "1234567890123456.0");
    EXPECT_EQ(float_repr(-2.5), "-2.5");
    EXPECT_EQ(float_repr(0.0), "0.0");
}

TEST(Values, TextAndRepr) {
    EXPECT_EQ(text_of(Json()), "");
    EXPECT_EQ(text_of(Json(12.0)), "12");
    // The display text drops both ".0" and the sign of a negative zero.
    EXPECT_EQ(text_of(Json(-0.0)), "0");
    EXPECT_EQ(text_of(Json(12.25)), "12.25");
    EXPECT_EQ(text_of(Json(0.00001)), "1e-05");
    EXPECT_EQ(text_of(Json(42)), "42");
    EXPECT_EQ(text_of(Json(true)), "True");
    EXPECT_EQ(repr_of(Json()), "None");
    // A text holding a single quote is wrapped in double quotes, so the inner quote needs no
    // escape.
    EXPECT_EQ(repr_of(Json("a'b")), "\"a'b\"");
    EXPECT_EQ(repr_of(Json("x\ny")), "'x\\ny'");
    EXPECT_EQ(repr_of(Json(3.0)), "3.0");
}
