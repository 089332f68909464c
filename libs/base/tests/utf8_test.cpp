/*
 * Checks the base library's text helpers: lossy UTF-8 repair, fault location, scalar round trips,
 * digest and Base64 output, and JSON text output and parsing, pinning how many replacement
 * characters each bad input yields and the key order of both map types.
 */
#include <gtest/gtest.h>
#include <optional>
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
        // Each maximal ill-formed subpart becomes one U+FFFD: a truncated sequence collapses to
        // one, while bytes that never start a valid sequence, such as a surrogate or overlong
        // lead, are replaced one by one.
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        // Input counts as valid exactly when repair leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, CompletePrefixStopsBeforeAnUnfinishedSequence)
{
    // The lead E2 announces three bytes but only two follow, so the prefix stops at 2; with the
    // third present all 5 count.
    EXPECT_EQ(complete_utf8_prefix("ab\xE2\x82"), 2u);
    EXPECT_EQ(complete_utf8_prefix("ab\xE2\x82\xAC"), 5u);
    EXPECT_EQ(complete_utf8_prefix("ab"), 2u);
}

TEST(Utf8, FirstFaultAndScalarsAtEveryBoundary)
{
    struct Case {
        std::string_view bytes;
        std::optional<Utf8Fault> fault;
    };
    // The edges of each range of RFC 3629, past an ASCII run long enough for
    // the eight-byte skip.
    Case const cases[] = {
        { "plain ascii text, longer than eight", std::nullopt },
        { "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", std::nullopt },
        { "abcdefgh\xC1\xBF", Utf8Fault { 8, 1, false } },
        { "abcdefgh\xE0\x9F\x80", Utf8Fault { 8, 1, false } },
        { "abc\xED\xA0\x80", Utf8Fault { 3, 1, false } },
        { "\xF4\x90\x80\x80", Utf8Fault { 0, 1, false } },
        { "\xE2\x82x", Utf8Fault { 0, 2, false } },
        { "ok\xF0\x9F\x98", Utf8Fault { 2, 3, true } },
        { "\xF5", Utf8Fault { 0, 1, false } },
    };
    // Truncated means cut off by the end of input, as F0 9F 98 after "ok" (at 2, length 3); E2 82
    // then x breaks mid-text, so length 2, not truncated.
    for (auto const& c : cases) {
        auto fault = first_utf8_fault(c.bytes);
        ASSERT_EQ(fault.has_value(), c.fault.has_value()) << c.bytes;
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.fault.has_value());
        if (fault) {
            EXPECT_EQ(fault->at, c.fault->at) << c.bytes;
            EXPECT_EQ(fault->length, c.fault->length) << c.bytes;
            EXPECT_EQ(fault->truncated, c.fault->truncated) << c.bytes;
        }
    }
    // Each edge scalar must encode and decode back to itself, consuming exactly the bytes written.
    for (char32_t scalar : { U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000', U'\xFFFF', U'\x10000', U'\x10FFFF' }) {
        std::string text;
        append_utf8(text, scalar);
        auto decoded = decode_utf8_scalar(text);
        EXPECT_EQ(decoded.value, scalar);
        EXPECT_EQ(decoded.length, text.size());
    }
    // A surrogate decodes to U+FFFD consuming one byte, matching the repair that replaces its
    // three bytes separately.
    EXPECT_EQ(decode_utf8_scalar("\xED\xA0\x80").value, U'\xFFFD');
    EXPECT_EQ(decode_utf8_scalar("\xED\xA0\x80").length, 1u);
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
    // Json emits keys in byte order whatever the insertion order.
    EXPECT_EQ(to_json_text(map), R"({"id":"x","type":"request","version":1})");
    OrderedJson record;
    record["b"] = 1;
    record["a"] = std::string("\xff");
    // OrderedJson keeps insertion order, and the invalid byte becomes U+FFFD.
    EXPECT_EQ(to_json_text(record), "{\"b\":1,\"a\":\"\xEF\xBF\xBD\"}");
    // Trailing text after the value fails the parse; surrounding whitespace does not.
    EXPECT_FALSE(parse_json("{\"a\":1} x"));
    EXPECT_TRUE(parse_json(" {\"a\":1} "));
}
