/*
 * Integration tests for the lsp_* commands: listing the registered servers, spawning clangd
 * sessions, sending framed JSON-RPC, reading replies from a session's own channel, stopping
 * sessions, and the exact rejection texts. Most tests go through TestApp::invoke on the "main"
 * label, and one runs the invoke binary as a child with an empty PATH and reads its first output
 * line. Sessions stay in LspState until lsp_stop removes them, and sends or stops for unknown ids
 * resolve to null. One test puts a fake server from the fixtures first on PATH before the app
 * starts.
 */
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <variant>
#include <zerva/os/child_process.hpp>
#include <zerva/os/path_search.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>

#include "commands/lsp/lsp_state.hpp"
#include "support/eventually.hpp"
#include "support/input_pipe.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::rejected;
using test::resolved;

std::string framed(std::string const& body)
{
    // The header counts the body's bytes, so "{}" becomes "Content-Length: 2\r\n\r\n{}".
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Only string items are searched; any other JSON item on the channel is passed over.
bool any_item_contains(std::vector<test::TestApp::ChannelItem> const& items, std::string_view text)
{
    for (auto const& item : items) {
        if (item.item.is_string() && item.item.get<std::string>().find(text) != std::string::npos)
            return true;
    }
    return false;
}

uint64_t session_number(OrderedJson const& reply, std::string_view prefix)
{
    // rfind(prefix, 0) is 0 only when the id starts with the prefix; the rest is then read as the
    // number, so "lsp-7" gives 7.
    auto id = reply.at("id").get<std::string>();
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    return std::stoull(id.substr(prefix.size()));
}

TEST(LspList, WithAnEmptyPathNoServerIsInstalled)
{
    test::TempDir cwd;
    // With an empty PATH no server command can be found, so every record below must report
    // installed as false.
    auto child = os::spawn({ .program = ZERVA_INVOKE_PATH, .cwd = cwd.path(), .env = { { "PATH", "" } },
        .stdin_mode = os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe });
    ASSERT_TRUE(child);
    ASSERT_TRUE(os::write_all(child->stdin_pipe().get(), R"({"label":"main","cmd":"lsp_list","args":{}})" "\n"));
    // Closing the write end tells the child no more commands come, so it can finish and
    // read_to_end can reach end of file.
    child->stdin_pipe().reset();
    auto output = os::read_to_end(child->stdout_pipe().get());
    ASSERT_TRUE(output);
    ASSERT_TRUE(child->wait());
    // Only the first output line holds the answer for the one command sent.
    auto line = parse_json(output->substr(0, output->find('\n')));
    ASSERT_TRUE(line) << *output;
    auto const& list = (*line)["answer"];
    ASSERT_EQ(list.size(), 5u) << *output;
    std::vector<std::string> ids;
    for (auto const& record : list) {
        ids.push_back(record["id"]);
        EXPECT_EQ(record["installed"], false);
        // Four fields per record: id, extensions, command and installed, as the cpp record in the
        // next test shows.
        EXPECT_EQ(record.size(), 4u);
    }
    EXPECT_EQ(ids, (std::vector<std::string> { "typescript", "python", "cpp", "rust", "go" }));
}

TEST(LspList, ReportsRecordsInDeclaredOrder)
{
    test::TestApp app;
    auto list = resolved(app.invoke("main", "lsp_list", Json::object()));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(to_json_text(list[2]), R"({"id":"cpp","extensions":[".c",".cc",".cpp",".cxx",".h",".hpp"],"command":"clangd","installed":true})");
    EXPECT_EQ(to_json_text(list[4]["extensions"]), R"([".go"])");
}

TEST(LspSpawn, ClangdAnswersAFramedInitializeOnItsOwnChannel)
{
    // As the shell does at start: a server gone away is an EPIPE, not a signal.
    os::ignore_sigpipe();
    test::TestApp app;
    test::TempDir root;
    // Two sessions on channels 11 and 12; their ids differ only in the number after "lsp-", which
    // rises by one per spawn.
    auto first = resolved(app.invoke("main", "lsp_spawn", { { "language", "cpp" }, { "workspaceRoot", root.path() }, { "onMessage", "__CHANNEL__:11" } }));
    auto second = resolved(app.invoke("main", "lsp_spawn", { { "language", "cpp" }, { "workspaceRoot", root.path() }, { "onMessage", "__CHANNEL__:12" } }));
    EXPECT_EQ(to_json_text(first), R"({"id":")" + first["id"].get<std::string>() + R"(","language":"cpp","workspace_root":")" + root.path() + R"("})");
    EXPECT_EQ(session_number(second, "lsp-"), session_number(first, "lsp-") + 1);

    std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}})";
    // The send resolves to null once written; the server's reply comes only on channel 11.
    EXPECT_EQ(resolved(app.invoke("main", "lsp_send", { { "id", first["id"] }, { "message", framed(initialize) } })), OrderedJson(nullptr));
    // The reply body has no line feed of its own: it arrives as the stream's
    // last piece once the server exits.
    std::string shutdown = R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})";
    std::string exit = R"({"jsonrpc":"2.0","method":"exit"})";
    // Both messages go in one send: the server answers id 2 and then exits, which ends its output
    // stream.
    EXPECT_EQ(resolved(app.invoke("main", "lsp_send", { { "id", first["id"] }, { "message", framed(shutdown) + framed(exit) } })), OrderedJson(nullptr));
    EXPECT_TRUE(app.wait_for_channel(11, [](auto const& items) {
        return any_item_contains(items, "\"capabilities\"") && any_item_contains(items, "\"id\":2");
    }, std::chrono::seconds(30)));
    auto items = app.channel_items(11);
    ASSERT_FALSE(items.empty());
    // The first line is the header and the second is the blank separator, its carriage return
    // dropped by the line splitter.
    EXPECT_EQ(items[0].item.get<std::string>().rfind("Content-Length: ", 0), 0u);
    EXPECT_EQ(items[1].item, "");
    // Channel 12 stays empty, since each session's output goes only to the channel it was spawned
    // with.
    EXPECT_TRUE(app.channel_items(12).empty());

    // The server that exited stays registered; writing to it fails once its
    // end of the pipe is gone (its last reply can arrive just before that).
    window::InvokeAnswer after_exit;
    // Retried because a send can still succeed until the exited server's end of the pipe is
    // closed.
    EXPECT_TRUE(test::eventually([&] {
        after_exit = app.invoke("main", "lsp_send", { { "id", first["id"] }, { "message", "x" } });
        return !std::holds_alternative<window::ResolvedJson>(after_exit);
    }));
    EXPECT_EQ(rejected(after_exit), "io error on (lsp): Broken pipe (os error 32)");
    EXPECT_EQ(app.app().state<LspState>().size(), 2u);
    // The first id is stopped twice; stopping an id already removed still resolves to null.
    for (auto const& id : { first["id"], second["id"], first["id"] })
        EXPECT_EQ(resolved(app.invoke("main", "lsp_stop", { { "id", id } })), OrderedJson(nullptr));
    EXPECT_TRUE(app.app().state<LspState>().empty());
}

