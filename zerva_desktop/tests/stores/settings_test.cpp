/*
 * Tests for workspace settings: what parse_app_settings accepts, and the message and position it
 * reports when it refuses. The set_settings command writes .zerva/settings.json in a fixed pretty
 * layout and records the parsed settings in the app's SettingsCache. get_settings answers the
 * stored values in a compact form, or DEFAULTS when the file is missing or cannot be parsed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/stores/app_settings.hpp"
#include "commands/stores/settings_cache.hpp"
#include "stores/store_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::read_text;
using test::write_text;

// What get_settings answers when no usable file exists; the key order matches the layout that
// set_settings writes.
constexpr char const* DEFAULTS = R"({"theme":"auto","fontSize":13,"tabSize":4,"wordWrap":false,"showLineNumbers":true})";

// Opens depth brackets and then closes them all, so depth 2 gives "[[]]".
std::string nested_arrays(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(AppSettingsReader, AcceptsTheRecordItsAlternativeFormsAndSkipsUnknownKeys)
{
    struct Case {
        std::string text;
        AppSettings expected;
    };
    // Accepted: sizes across the whole u32 range from 0 to 4294967295, any key order, and unknown
    // keys, which are ignored. Also accepted are the five values as an array in field order, the
    // theme as a one-key object naming the variant, and surrounding whitespace. Arrays nested 126
    // deep inside the object pass. The array case shows that a default AppSettings equals auto,
    // 13, 4, false, true.
    Case const cases[] = {
        { R"({"theme":"dark","fontSize":0,"tabSize":4294967295,"wordWrap":true,"showLineNumbers":false})", { Theme::Dark, 0, 4294967295u, true, false } },
        { R"({"showLineNumbers":true,"wordWrap":false,"tabSize":2,"fontSize":14,"theme":"light","extra":{"x":[1,2]}})", { Theme::Light, 14, 2, false, true } },
        { R"(["auto",13,4,false,true])", {} },
        { R"({"theme":{"dark":null},"fontSize":13,"tabSize":4,"wordWrap":false,"showLineNumbers":true})", { Theme::Dark, 13, 4, false, true } },
        { " {\"theme\":\"auto\",\"fontSize\":13,\"tabSize\":4,\"wordWrap\":false,\"showLineNumbers\":true,\"deep\":" + nested_arrays(126) + "} \n", {} },
    };
    for (auto const& c : cases) {
        auto parsed = parse_app_settings(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(AppSettingsReader, RefusesWithTheReadersMessageAndPosition)
{
    auto const base = [](std::string const& theme, std::string const& font, std::string const& wrap) {
        return "{\"theme\":" + theme + ",\"fontSize\":" + font + ",\"tabSize\":4,\"wordWrap\":" + wrap + ",\"showLineNumbers\":true}";
    };
    struct Case {
        std::string text;
        std::string fragment;
    };
    // Refused: theme names in any case other than lowercase, sizes with a fraction, sign or
    // exponent or above u32, a non-boolean wordWrap, missing or duplicated fields, and an array of
    // four values. Also refused are trailing text, arrays 128 deep inside the object, null and the
    // empty text.
    Case const cases[] = {
        { base("\"Dark\"", "13", "false"), "unknown variant `Dark`" },
        { base("\"auto\"", "13.5", "false"), "expected u32" },
        { base("\"auto\"", "-1", "false"), "expected u32" },
        { base("\"auto\"", "4294967296", "false"), "expected u32" },
        { base("\"auto\"", "1e1", "false"), "expected u32" },
        { base("\"auto\"", "13", "1"), "expected a boolean" },
        { base("{\"dark\":1}", "13", "false"), "invalid type" },
        { R"({"theme":"auto","fontSize":13,"wordWrap":false})", "missing field `tabSize`" },
        { R"({"theme":"auto","theme":"dark","fontSize":13,"tabSize":4,"wordWrap":false,"showLineNumbers":true})", "duplicate field `theme`" },
        { R"(["auto",13,4,false])", "invalid length 4" },
        { base("\"auto\"", "13", "false") + " {}", "syntax error" },
        { "{\"theme\":\"auto\",\"x\":" + nested_arrays(128) + "}", "recursion limit exceeded" },
        { "null", "invalid type: null" },
        { "", "syntax error" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_app_settings(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.fragment), std::string::npos) << c.text << " -> " << parsed.error();
        // Every non-empty text must report a position; the empty text is only required to say
        // syntax error.
        if (!c.text.empty()) {
            EXPECT_NE(parsed.error().find(" at line 1 column "), std::string::npos) << parsed.error();
        }
    }
    auto multi_line = parse_app_settings("{\n  \"theme\": \"Dark\",\n  \"fontSize\": 13, \"tabSize\": 4, \"wordWrap\": false, \"showLineNumbers\": true\n}");
    ASSERT_FALSE(multi_line);
    EXPECT_NE(multi_line.error().find(" at line 2 column "), std::string::npos) << multi_line.error();
}

TEST(SettingsCommands, WriteTheFixedLayoutAndReadItBack)
{
    test::TestApp app;
    test::TempDir dir;
    auto root = dir.file("new/workspace");
    // The workspace folder does not exist yet, and the unknown "x" key must not reach the written
    // file.
    auto set = app.invoke("main", "set_settings",
        { { "workspaceRoot", root }, { "json", R"({"theme":"dark","fontSize":15,"tabSize":2,"wordWrap":true,"showLineNumbers":false,"x":1})" } });
    EXPECT_TRUE(test::resolved(set).is_null());
    // The file is written in exactly this layout: two-space indent, fields in declared order,
    // lowercase theme and no unknown keys.
    EXPECT_EQ(read_text(root + "/.zerva/settings.json"),
        "{\n  \"theme\": \"dark\",\n  \"fontSize\": 15,\n  \"tabSize\": 2,\n  \"wordWrap\": true,\n  \"showLineNumbers\": false\n}");
    EXPECT_EQ(test::resolved(app.invoke("main", "get_settings", { { "workspaceRoot", root } })),
        R"({"theme":"dark","fontSize":15,"tabSize":2,"wordWrap":true,"showLineNumbers":false})");
    // After the set, the cache holds the parsed record for this root.
    auto cached = app.app().state<SettingsCache>().recorded(root);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->tab_size, 2u);

    // The refused set leaves the earlier file in place, still holding "dark".
    auto refused = app.invoke("main", "set_settings", { { "workspaceRoot", root }, { "json", R"({"theme":"Dark"})" } });
    EXPECT_EQ(test::rejected(refused).rfind("io error on (settings): unknown variant `Dark`", 0), 0u) << test::rejected(refused);
    EXPECT_NE(read_text(root + "/.zerva/settings.json").find("\"dark\""), std::string::npos);
}

TEST(SettingsCommands, AnswerTheDefaultsForAMissingOrUnusableFile)
{
    test::TestApp app;
    test::TempDir dir;
    auto get = [&] { return test::resolved(app.invoke("main", "get_settings", { { "workspaceRoot", dir.path() } })); };
    EXPECT_EQ(get(), DEFAULTS);
    ::mkdir(dir.file(".zerva").c_str(), 0755);
    // Null, missing fields, a four-value array and invalid UTF-8 each fail to parse, and get
    // answers DEFAULTS instead of an error.
    for (std::string bad : { "null", "{}", R"(["auto",13,4,false])", "{\"theme\":\"\xff\"}" }) {
        write_text(dir.file(".zerva/settings.json"), bad);
        EXPECT_EQ(get(), DEFAULTS) << bad;
    }
    // A hand-written file with CRLF, extra spaces and an unknown key parses. get answers the
    // compact form, and the file itself is left exactly as written.
    std::string hand_written = "{ \"tabSize\" : 8,\r\n\"theme\":\"light\", \"fontSize\":12, \"wordWrap\":false,\"showLineNumbers\":true, \"note\":\"kept\" }";
    write_text(dir.file(".zerva/settings.json"), hand_written);
    EXPECT_EQ(get(), R"({"theme":"light","fontSize":12,"tabSize":8,"wordWrap":false,"showLineNumbers":true})");
    EXPECT_EQ(read_text(dir.file(".zerva/settings.json")), hand_written);
}

}
}
