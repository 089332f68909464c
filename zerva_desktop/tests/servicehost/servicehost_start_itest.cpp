/*
 * Integration tests of servicehost_spawn against the fake host. They cover a ready start and its
 * reuse, concurrent starts, the ready timeout, a host ending before or just after ready, the
 * environment the host gets, and the reset of the diagnostics ring. Generations count starts,
 * including failed ones, within one app. Each test relies on the fixture's TearDown to stop the
 * host and wait for its threads.
 */
#include <future>

#include "servicehost/host_fixture.hpp"

using namespace zerva;
using namespace zerva::test;

namespace {

using ServiceHostStart = HostTest;

TEST_F(ServiceHostStart, ReadyHostAnswersAndIsReportedRunning)
{
    auto reply = spawn_ready("normal");
    EXPECT_EQ(reply["script"], resources() + "/desktop-services/dist/host.bundle.mjs");
    EXPECT_EQ(reply["generation"], 1);
    auto pid = reply["pid"].get<int>();
    // The ready line itself is forwarded, after the start was released.
    EXPECT_TRUE(wait_for_frame(R"({"type":"event","topic":"ready","version":1,"payload":{}})"));
    EXPECT_EQ(to_json_text(status()), R"({"running":true,"pid":)" + std::to_string(pid) + R"(,"generation":1})");

    // A spawn while the host runs starts nothing: it returns the same pid and generation, with
    // "<running>" in place of the script.
    auto again = spawn_ready("normal");
    EXPECT_EQ(to_json_text(again), R"({"pid":)" + std::to_string(pid) + R"(,"script":"<running>","generation":1})");

    EXPECT_TRUE(resolved(app().invoke("main", "servicehost_stop", Json::object())).is_null());
    EXPECT_FALSE(status()["running"].get<bool>());
    EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
    EXPECT_TRUE(events_named("servicehost://exit").empty());
}

TEST_F(ServiceHostStart, ConcurrentStartsMakeOneHost)
{
    ScopedEnv env("ZERVA_FAKE_HOST_MODE", "normal");
    auto first = std::async(std::launch::async, [&] { return app().invoke("main", "servicehost_spawn", Json::object()); });
    auto second = std::async(std::launch::async, [&] { return app().invoke("main", "servicehost_spawn", Json::object()); });
    auto a = resolved(first.get());
    auto b = resolved(second.get());
    EXPECT_EQ(a["pid"], b["pid"]);
    EXPECT_EQ(a["generation"], 1);
    EXPECT_EQ(b["generation"], 1);
    // Exactly one of the two racing calls starts the host; the other sees it running, so exactly
    // one answer holds "<running>".
    EXPECT_TRUE((a["script"] == "<running>") != (b["script"] == "<running>"));
}

TEST_F(ServiceHostStart, NeverReadyTimesOutWithRedactedStderrAndKillsTheHost)
{
    // Long enough for node to start and write its stderr on a loaded machine.
    ScopedEnv timeout("ZERVA_SERVICEHOST_READY_TIMEOUT_MS", "+2000");
    // "+2000" is a valid value within 500..60000. The rejection quotes the stderr tail joined with
    // " | ", after secrets are redacted and the home path is shortened.
    auto text = rejected(spawn("never-ready"));
    EXPECT_EQ(text, "io error on (servicehost): host did not emit ready within 2000ms; stderr: "
                    "starting with password: <redacted> in ~/project/config.json | token=<redacted> loaded");
    auto diagnostics = events_named("servicehost://diagnostics");
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(to_json_text(diagnostics.front().payload).rfind(R"({"generation":1,"lines":[)", 0), 0u);
    // The diagnostics event carries the pid, so the test can confirm the timed-out host was
    // killed.
    auto pid = diagnostics.front().payload["pid"].get<int>();
    EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
    EXPECT_FALSE(status()["running"].get<bool>());
}

TEST_F(ServiceHostStart, ExitBeforeReadyFailsAndUsesUpItsGeneration)
{
    // The host never ran, so there is no exit event. "(no stderr)" stands for an empty ring.
    EXPECT_EQ(rejected(spawn("exit-before-ready")),
        "io error on (servicehost): host exited before ready (code=Some(1)); stderr: (no stderr)");
    EXPECT_TRUE(events_named("servicehost://exit").empty());
    // The failed start still consumed generation 1, so the next start gets 2.
    EXPECT_EQ(spawn_ready("normal")["generation"], 2);
}

TEST_F(ServiceHostStart, HostEndingRightAfterReadyLeavesNoRecord)
{
    // The end can land before or after the record is stored: either the
    // start fails, or it succeeds and the end is reported as an exit.
    auto answer = spawn("ready-then-exit");
    if (std::holds_alternative<window::Rejected>(answer)) {
        EXPECT_EQ(rejected(answer), "io error on (servicehost): host exited immediately after ready");
    } else {
        EXPECT_TRUE(app().wait_for_events([](auto const& events) {
            for (auto const& e : events) {
                if (e.name == "servicehost://exit")
                    return true;
            }
            return false;
        }));
    }
    // Waiting for the host threads first means a late exit cannot change the status read below.
    EXPECT_TRUE(host_state().threads->wait_idle(std::chrono::seconds(5)));
    EXPECT_FALSE(status()["running"].get<bool>());
}

// sidecarsDir and appDataDir default to empty. OSTREL_PYTHON is set only for a non-empty argument,
// and appears as null in the dump otherwise. The sidecar ping variable becomes "0" when the app's
// own environment lacks it, and is passed on unchanged, even when empty, when it is set.
TEST_F(ServiceHostStart, HostSeesTheEnvironmentItIsGiven)
{
    struct Row {
        char const* name;
        Json args;
        char const* shell_ping; // nullptr: unset
        char const* expected;
    };
    Row const rows[] = {
        { "defaults", Json::object(), nullptr,
            R"({"OSTREL_PYTHON":null,"ZERVA_APP_DATA_DIR":"","ZERVA_SERVICEHOST_SIDECAR_PING":"0","ZERVA_SIDECARS_DIR":""})" },
        { "arguments, empty python, inherited empty ping", Json { { "sidecarsDir", "" }, { "appDataDir", "/data" }, { "ostrelPython", "" } }, "",
            R"({"OSTREL_PYTHON":null,"ZERVA_APP_DATA_DIR":"/data","ZERVA_SERVICEHOST_SIDECAR_PING":"","ZERVA_SIDECARS_DIR":""})" },
        { "python given, ping inherited", Json { { "sidecarsDir", "/side" }, { "ostrelPython", "/usr/bin/python3" } }, "1",
            R"({"OSTREL_PYTHON":"/usr/bin/python3","ZERVA_APP_DATA_DIR":"","ZERVA_SERVICEHOST_SIDECAR_PING":"1","ZERVA_SIDECARS_DIR":"/side"})" },
    };
    // With the app's OSTREL_PYTHON unset, the argument is the only source of that value.
    ScopedEnv python("OSTREL_PYTHON", nullptr);
    for (auto const& row : rows) {
        ScopedEnv ping("ZERVA_SERVICEHOST_SIDECAR_PING", row.shell_ping);
        auto before = frames().size();
        spawn_ready("dump-env", row.args);
        std::string expected = std::string(R"({"env":)") + row.expected + R"(,"type":"env"})";
        std::optional<std::string> dump;
        ASSERT_TRUE(eventually([&] {
            auto all = frames();
            for (size_t i = before; i < all.size(); ++i) {
                if (all[i].starts_with(R"({"type":"env")"))
                    dump = all[i];
            }
            return dump.has_value();
        })) << row.name;
        // Compared as a map: the fake host writes names in its own order.
        auto line = parse_json(*dump);
        ASSERT_TRUE(line.has_value()) << row.name;
        EXPECT_EQ(to_json_text(*line), expected) << row.name;
        (void)app().invoke("main", "servicehost_stop", Json::object());
    }
}

TEST_F(ServiceHostStart, StartEmptiesTheDiagnosticsRing)
{
    spawn_ready("chatty-stderr");
    ASSERT_TRUE(eventually([&] {
        auto lines = resolved(app().invoke("main", "servicehost_diagnostics", Json::object()));
        return lines.size() == 20 && lines.back() == "line 25";
    }));
    EXPECT_EQ(resolved(app().invoke("main", "servicehost_diagnostics", Json::object())).front(), "line 6");
    (void)app().invoke("main", "servicehost_stop", Json::object());
    // The old host's threads must finish before the restart, or a late stderr line could land in
    // the ring after the new start empties it.
    ASSERT_TRUE(host_state().threads->wait_idle(std::chrono::seconds(5)));
    spawn_ready("normal");
    EXPECT_EQ(to_json_text(resolved(app().invoke("main", "servicehost_diagnostics", Json::object()))), "[]");
}

}
