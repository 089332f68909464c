/*
 * Checks that the fast shallow scanner and the full tree reader agree on which texts are JSON.
 * They are compared over a fixed list of edge cases and over 20000 seeded random edits of a
 * store-shaped document. It also pins what the tree reader reports: the exact refusal wording and
 * the offset for each kind of error, refusal of a NUL byte after the value and of a byte order
 * mark, and the kind, kept text and end offset of each node when deep levels are not kept. The
 * scanner always gets a depth limit of 127, and the tree reader refuses the 128th nested bracket.
 */
#include <gtest/gtest.h>
#include <random>

#include "commands/stores/store_file_json.hpp"
#include "commands/stores/store_file_json_scan.hpp"

namespace zerva::desktop {
namespace {

// Passed as keep_depth, this keeps every level of the tree, so acceptance never depends on
// pruning.
constexpr size_t FULL = std::numeric_limits<size_t>::max();

// The reference answer for the agreement tests: a text is accepted exactly when the fully kept
// read succeeds.
bool tree_accepts(std::string_view text)
{
    return read_json_tree(text, JsonReadOptions { .keep_depth = FULL }).has_value();
}

// The fast scanner must accept exactly what the tree reader accepts, or the
// stores would take a text on one road and refuse it on the other.
TEST(ShallowScan, AgreesWithTheTreeReader)
{
    // The cases cover number grammar and integer range edges, broken literals, escapes and lone or
    // mismatched surrogates, raw control characters, well-formed and ill-formed UTF-8 byte runs,
    // trailing commas and missing separators, and nesting just under and just over the 127-level
    // limit (the "x" object counts as one level). They also cover comments, non-ASCII white space,
    // embedded NULs and a leading byte order mark. Texts with a NUL are built with explicit
    // lengths, because construction from a C string would stop at the NUL.
    std::vector<std::string> const texts = {
        "{}", "[]", " \t\r\n{} ", "0", "-0", "-", "01", "1.", ".5", "1e", "1e+", "1E-7", "-1.5e10", "18446744073709551616", "-9223372036854775809",
        "true", "tru", "nul", "null x", "\"\"", "\"a\\u00e9\\ud83d\\ude00\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\x\"", "\"\\u12\"",
        "\"tab\there\"", std::string("\"nul\0\"", 6), "\"\xc3\xa9\"", "\"\xc3\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xff\"",
        "{\"a\":1,}", "[1,]", "[1 2]", "{\"a\" 1}", "{1:2}", "{\"a\":1}}", "[[[]]]", "{\"a\":{\"b\":[{\"c\":null}]}}", "[", "{\"a\":", "",
        std::string(127, '[') + std::string(127, ']'), std::string(128, '[') + std::string(128, ']'), "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}",
        "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}", "/* c */ {}", "{} // c", "\xc2\xa0{}",
        std::string("2\0\x03" "2", 4), std::string("{}\0x", 4), std::string("[1] \0", 5), "\xEF\xBB\xBF{}", "\xEF\xBB\xBF" "6",
        // Beyond the double range the tree reader refuses the number; an
        // underflow reads as 0.
        "6E666666", "[1e400]", "-1.5e309", "{\"a\":1e309}", std::string(400, '9'), "[-" + std::string(400, '9') + "]", "1e-400",
        "1.7976931348623157e308",
    };
    for (auto const& text : texts) {
        // The text is streamed into the failure message, so a disagreement names its input.
        EXPECT_EQ(scan_json_shallow(text, 127).has_value(), tree_accepts(text)) << text;
    }
}

// nlohmann's parser takes a NUL byte between tokens for the end of the
// input: a document followed by a NUL and anything must still be refused, in
// every form the stores read it.
TEST(TreeReader, RefusesANulByteAfterTheValue)
{
    // The second text is the store document followed by a NUL and "{". The length 49 keeps both
    // bytes, which a C string construction would drop.
    for (std::string text : { std::string("2\0\x03" "2", 4), std::string("{\"schemaVersion\":1,\"workspaceId\":\"w\",\"runs\":[]}\0{", 49) }) {
        // A keep depth of 0, 1 and all levels covers both the pruned and the unpruned reading
        // paths.
        for (size_t keep : { size_t { 0 }, size_t { 1 }, FULL }) {
            auto tree = read_json_tree(text, JsonReadOptions { .keep_depth = keep });
            ASSERT_FALSE(tree) << keep;
            EXPECT_EQ(tree.error().offset, text.find('\0'));
            // The column is the offset plus one. For "2", NUL, 0x03, "2" the NUL sits at offset 1,
            // so the message says column 2.
            EXPECT_EQ(describe_json_error(text, tree.error()),
                "syntax error while parsing value - unexpected NUL byte at line 1 column " + std::to_string(text.find('\0') + 1));
        }
    }
}

// nlohmann skips a leading byte order mark; it is no JSON white space.
TEST(TreeReader, RefusesAByteOrderMark)
{
    for (size_t keep : { size_t { 0 }, size_t { 1 }, FULL }) {
        auto tree = read_json_tree("\xEF\xBB\xBF{\"schemaVersion\":1}", JsonReadOptions { .keep_depth = keep });
        ASSERT_FALSE(tree) << keep;
        // The refusal is placed at offset 0, at the first byte of the mark, not after it.
        EXPECT_EQ(tree.error().offset, 0u);
    }
}

// The stores have always refused with nlohmann's parser's texts and
// positions; the reader keeps them on its own lexer.
TEST(TreeReader, RefusesWithTheStoresTexts)
{
    struct Case {
        std::string text;
        // Every refusal points into a string literal, so a view is enough here.
        std::string_view refusal;
    };
    std::vector<Case> const cases = {
        { "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1" },
        { "[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4" },
        { "[1 2]", "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 4" },
        { "[01]", "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 3" },
        { "{\"a\" 1}", "syntax error while parsing object separator - unexpected number literal; expected ':' at line 1 column 6" },
        { "{1:2}", "syntax error while parsing object key - unexpected number literal; expected string literal at line 1 column 2" },
        { "{\"a\":1,}", "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 8" },
        { "{\"a\":1 x}", "syntax error while parsing object - invalid literal; last read: '1 x'; expected '}' at line 1 column 8" },
        { "{\"a\":1}}", "syntax error while parsing value - unexpected '}'; expected end of input at line 1 column 8" },
        { "tru", "syntax error while parsing value - invalid literal; last read: 'tru' at line 1 column 4" },
        { "{\n  \"a\": tru\n}", "syntax error while parsing value - invalid literal; last read: '\"a\": tru<U+000A>' at line 2 column 11" },
        { "\"tab\there\"",
            "syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: "
            "'\"tab<U+0009>' at line 1 column 5" },
        { "[\"\x01\"]",
            "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"<U+0001>' at "
            "line 1 column 3" },
        { "\"\\x\"", "syntax error while parsing value - invalid string: forbidden character after backslash; last read: '\"\\x' at line 1 column 3" },
        { "\"\\u12\"", "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex digits; last read: '\"\\u12\"' at line 1 column 6" },
        { "\"\\ud800\\u0041\"",
            "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
            "'\"\\ud800\\u0041' at line 1 column 13" },
        { "\"\\udc00\"",
            "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\udc00' at line 1 column 7" },
        { "[\"\xc3\"]", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xc3\"' at line 1 column 4" },
        { "\"abc", "syntax error while parsing value - invalid string: missing closing quote; last read: '\"abc' at line 1 column 5" },
        { "-x", "syntax error while parsing value - invalid number; expected digit after '-'; last read: '-x' at line 1 column 2" },
        { "1.", "syntax error while parsing value - invalid number; expected digit after '.'; last read: '1.' at line 1 column 3" },
        { "1e", "syntax error while parsing value - invalid number; expected '+', '-', or digit after exponent; last read: '1e' at line 1 column 3" },
        { "1e+", "syntax error while parsing value - invalid number; expected digit after exponent sign; last read: '1e+' at line 1 column 4" },
        { "[1e400]", "[json.exception.out_of_range.406] number overflow parsing '1e400' at line 1 column 6" },
        { "\xEF\xBB", "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBB' at line 1 column 3" },
        { std::string(128, '['), "recursion limit exceeded at line 1 column 128" },
    };
    for (auto const& [text, refusal] : cases) {
        auto tree = read_json_tree(text, JsonReadOptions { .keep_depth = FULL });
        ASSERT_FALSE(tree) << text;
        EXPECT_EQ(describe_json_error(text, tree.error()), refusal);
    }
}

// Where a value ends places the refusals of the readers built on the tree: a
// number's end takes one byte of look-ahead, and a container too deep to keep
// ends after its opening bracket.
TEST(TreeReader, KeepsKindsAndEnds)
{
    // With keep_depth 2 the root and its direct values are kept. The object inside "a" sits at
    // level 3, so it is recorded with its kind only.
    auto tree = read_json_tree(R"({"a":[1,{"z":[]}],"b":-3,"c":1.50,"d":"x","e":[true] })", JsonReadOptions { .keep_depth = 2 });
    ASSERT_TRUE(tree);
    struct Expected {
        std::string_view name;
        JsonNode::Kind kind;
        size_t end;
        std::string_view text;
    };
    // The end offsets are traced on the text. Strings and kept containers end just past their
    // closing byte: "x" closes at 40 → 41, and "a"'s ']' at 16 → 17. Numbers end one byte past
    // their own end because of the look-ahead: "-3" occupies 22..23 and the comma at 24 gives 25,
    // and "1.50" gives 34 the same way. "e" closes at 51 → 52. Numbers keep their raw text, so the
    // trailing zero of 1.50 survives.
    std::vector<Expected> const expected = {
        { "a", JsonNode::Kind::Array, 17, "" },
        { "b", JsonNode::Kind::Negative, 25, "-3" },
        { "c", JsonNode::Kind::Float, 34, "1.50" },
        { "d", JsonNode::Kind::String, 41, "x" },
        { "e", JsonNode::Kind::Array, 52, "" },
    };
    ASSERT_EQ(tree->members.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        auto const& [name, value] = tree->members[i];
        EXPECT_EQ(name, expected[i].name);
        EXPECT_EQ(value.kind, expected[i].kind) << name;
        EXPECT_EQ(value.end, expected[i].end) << name;
        EXPECT_EQ(value.string, expected[i].text) << name;
    }
    auto const& items = tree->members[0].value.items;
    ASSERT_EQ(items.size(), 2u);
    // The number 1 at offset 6 ends at 8, after the comma it looked ahead to.
    EXPECT_EQ(items[0].kind, JsonNode::Kind::Unsigned);
    EXPECT_EQ(items[0].end, 8u);
    EXPECT_EQ(items[1].kind, JsonNode::Kind::Object);
    // The pruned object opens at offset 8 and ends at 9, just after its '{', and none of its
    // members are read.
    EXPECT_EQ(items[1].end, 9u);
    EXPECT_TRUE(items[1].members.empty());
    // The root's '}' is at 53, after the space at 52, so the document ends at 54.
    EXPECT_EQ(tree->end, 54u);
}

TEST(ShallowScan, KeepsTheOuterLevelLikeTheTreeReader)
{
    auto text = R"({"schema\u0056ersion":2,"workspaceId":"w","runs":[1,{"a":[]}],"n":-3,"f":1.0,"big":18446744073709551615})";
    auto fast = scan_json_shallow(text, 127);
    auto tree = read_json_tree(text, JsonReadOptions { .keep_depth = FULL });
    ASSERT_TRUE(fast && tree);
    ASSERT_EQ(fast->members.size(), tree->members.size());
    for (size_t i = 0; i < fast->members.size(); ++i) {
        EXPECT_EQ(fast->members[i].name, tree->members[i].name);
        EXPECT_EQ(fast->members[i].value.kind, tree->members[i].value.kind) << fast->members[i].name;
        // unsigned_value is compared for every member, including non-numbers, so the readers must
        // also leave the same value where none is read.
        EXPECT_EQ(fast->members[i].value.unsigned_value, tree->members[i].value.unsigned_value) << fast->members[i].name;
    }
    EXPECT_EQ(fast->members[0].name, "schemaVersion");
}

TEST(ShallowScan, RandomMutationsAgreeWithTheTreeReader)
{
    // The base mixes escapes, nested arrays, a negative float with an exponent, and literals, so
    // single edits land in every branch of the grammar.
    std::string const base = R"({"schemaVersion":1,"workspaceId":"w\u00e9\n","runs":[{"id":"r-1","n":[1,-2.5e3,true,null],"s":"\"q\""},[]]})";
    // Besides JSON syntax, the alphabet holds a control byte, a valid two-byte UTF-8 pair when
    // adjacent, and a byte never valid in UTF-8.
    std::string const alphabet = "{}[]\":,\\ -+.eE0123456789tfnulrsa\x01\xc3\xa9\xff";
    // The fixed seed makes any failing mutation reproducible.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // At most 3 erasures from a base of over 100 bytes keep the text non-empty, so the
            // modulo never divides by zero.
            size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = alphabet[random() % alphabet.size()]; break;
            case 1: text.erase(at, 1); break;
            default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            }
        }
        // ASSERT stops at the first disagreement, printing that text rather than thousands of
        // follow-on failures.
        ASSERT_EQ(scan_json_shallow(text, 127).has_value(), tree_accepts(text)) << text;
    }
}

}
}
