/*
 * Table tests for parse_decimal, the ASCII case helpers and hex_digit_value.
 */
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <zerva/base/ascii.hpp>
#include <zerva/base/decimal.hpp>
#include <zerva/base/hex.hpp>

using namespace zerva;

TEST(ParseDecimal, DigitsOnlyAndNoOverflow)
{
    struct Case {
        std::string text;
        LeadingPlus plus;
        std::optional<uint64_t> value;
    };
    // UINT64_MAX is the last accepted value and one more is refused. Leading zeros are accepted. A
    // single plus is allowed only with LeadingPlus::Allowed. Signs, spaces, a hex prefix, a
    // decimal point and non-ASCII bytes are all refused.
    Case const cases[] = {
        { "0", LeadingPlus::Refused, 0 },
        { "007", LeadingPlus::Refused, 7 },
        { "18446744073709551615", LeadingPlus::Refused, UINT64_MAX },
        { "18446744073709551616", LeadingPlus::Refused, std::nullopt },
        { "99999999999999999999", LeadingPlus::Refused, std::nullopt },
        { "", LeadingPlus::Refused, std::nullopt },
        { "+5", LeadingPlus::Refused, std::nullopt },
        { "+5", LeadingPlus::Allowed, 5 },
        { "+", LeadingPlus::Allowed, std::nullopt },
        { "++5", LeadingPlus::Allowed, std::nullopt },
        { "-5", LeadingPlus::Allowed, std::nullopt },
        { " 5", LeadingPlus::Allowed, std::nullopt },
        { "5 ", LeadingPlus::Allowed, std::nullopt },
        { "0x10", LeadingPlus::Allowed, std::nullopt },
        { "1.5", LeadingPlus::Allowed, std::nullopt },
        { "\xd9\xa3", LeadingPlus::Allowed, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_decimal(c.text, c.plus), c.value) << c.text;
}

TEST(AsciiCase, OnlyAsciiLettersChange)
{
    // '@', '[' and '`' sit just outside the ASCII letter ranges, so they must stay unchanged.
    EXPECT_EQ(ascii_lower("HTML.Htm-Z@[`"), "html.htm-z@[`");
    EXPECT_EQ(ascii_lower("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_TRUE(equals_ignoring_ascii_case("Bearer", "bEARER"));
    EXPECT_FALSE(equals_ignoring_ascii_case("bearer", "bearers"));
    // '@' and '`' differ only in bit 0x20, like a case pair, so folding by that bit alone would
    // wrongly call them equal.
    EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));
    // Non-ASCII bytes are compared exactly, with no case folding.
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
}

TEST(HexDigit, BothCasesAndNothingElse)
{
    std::string const digits = "0123456789abcdefABCDEF";
    int const values[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15 };
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hex_digit_value(digits[i]), values[i]) << digits[i];
    // Characters just outside the digit and letter ranges, a high byte and a space must all give
    // -1.
    for (char c : std::string("gG/:@`\x80 "))
        EXPECT_EQ(hex_digit_value(c), -1) << c;
}
