/*
 * Tests the JSON record readers behind the hello, resize, id and spawn payloads. It checks which
 * texts they accept and the exact refusal each fault yields, including the line and column where
 * reading stopped. A helper maps each reader's result to "ok" or its error text, so one table
 * covers all four readers. A second test checks the array form's field order, string escapes, and
 * the defaults of absent or null lists.
 */
#include <gtest/gtest.h>

#include "payloads.hpp"

using namespace zerva::pty;

namespace {

enum class Record { Hello, Resize, Id, Spawn };

// Collapses the four readers' different result types to one string, so the cases can share a
// table.
std::string refusal(Record record, std::string_view payload)
{
    switch (record) {
    case Record::Hello: {
        auto r = read_hello_payload(payload);
        return r ? "ok" : r.error();
    }
    case Record::Resize: {
        auto r = read_resize_payload(payload);
        return r ? "ok" : r.error();
    }
    case Record::Id: {
        auto r = read_id_payload(payload);
        return r ? "ok" : r.error();
    }
    case Record::Spawn: {
        auto r = read_spawn_payload(payload);
        return r ? "ok" : r.error();
    }
    }
    // Reached only for a value outside the enum; every named case returns above.
    return "?";
}

// Wraps depth nested empty arrays in an extra key the reader must skip. In the 127 case, the
// refusal's column 148 is the 21-character prefix plus the 127th '['.
std::string nested_arrays(int depth)
{
    return "{\"protocol\":2,\"skip\":" + std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "}";
}

}

TEST(JsonRecordReader, RefusalsNameTheFaultAndWhereReadingStopped)
{
    // Each case names the reader to run, the payload text, and the exact string expected back:
    // "ok" or the refusal.
    struct Case {
        Record record;
        std::string payload;
        std::string expected;
    };
    Case const cases[] = {
        // Accepted forms: object, array, extra keys skipped, whitespace around.
        { Record::Hello, R"({"protocol":2})", "ok" },
        { Record::Hello, "[2]", "ok" },
        { Record::Hello, " {\"foo\":[1,{\"a\":null,\"b\":-1.5e3}],\"protocol\":2}\n", "ok" },
        { Record::Hello, nested_arrays(126), "ok" },
        // Whole-payload faults.
        { Record::Hello, "", "EOF while parsing a value at line 1 column 0" },
        { Record::Hello, "   ", "EOF while parsing a value at line 1 column 3" },
        { Record::Hello, R"({"protocol":2}x)", "trailing characters at line 1 column 15" },
        { Record::Hello, R"("x")", "invalid type: string \"x\", expected struct HelloPayload at line 1 column 3" },
        { Record::Hello, "null", "invalid type: null, expected struct HelloPayload at line 1 column 4" },
        { Record::Hello, nested_arrays(127), "recursion limit exceeded at line 1 column 148" },
        // Shape faults take the position of the record's end.
        { Record::Hello, "{}", "missing field `protocol` at line 1 column 2" },
        { Record::Hello, R"({"protocol":2,"protocol":2})", "duplicate field `protocol` at line 1 column 24" },
        { Record::Hello, "[]", "invalid length 0, expected struct HelloPayload with 1 element at line 1 column 2" },
        { Record::Resize, R"(["a",1])", "invalid length 2, expected struct ResizePayload with 3 elements at line 1 column 7" },
        { Record::Hello, "[2,3]", "trailing characters at line 1 column 4" },
        { Record::Hello, "[2,]", "trailing comma at line 1 column 4" },
        { Record::Spawn, R"({"id":"a","program":"/bin/sh","rows":1,"cols":1})", "missing field `cwd` at line 1 column 48" },
        // Types and ranges: the position is where the value ends.
        { Record::Hello, R"({"protocol":"2"})", "invalid type: string \"2\", expected u32 at line 1 column 15" },
        { Record::Hello, R"({"protocol":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14" },
        { Record::Hello, R"({"protocol":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22" },
        { Record::Hello, R"({"protocol":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 15" },
        { Record::Hello, R"({"protocol":true})", "invalid type: boolean `true`, expected u32 at line 1 column 16" },
        { Record::Resize, R"({"id":"a","rows":65536,"cols":1})", "invalid value: integer `65536`, expected u16 at line 1 column 22" },
        { Record::Id, R"({"id":null})", "invalid type: null, expected a string at line 1 column 10" },
        { Record::Id, R"({"id":[]})", "invalid type: sequence, expected a string at line 1 column 6" },
        { Record::Spawn, R"({"id":"a","program":"/p","cwd":"/","args":"x","rows":1,"cols":1})", "invalid type: string \"x\", expected a sequence at line 1 column 45" },
        { Record::Spawn, R"({"id":"a","program":"/p","cwd":"/","env":[["A"]],"rows":1,"cols":1})", "invalid length 1, expected a tuple of size 2 at line 1 column 47" },
        { Record::Spawn, R"({"id":"a","program":"/p","cwd":"/","env":[["A","1","2"]],"rows":1,"cols":1})", "trailing characters at line 1 column 52" },
        // Syntax, with lines counted.
        { Record::Hello, "{\n\"protocol\":\n}", "expected value at line 3 column 1" },
        { Record::Id, R"({"id" "a"})", "expected `:` at line 1 column 7" },
        { Record::Id, R"({"id":"a" "b"})", "expected `,` or `}` at line 1 column 11" },
        { Record::Id, R"({"id":"a",})", "trailing comma at line 1 column 11" },
        { Record::Id, R"({1:2})", "key must be a string at line 1 column 2" },
        { Record::Id, R"({"x":tru})", "expected ident at line 1 column 9" },
        { Record::Id, R"({"x":01})", "invalid number at line 1 column 7" },
        { Record::Id, R"({"id":"abc)", "EOF while parsing a string at line 1 column 10" },
        { Record::Id, R"({"id":"\x"})", "invalid escape at line 1 column 9" },
        { Record::Id, R"({"id":"\ud83d"})", "unexpected end of hex escape at line 1 column 14" },
        { Record::Id, "{\"id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9" },
        { Record::Id, R"({"id":"a")", "EOF while parsing an object at line 1 column 9" },
        { Record::Id, R"([)", "EOF while parsing a list at line 1 column 1" },
    };
    // Streaming the payload labels which case failed.
    for (auto const& c : cases)
        EXPECT_EQ(refusal(c.record, c.payload), c.expected) << c.payload;
}

TEST(JsonRecordReader, SpawnPayloadFieldsDefaultsAndEscapes)
{
    auto full = read_spawn_payload(
        R"(["s\u00e9\ud83d\ude00", "/bin/sh", ["-c", "x"], "/tmp", [["A", "1"]], 24, 80])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->id, "s\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(full->args, (std::vector<std::string> { "-c", "x" }));
    EXPECT_EQ(full->env, (std::vector<StringPair> { { "A", "1" } }));
    EXPECT_EQ(full->rows, 24);
    EXPECT_EQ(full->cols, 80);

    // Absent or null lists take their defaults.
    auto bare = read_spawn_payload(R"({"cols":1,"rows":2,"cwd":"/","program":"/p","id":"b","env":null})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_TRUE(bare->args.empty());
    EXPECT_TRUE(bare->env.empty());
    EXPECT_EQ(bare->rows, 2);
}