TEST(LspSpawn, FailuresNameTheirCause)
{
    test::TestApp app;
    // A root that does not exist rejects the spawn with ENOENT's text.
    auto missing_root = app.invoke("main", "lsp_spawn", { { "language", "cpp" }, { "workspaceRoot", "/nonexistent/zerva" }, { "onMessage", "__CHANNEL__:1" } });
    EXPECT_EQ(rejected(missing_root), "io error on (lsp): No such file or directory (os error 2)");
    auto not_installed = app.invoke("main", "lsp_spawn", { { "language", "go" }, { "workspaceRoot", "/" }, { "onMessage", "__CHANNEL__:1" } });
    if (!os::find_on_path("gopls")) {
        EXPECT_EQ(rejected(not_installed), "io error on (lsp): 'gopls' not on PATH \u2014 install it or update lsp_config");
    }
    // Unknown ids are not an error for send or stop: both resolve to null.
    EXPECT_EQ(resolved(app.invoke("main", "lsp_send", { { "id", "lsp-999" }, { "message", "x" } })), OrderedJson(nullptr));
    EXPECT_EQ(resolved(app.invoke("main", "lsp_stop", { { "id", "lsp-999" } })), OrderedJson(nullptr));
    // A spawn without workspaceRoot is rejected with a text naming that argument.
    EXPECT_NE(rejected(app.invoke("main", "lsp_spawn", { { "language", "cpp" } })).find("workspaceRoot"), std::string::npos);
}

}
}

namespace zerva::desktop {
namespace {

// A server that never reads: only the sends to it wait, and stopping it
// ends the wait at once.
TEST(LspSend, AServerThatStopsReadingBlocksOnlyItsOwnSends)
{
    os::ignore_sigpipe();
    // Before any thread of the app exists: the fake server comes first on PATH.
    std::string path = std::string(ZERVA_TEST_FIXTURES) + "/lsp:" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    test::TestApp app;
    test::TempDir root;
    Json spawn_args { { "language", "cpp" }, { "workspaceRoot", root.path() }, { "onMessage", "__CHANNEL__:1" } };
    auto stuck = resolved(app.invoke("main", "lsp_spawn", spawn_args))["id"];
    auto other = resolved(app.invoke("main", "lsp_spawn", spawn_args))["id"];

    auto pending = std::async(std::launch::async, [&] {
        // 4 << 20 is 4194304 bytes, far more than a pipe holds, so this write blocks once the
        // server stops reading.
        return app.invoke("main", "lsp_send", { { "id", stuck }, { "message", std::string(4 << 20, 'x') } });
    });
    // The stuck session's process id, read from its LspState entry, lets the test watch that
    // process's input pipe.
    int stuck_pid = app.app().state<LspState>().read(stuck.get<std::string>(), [](LspEntry& entry) { return entry.child.pid(); }).value();
    // The send waits once the server's input pipe is full.
    EXPECT_TRUE(test::eventually([&] { return test::input_pipe_full(stuck_pid); }));
    // Still not finished after the pipe filled: the send is waiting.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // A send to the other session completes while the first one is blocked.
    EXPECT_EQ(resolved(app.invoke("main", "lsp_send", { { "id", other }, { "message", "ping" } })), OrderedJson(nullptr));
    EXPECT_EQ(resolved(app.invoke("main", "lsp_stop", { { "id", stuck } })), OrderedJson(nullptr));
    // Stopping the stuck session must release the waiting send within ten seconds.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Closed by the stop, or broken by the server's death just before.
    auto text = rejected(pending.get());
    EXPECT_TRUE(text == "io error on (lsp): broken pipe" || text == "io error on (lsp): Broken pipe (os error 32)") << text;
}

}
}
