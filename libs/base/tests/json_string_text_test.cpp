/*
 * Tests append_json_string, to_json_text and append_json_text against nlohmann's dump with the
 * replace error handler as the reference. The cases put escapes and multibyte sequences at each
 * place relative to the eight-byte words the scanner reads. Text that is not UTF-8 must be refused
 * by append_json_string with the buffer left unchanged, while the full-text writers must still
 * match nlohmann's replaced output.
 */
#include <gtest/gtest.h>
#include <string>
#include <zerva/base/json.hpp>
#include <zerva/base/json_string_text.hpp>

using namespace zerva;

namespace {

std::string nlohmann_text(std::string const& text)
{
    // Indent -1 gives compact output, ensure_ascii false keeps non-ASCII bytes raw, and replace
    // swaps invalid bytes for U+FFFD.
    return OrderedJson(text).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}

TEST(JsonStringText, WritesWhatNlohmannWrites)
{
    std::string every_control;
    for (int c = 0; c < 0x20; ++c)
        every_control += static_cast<char>(c);
    std::string const cases[] = {
        "",
        "plain",
        "\"quoted\" and back\\slash",
        every_control,
        "\x7f del stays",
        "\xe4\xb8\xad \xf0\x9f\x98\x80 caf\xc3\xa9",
        // Escapes at every place in and around an eight-byte word.
        "0123456\"89abcdef\\ghijklm\nopqrstuvwxyz\x01",
        "\"1234567\\",
        std::string(1000, 'x') + "\t" + std::string(13, '\xc3') + std::string(1, '\xa9'),
        std::string(64, 'a') + "\xe2\x82\xac" + std::string(9, 'b') + "\x1f",
    };
    for (auto const& text : cases) {
        // A non-empty prefix shows the function appends rather than overwrites, and that a refusal
        // leaves the prefix alone.
        std::string out = "prefix";
        // A string of lone 0xC3 bytes is not UTF-8; the rest are.
        if (!append_json_string(out, text)) {
            EXPECT_EQ(out, "prefix");
            EXPECT_EQ(to_json_text(OrderedJson(text)), nlohmann_text(text));
            continue;
        }
        EXPECT_EQ(out, "prefix" + nlohmann_text(text)) << text;
        EXPECT_EQ(to_json_text(OrderedJson(text)), nlohmann_text(text));
        EXPECT_EQ(to_json_text(Json(text)), nlohmann_text(text));
    }
}

TEST(JsonStringText, RefusesIllFormedUtf8AndTheFullTextReplacesIt)
{
    std::string const cases[] = { "\xff", "ab\xc3", "\xed\xa0\x80 surrogate", std::string(20, 'a') + "\xc0\xaf" };
    for (auto const& text : cases) {
        std::string out;
        EXPECT_FALSE(append_json_string(out, text));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(to_json_text(OrderedJson(text)), nlohmann_text(text));
        // The full text must hold at least one replacement character in place of the bad bytes.
        EXPECT_NE(to_json_text(OrderedJson(text)).find("\xef\xbf\xbd"), std::string::npos);
    }
}

TEST(JsonStringText, AppendedTextIsTheFullText)
{
    OrderedJson const values[] = { OrderedJson("line \"one\"\n"), OrderedJson("\xff"), OrderedJson({ { "a", "b\tc" }, { "n", 1 } }), OrderedJson(nullptr) };
    for (auto const& value : values) {
        // The "[7," prefix must survive for strings, an invalid string, an object and null alike.
        std::string out = "[7,";
        append_json_text(out, value);
        EXPECT_EQ(out, "[7," + value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
}
