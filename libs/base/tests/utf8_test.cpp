#include <gtest/gtest.h>
#include <zerva/base/digest.hpp>
#include <zerva/base/json.hpp>
#include <zerva/base/utf8.hpp>

using namespace zerva;

TEST(Utf8, LossyDecodeReplacesMaximalSubparts)
{
    struct Case {
        std::string in, out;
    };
    std::vector<Case> cases = {
        { "plain", "plain" },
        { "a\xff" "b", "a\xEF\xBF\xBD" "b" },
        { "\xE2\x82", "\xEF\xBF\xBD" },             // truncated three-byte sequence: one replacement
        { "\xE2\x82" "A", "\xEF\xBF\xBD" "A" },
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // a surrogate is three bad bytes
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },  // overlong
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, CompletePrefixStopsBeforeAnUnfinishedSequence)
{
    EXPECT_EQ(complete_utf8_prefix("ab\xE2\x82"), 2u);
    EXPECT_EQ(complete_utf8_prefix("ab\xE2\x82\xAC"), 5u);
    EXPECT_EQ(complete_utf8_prefix("ab"), 2u);
}

TEST(Digest, Sha256AndBase64)
{
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
}

TEST(Json, MapsAreByteOrderedAndBadUtf8IsReplaced)
{
    Json map { { "version", 1 }, { "type", "request" }, { "id", "x" } };
    EXPECT_EQ(to_json_text(map), R"({"id":"x","type":"request","version":1})");
    OrderedJson record;
    record["b"] = 1;
    record["a"] = std::string("\xff");
    EXPECT_EQ(to_json_text(record), "{\"b\":1,\"a\":\"\xEF\xBF\xBD\"}");
    EXPECT_FALSE(parse_json("{\"a\":1} x"));
    EXPECT_TRUE(parse_json(" {\"a\":1} "));
}
