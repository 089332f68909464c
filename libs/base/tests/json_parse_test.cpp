#include <gtest/gtest.h>

#include <zerva/base/json.hpp>

#include "json_quick_parser.hpp"

using namespace zerva;

namespace {

// The value with the kind of every number spelt out: nlohmann's == calls 1,
// 1u and 1.0 equal, and the argument reader tells them apart.
template<typename J>
std::string shape(J const& value)
{
    switch (value.type()) {
    case J::value_t::number_unsigned: return "u" + value.dump();
    case J::value_t::number_integer: return "i" + value.dump();
    case J::value_t::number_float: return "f" + value.dump();
    case J::value_t::array: {
        std::string out = "[";
        for (auto const& item : value)
            out += shape(item) + ",";
        return out + "]";
    }
    case J::value_t::object: {
        std::string out = "{";
        for (auto const& [key, item] : value.items())
            out += J(key).dump() + ":" + shape(item) + ",";
        return out + "}";
    }
    default: return value.dump();
    }
}

std::string long_escaped_string()
{
    // A JSON document sent as one string: past the size where the parser
    // measures the string and sizes it once.
    std::string text = "\"";
    for (int i = 0; i < 20000; ++i)
        text += "{\\\"k\\\":\\\"v\\u00e9\\\"}\\n";
    return text + "\"";
}

std::vector<std::string> const VALID = {
    "{}",
    " [ ] ",
    "[1, -1, 0, -0, 1.5, 1e3, 1E-3, -2.5e+2, 0.0, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
    "-9223372036854775809, true, false, null]",
    R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00 \u0000")",
    "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xED\x9F\xBF\"",
    R"({"a":{"b":[{"c":[]}]},"a":2,"":{"k\u0041":"v"}})",
    "\t\r\n{\"x\" : [ 1 , { } , \"y\" ] }\n",
    "\"" + std::string(100000, 'p') + "\"",
    long_escaped_string(),
    std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']'),
    "42",
    "\"top\"",
};

std::vector<std::string> const INVALID = {
    "", " ", "{", "}", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\"}", "{a:1}", "{\"a\" 1}", "01", "-01", "-", "1.", ".5", "1e",
    "1e+", "+1", "[1 2]", "{\"a\":1 \"b\":2}", "1 2", "[]]", "\"a\" x", "tru", "nul", "falsey", "\"\x01\"", "\"abc",
    R"("\q")", R"("\u12")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", "\"\xC0\x80\"", "\"\xED\xA0\x80\"",
    "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "\"\xE2\x82\"", "\"\\", std::string(3, '[') + "]]",
};

}

TEST(ParseJson, QuickParserReadsWhatNlohmannReadsTheSameWay)
{
    for (auto const& text : VALID) {
        auto reference = Json::parse(text, nullptr, false);
        ASSERT_FALSE(reference.is_discarded()) << text.substr(0, 80);
        auto quick = detail::parse_json_quickly<Json>(text);
        ASSERT_TRUE(quick) << text.substr(0, 80);
        EXPECT_EQ(shape(*quick), shape(reference)) << text.substr(0, 80);
        auto ordered = detail::parse_json_quickly<OrderedJson>(text);
        ASSERT_TRUE(ordered) << text.substr(0, 80);
        EXPECT_EQ(shape(*ordered), shape(OrderedJson::parse(text))) << text.substr(0, 80);
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(shape(*parsed), shape(reference));
    }
}

TEST(ParseJson, QuickParserRefusesWhatNlohmannRefuses)
{
    for (auto const& text : INVALID) {
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
        EXPECT_FALSE(detail::parse_json_quickly<Json>(text)) << text;
        auto parsed = parse_json(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_FALSE(parsed.error().message.empty());
    }
}

TEST(ParseJson, WhatTheQuickParserLeavesIsParsedByNlohmann)
{
    // Numbers out of the double range (nlohmann refuses an overflow and
    // keeps an underflow as 0), and a byte order mark, which nlohmann skips.
    EXPECT_FALSE(detail::parse_json_quickly<Json>("[1e400]"));
    EXPECT_FALSE(detail::parse_json_quickly<Json>("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse_json("[1e400]"));
    EXPECT_FALSE(parse_json("[-1e400]"));
    for (std::string text : { "[1e-400, 4.9e-324, 2.2250738585072014e-308]", "\xEF\xBB\xBF{\"a\":1}" }) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(shape(*parsed), shape(Json::parse(text)));
    }
}

// nlohmann's parser takes a NUL byte between tokens for the end of the
// input and accepts these whole; no JSON text holds a NUL byte.
TEST(ParseJson, RefusesANulByteAfterTheValue)
{
    for (std::string text : { std::string("{\"a\":1}\0garbage", 15), std::string("2\0", 2), std::string("[1]\n \0x", 7) }) {
        EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded());
        auto parsed = parse_json(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().byte_offset, text.find('\0'));
        EXPECT_FALSE(parse_ordered_json(text));
    }
    auto multiline = parse_json(std::string("[1]\n \0", 6));
    ASSERT_FALSE(multiline);
    EXPECT_NE(multiline.error().message.find("line 2, column 2"), std::string::npos) << multiline.error().message;
}
