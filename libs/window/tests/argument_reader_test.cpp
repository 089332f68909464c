/*
 * Tests ArgReader's argument decoding for invoke calls. It checks the exact rejection texts, which
 * put the key and command in front of the decoding error, and how optional reads treat null and
 * missing keys. It also covers channel id parsing and the string reads that move text out of the
 * call. Calls are built with call_with, so only the command name and body are set.
 */
#include <gtest/gtest.h>

#include <zerva/window/argument_reader.hpp>

using namespace zerva;
using namespace zerva::window;

namespace {

InvokeCall call_with(std::string command, InvokeBody body)
{
    InvokeCall call;
    call.command = std::move(command);
    call.body = std::move(body);
    return call;
}

}

// Each case pairs a body with one read and the full text that read must reject with.
TEST(ArgReader, RejectionTexts)
{
    struct Case {
        char const* name;
        InvokeBody body;
        std::function<std::optional<std::string>(ArgReader const&)> read;
        std::string expected;
    };
    // Every case runs against command read_file, so each expected text names that command; a read
    // returns its error text, or nullopt on success.
    std::vector<Case> cases = {
        { "missing key", Json::object(), [](ArgReader const& r) { auto v = r.required<std::string>("path"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `path` for command `read_file`: command read_file missing required key path" },
        { "bytes payload", std::vector<uint8_t> { 1, 2 }, [](ArgReader const& r) { auto v = r.required<std::string>("path"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `path` for command `read_file`: command read_file expected a value for key path but the IPC call used a bytes payload" },
        { "optional on bytes payload", std::vector<uint8_t> {}, [](ArgReader const& r) { auto v = r.optional<std::string>("oldPath"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `oldPath` for command `read_file`: command read_file expected a value for key oldPath but the IPC call used a bytes payload" },
        { "wrong type", Json { { "path", 5 } }, [](ArgReader const& r) { auto v = r.required<std::string>("path"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string" },
        { "integer out of range", Json { { "cols", 70000 } }, [](ArgReader const& r) { auto v = r.required<uint16_t>("cols"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `cols` for command `read_file`: invalid value: integer `70000`, expected u16" },
        { "negative to unsigned", Json { { "cols", -1 } }, [](ArgReader const& r) { auto v = r.required<uint32_t>("cols"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `cols` for command `read_file`: invalid value: integer `-1`, expected u32" },
        { "channel not a string", Json { { "onOutput", 3 } }, [](ArgReader const& r) { auto v = r.channel("onOutput"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `onOutput` for command `read_file`: invalid channel value `3`, expected a string in the `__CHANNEL__:ID` format" },
        { "channel without id", Json { { "onOutput", "__CHANNEL__:" } }, [](ArgReader const& r) { auto v = r.channel("onOutput"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `onOutput` for command `read_file`: invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format" },
        { "channel missing", Json::object(), [](ArgReader const& r) { auto v = r.channel("onOutput"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `onOutput` for command `read_file`: command read_file missing required key onOutput" },
        { "byte out of range", Json { { "data", { 1, 256 } } }, [](ArgReader const& r) { auto v = r.required<ByteArg>("data"); return v ? std::nullopt : std::optional(v.error()); },
            "invalid args `data` for command `read_file`: invalid value: integer `256`, expected u8" },
    };
    // A case whose read unexpectedly succeeds yields nullopt and fails the comparison, reporting
    // the case name.
    for (auto& c : cases) {
        auto call = call_with("read_file", c.body);
        ArgReader reader(call);
        EXPECT_EQ(c.read(reader), c.expected) << c.name;
    }
}

TEST(ArgReader, OptionalNullOrMissingIsAbsentAndValuesDecode)
{
    // oldPath is null rather than absent, so both kinds of "no value" are covered alongside a
    // number, a channel and a list.
    auto call = call_with("git_file_diff", Json { { "oldPath", nullptr }, { "n", 7 }, { "channel", "__CHANNEL__:42" }, { "list", { "a", "b" } } });
    ArgReader reader(call);
    auto old_path = reader.optional<std::string>("oldPath");
    ASSERT_TRUE(old_path);
    EXPECT_FALSE(old_path->has_value());
    auto missing = reader.optional<std::string>("other");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_EQ(reader.required<uint32_t>("n"), 7u);
    auto channel = reader.channel("channel");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->id(), 42u);
    EXPECT_EQ(reader.required<std::vector<std::string>>("list"), (std::vector<std::string> { "a", "b" }));

    // An optional read still rejects a present value of the wrong type; only null or missing
    // counts as absent.
    auto numeric = call_with("git_file_diff", Json { { "oldPath", 4 } });
    ArgReader numeric_reader(numeric);
    EXPECT_FALSE(numeric_reader.optional<std::string>("oldPath"));
}

// parse_channel_id takes the whole channel string, prefix included.
TEST(ArgReader, ChannelIdParsing)
{
    EXPECT_EQ(parse_channel_id("__CHANNEL__:0"), 0u);
    // The full unsigned 64-bit range is accepted, and one past it fails rather than wrapping.
    EXPECT_EQ(parse_channel_id("__CHANNEL__:18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(parse_channel_id("__CHANNEL__:18446744073709551616"));
    // The id must be all digits with no sign or trailing characters, and the prefix must match
    // case exactly.
    EXPECT_FALSE(parse_channel_id("__CHANNEL__:1a"));
    EXPECT_FALSE(parse_channel_id("__channel__:1"));
    EXPECT_FALSE(parse_channel_id("__CHANNEL__:-1"));
}

TEST(ArgReader, TakeMovesStringsOutAndReadsLikeRequired)
{
    // A string this large lives on the heap, so a move keeps the same data pointer while a copy
    // would not.
    std::string large(1 << 20, 'x');
    auto call = call_with("team_runs_save", Json { { "json", large }, { "expected", nullptr }, { "n", 3 } });
    // The buffer address is taken before any read, to compare with what take_string returns.
    char const* stored = std::get<Json>(call.body)["json"].get_ref<std::string const&>().data();
    ArgReader reader(call);
    auto taken = reader.take_string("json");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->data(), stored) << "the text was copied, not moved";
    EXPECT_EQ(*taken, large);
    // A null value reads as an absent optional, as with the copying optional read.
    auto expected = reader.take_optional_string("expected");
    ASSERT_TRUE(expected);
    EXPECT_FALSE(expected->has_value());
    // A missing key is absent too, not an error.
    EXPECT_FALSE(reader.take_optional_string("missing").value().has_value());

    // The same rejection texts as the copying reads.
    for (char const* key : { "n", "expected", "absent" }) {
        auto copied = reader.required<std::string>(key);
        auto moved = reader.take_string(key);
        ASSERT_FALSE(copied);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), copied.error()) << key;
    }
    // The optional forms agree as well: a present integer fails both.
    EXPECT_EQ(reader.take_optional_string("n").error(), reader.optional<std::string>("n").error());

    // A reader over a const call copies.
    auto const shared = call_with("team_runs_save", Json { { "json", "kept" } });
    ArgReader copying(shared);
    EXPECT_EQ(copying.take_string("json").value(), "kept");
    EXPECT_EQ(std::get<Json>(shared.body)["json"], "kept");
}
