/*
 * Integration tests for stopping the service host. Each case spawns a host in a named mode through
 * the fixture. It then drives servicehost_stop, app teardown, the heartbeat watchdog or a stalled
 * servicehost_send, and checks which processes end, which events and frames appear, and what
 * status reports afterwards. Environment variables and host_state().timings are set before
 * spawn_ready, which shortens the ping, watchdog and stall periods so the cases finish in seconds.
 * The last case runs the zerva-invoke tool as its own process, feeding one JSON command per line
 * on stdin and reading one JSON line per answer or event from stdout.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <zerva/os/child_process.hpp>
#include <zerva/os/path_search.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/servicehost/servicehost_state.hpp"
#include "app/teardown.hpp"
#include "servicehost/host_fixture.hpp"
#include "support/input_pipe.hpp"

using namespace zerva;
using namespace zerva::test;
using namespace std::chrono_literals;

namespace {

using ServiceHostStop = HostTest;

// Turns a JSON array of numbers into ints, keeping the array's order; an empty array gives an
// empty vector.
std::vector<int> ints(OrderedJson const& array)
{
    std::vector<int> out;
    for (auto const& value : array)
        out.push_back(value.get<int>());
    return out;
}

TEST_F(ServiceHostStop, StopEndsTheTreeButNotTheCompanion)
{
    // The companion is known by its executable's name, ASCII case ignored.
    auto pet = resources() + "/zervaDESKTOPpet";
    // Copying /bin/sh gives the companion a real executable under the odd-cased name, and
    // owner_all lets the owner run the copy.
    std::filesystem::copy_file("/bin/sh", pet);
    std::filesystem::permissions(pet, std::filesystem::perms::owner_all);
    // ScopedEnv holds ZERVA_FAKE_PET at the copied shell's path for the life of this test, and the
    // host is spawned after it is set.
    ScopedEnv pet_env("ZERVA_FAKE_PET", pet.c_str());
    auto host_pid = spawn_ready("tree")["pid"].get<int>();
    std::optional<OrderedJson> tree;
    // Each poll rescans every frame received so far and keeps the last tree event, so the wait
    // ends once at least one tree event has been parsed.
    ASSERT_TRUE(eventually([&] {
        for (auto const& frame : frames()) {
            if (frame.starts_with(R"({"type":"event","topic":"tree")"))
                tree = parse_ordered_json(frame).value();
        }
        return tree.has_value();
    }));
    // These three pid lists drive the checks below: every descendant must end, while the companion
    // and its child must survive the stop.
    auto descendants = ints((*tree)["descendants"]);
    int companion = (*tree)["companion"].get<int>();
    int companion_child = (*tree)["companionChild"].get<int>();

    EXPECT_TRUE(resolved(app().invoke("main", "servicehost_stop", Json::object())).is_null());
    EXPECT_TRUE(eventually([&] { return process_ended(host_pid); }));
    // The orphan (its parent shell already ended) is found by session.
    for (int pid : descendants)
        EXPECT_TRUE(eventually([&] { return process_ended(pid); })) << pid;
    // The companion and its child outlive the stop, so the test kills them itself below to keep
    // them from outlasting it.
    EXPECT_FALSE(process_ended(companion));
    EXPECT_FALSE(process_ended(companion_child));
    ::kill(companion_child, SIGKILL);
    ::kill(companion, SIGKILL);
}

TEST_F(ServiceHostStop, TeardownStopsTheHostAndDoesNotCountIt)
{
    auto pid = spawn_ready("normal")["pid"].get<int>();
    // counts.any() being false means teardown stopped the host without counting it among what it
    // tore down.
    auto counts = desktop::teardown_all(app().app());
    EXPECT_FALSE(counts.any());
    EXPECT_FALSE(status()["running"].get<bool>());
    EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
    // The host was asked to shut down before it was killed.
    EXPECT_TRUE(wait_for_frame(R"({"type":"echo","frame":"{\"id\":\"shutdown\",\"method\":\"pet.disable\",\"type\":\"request\",\"version\":1}"})"));
    EXPECT_TRUE(events_named("servicehost://exit").empty());
}

TEST_F(ServiceHostStop, SilentHostIsKilledOnceByTheWatchdog)
{
    // Pings every 200 ms, a 500 ms pong time-out and a 100 ms watchdog tick mean that a host in
    // "no-pong" mode is declared dead well within a second.
    ScopedEnv ping("ZERVA_SERVICEHOST_PING_MS", "200");
    ScopedEnv timeout("ZERVA_SERVICEHOST_PONG_TIMEOUT_MS", "500");
    host_state().timings.watchdog_tick = 100ms;
    auto pid = spawn_ready("no-pong")["pid"].get<int>();
    ASSERT_TRUE(eventually([&] { return !events_named("servicehost://exit").empty(); }));
    EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
    // Waiting for the host's threads to go idle before counting ensures that a second watchdog
    // firing, if there were one, would already have recorded its event.
    ASSERT_TRUE(host_state().threads->wait_idle(5s));
    auto exits = events_named("servicehost://exit");
    ASSERT_EQ(exits.size(), 1u);
    // The exact record has a null exitCode, generation 1 for the first spawn and the heartbeat
    // reason code, with keys in sorted order.
    auto record = R"({"exitCode":null,"generation":1,"pid":)" + std::to_string(pid) + R"(,"reasonCode":"servicehost_heartbeat_timeout"})";
    EXPECT_EQ(to_json_text(exits[0].payload), record);
    // Counts frames that mention servicehost.exit; exactly one synthetic exit frame must go out,
    // matching the single event.
    size_t synthetic = 0;
    for (auto const& frame : frames())
        synthetic += frame.find("servicehost.exit") != std::string::npos;
    EXPECT_EQ(synthetic, 1u);
    EXPECT_FALSE(status()["running"].get<bool>());
}

TEST_F(ServiceHostStop, AnsweringHostOutlivesTheWatchdog)
{
    ScopedEnv ping("ZERVA_SERVICEHOST_PING_MS", "200");
    // The time-out here is 1500 ms with 200 ms pings, so the 2500 ms sleep below passes the
    // time-out by a full second.
    ScopedEnv timeout("ZERVA_SERVICEHOST_PONG_TIMEOUT_MS", "1500");
    host_state().timings.watchdog_tick = 100ms;
    spawn_ready("normal");
    // Well past the time-out: only the pongs keep it alive.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(status()["running"].get<bool>());
    EXPECT_TRUE(events_named("servicehost://exit").empty());
}

TEST_F(ServiceHostStop, HostThatStopsReadingCannotHoldTheStop)
{
    auto pid = spawn_ready("stops-reading-stdin")["pid"].get<int>();
    // Far more than a pipe holds: the write stalls.
    std::string big(4 << 20, 'x');
    // The send runs on its own thread because it is expected to block on the full pipe, while this
    // thread issues the stop.
    auto stalled = std::async(std::launch::async, [&] { return app().invoke("main", "servicehost_send", Json { { "frame", big } }); });
    // Waiting until the host's stdin pipe is full makes sure the stop below starts while the write
    // is really stalled.
    EXPECT_TRUE(eventually([&] { return input_pipe_full(pid); }));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(resolved(app().invoke("main", "servicehost_stop", Json::object())).is_null());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
    // Only the message prefix is checked, by rfind(..., 0) == 0, because the text after it depends
    // on how the write failed.
    EXPECT_EQ(rejected(stalled.get()).rfind("io error on (servicehost): failed to write to host stdin: ", 0), 0u);
}

TEST_F(ServiceHostStop, StalledSendFailsAfterTheLimit)
{
    // With a 200 ms stall limit, the 4 MiB send fails with "timed out", and the status check below
    // shows the host is still running afterwards.
    host_state().timings.input_stall_limit = 200ms;
    spawn_ready("stops-reading-stdin");
    std::string big(4 << 20, 'x');
    EXPECT_EQ(rejected(app().invoke("main", "servicehost_send", Json { { "frame", big } })),
        "io error on (servicehost): failed to write to host stdin: timed out");
    EXPECT_TRUE(status()["running"].get<bool>());
}

// The headless driver, as a script or a person would use it.
TEST(ServiceHostInvokeTool, SpawnSendAndStop)
{
    TempDir folder;
    // Lays out a folder as the tool expects: zerva-invoke beside
    // desktop-services/dist/host.bundle.mjs, which is the script the spawn answer must name.
    std::filesystem::copy_file(ZERVA_INVOKE_PATH, folder.file("zerva-invoke"));
    std::filesystem::permissions(folder.file("zerva-invoke"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder.file("desktop-services/dist"));
    std::filesystem::copy_file(std::string(ZERVA_TEST_FIXTURES) + "/fake_host.mjs", folder.file("desktop-services/dist/host.bundle.mjs"));
    auto node = os::find_on_path("node");
    ASSERT_TRUE(node.has_value());
    auto child = os::spawn({
        .program = folder.file("zerva-invoke"),
        .env = { { "ZERVA_NODE_BINARY", *node }, { "ZERVA_FAKE_HOST_MODE", "normal" } },
        .stdin_mode = os::Stdio::Pipe,
        .stdout_mode = os::Stdio::Pipe,
    });
    ASSERT_TRUE(child.has_value());
    // Three commands, one JSON object per line: spawn, send "hello\n", then stop.
    std::string input = R"({"label":"main","cmd":"servicehost_spawn","args":{}})"
                        "\n"
                        R"({"label":"main","cmd":"servicehost_send","args":{"frame":"hello\n"}})"
                        "\n"
                        R"({"label":"main","cmd":"servicehost_stop","args":{}})"
                        "\n";
    ASSERT_TRUE(os::write_all(child->stdin_pipe().get(), input).has_value());
    // Resetting the stdin handle closes the pipe, so the tool sees the end of its input and can
    // finish; only then can read_to_end return.
    child->stdin_pipe().reset();
    auto output = os::read_to_end(child->stdout_pipe().get());
    ASSERT_TRUE(output.has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
    std::vector<OrderedJson> lines;
    std::istringstream stream(*output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(parse_ordered_json(line).value());
    // The ready frame may come before the start's answer.
    auto first = std::find_if(lines.begin(), lines.end(), [](auto const& line) { return line.contains("answer"); });
    ASSERT_NE(first, lines.end()) << *output;
    EXPECT_EQ((*first)["answer"]["script"], folder.file("desktop-services/dist/host.bundle.mjs"));
    EXPECT_EQ((*first)["answer"]["generation"], 1);
    bool echoed = false;
    for (auto const& line : lines)
        echoed = echoed || (line.value("event", "") == "servicehost://frame" && line["payload"] == R"({"type":"echo","frame":"hello"})");
    EXPECT_TRUE(echoed) << *output;
    size_t null_answers = 0;
    for (auto const& line : lines)
        null_answers += line.contains("answer") && line["answer"].is_null();
    // Exactly two null answers are expected, for the send and the stop; the spawn's answer is an
    // object.
    EXPECT_EQ(null_answers, 2u) << *output;
    // The pid comes from the spawn answer, and that process must end after the stop.
    EXPECT_TRUE(eventually([&] { return process_ended((*first)["answer"]["pid"].get<int>()); }));
}

}
