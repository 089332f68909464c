/*
 * Unit tests for the LSP pieces that need no real server: LspLineSplitter across chunk boundaries,
 * forward_lsp_lines copying a pipe's lines to a channel, and the exact-key lookup in
 * LANGUAGE_SERVERS together with lsp_spawn's rejection of unknown keys.
 */
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>
#include <zerva/os/fd_io.hpp>

#include "commands/lsp/language_servers.hpp"
#include "commands/lsp/lsp_line_splitter.hpp"
#include "commands/lsp/lsp_sessions.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// Collects every item sent under a lock; send always reports success and ignores the channel
// number.
struct RecordingSink final : window::ChannelSink {
    std::mutex lock;
    std::vector<OrderedJson> items;
    bool send(uint64_t, OrderedJson item) override
    {
        std::lock_guard guard(lock);
        items.push_back(std::move(item));
        return true;
    }
};

// Feeds chunks in order, then calls finish so a trailing piece with no line feed still comes out
// as a last line.
std::vector<std::string> split_all(std::vector<std::string> const& chunks)
{
    LspLineSplitter splitter;
    std::vector<std::string> lines;
    for (auto const& chunk : chunks) {
        for (auto& line : splitter.feed(chunk))
            lines.push_back(std::move(line));
    }
    if (auto last = splitter.finish())
        lines.push_back(*last);
    return lines;
}

TEST(LspLines, SplitsAtLineFeedsAndDropsOneCarriageReturn)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // Only one carriage return right before a line feed is dropped, even when split from it across
    // chunks; a lone one inside a line stays, and no input gives no lines.
    Case const cases[] = {
        { { "a\r\nb\n" }, { "a", "b" } },
        { { "a\r\r\n" }, { "a\r" } },
        { { "x\n\nc" }, { "x", "", "c" } },
        { { "Content-Len", "gth: 2\r", "\n\r\n{}" }, { "Content-Length: 2", "", "{}" } },
        { { "a\rb\n" }, { "a\rb" } },
        { {}, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(split_all(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
}

TEST(LspLines, ReaderSendsEveryLineAndDecodesBadBytesLossily)
{
    auto pipe = os::make_pipe();
    ASSERT_TRUE(pipe);
    // The write end is closed so the reader meets end of file; "last" has no line feed, and 0xFF
    // and 0xFE each become U+FFFD.
    ASSERT_TRUE(os::write_all(pipe->write.get(), "ok\n\xff\xfe bad\r\nlast"));
    pipe->write.reset();
    auto sink = std::make_shared<RecordingSink>();
    forward_lsp_lines(std::move(pipe->read), window::Channel(sink, 1));
    std::vector<OrderedJson> expected = { "ok", "\uFFFD\uFFFD bad", "last" };
    EXPECT_EQ(sink->items, expected);
}

TEST(LspKeys, OnlyTheExactKeySelectsAServer)
{
    EXPECT_EQ(LANGUAGE_SERVERS.size(), 5u);
    for (auto const& row : LANGUAGE_SERVERS)
        EXPECT_EQ(find_language_server(row.id), &row);
    EXPECT_EQ(find_language_server("cpp")->command, "clangd");

    test::TestApp app;
    // Case changes, padding, the empty key and an alias all fail both the lookup and the spawn.
    for (std::string key : { "Cpp", "CPP", " cpp", "cpp ", "", "c++" }) {
        EXPECT_EQ(find_language_server(key), nullptr) << key;
        auto answer = app.invoke("main", "lsp_spawn", { { "language", key }, { "workspaceRoot", "/" }, { "onMessage", "__CHANNEL__:1" } });
        EXPECT_EQ(test::rejected(answer), "io error on (lsp): language '" + key + "' is not registered");
    }
    // No rejected spawn left a session behind.
    EXPECT_TRUE(app.app().state<LspState>().empty());
}

}
}
