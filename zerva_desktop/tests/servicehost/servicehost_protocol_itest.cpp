#include <algorithm>

#include "servicehost/host_fixture.hpp"

using namespace zerva;
using namespace zerva::test;

namespace {

using ServiceHostProtocol = HostTest;

TEST_F(ServiceHostProtocol, FramesGoOutByteForByteAndPongsStayInside)
{
    spawn_ready("normal");
    // No line feed is added: the two sends make one line at the host.
    send(R"({"type":"request"})");
    // In normal mode the host echoes each line it reads back as an echo frame, which is how the
    // joined text is observed.
    send("X\n");
    EXPECT_TRUE(wait_for_frame(R"({"type":"echo","frame":"{\"type\":\"request\"}X"})"));
    send("{\"type\":\"ping\",\"version\":1}\n");
    // The marker's echo works as a barrier: once it arrives, any reply to the ping has been read,
    // so the scan below would find a forwarded pong.
    send("marker\n");
    EXPECT_TRUE(wait_for_frame(R"({"type":"echo","frame":"marker"})"));
    for (auto const& frame : frames())
        EXPECT_EQ(frame.find("pong"), std::string::npos) << frame;
}

TEST_F(ServiceHostProtocol, OddLinesAreForwardedCleanly)
{
    struct Row {
        char const* mode;
        std::vector<std::string> expected; // frames after the ready line
    };
    Row const rows[] = {
        { "crlf", { "one", "two\r", "after" } },
        // Not UTF-8: shown with replacement characters, and reading goes on.
        { "bad-utf8", { "bad\xEF\xBF\xBD\xEF\xBF\xBD", "after" } },
        { "long-line", { std::string(100000, 'x'), "after" } },
    };
    for (auto const& row : rows) {
        // Events build up across rows in one app, so only frames after this count belong to the
        // current mode.
        auto before = frames().size();
        spawn_ready(row.mode);
        ASSERT_TRUE(eventually([&] {
            auto all = frames();
            return std::find(all.begin() + static_cast<long>(before), all.end(), "after") != all.end();
        })) << row.mode;
        auto all = frames();
        std::vector<std::string> got;
        for (size_t i = before; i < all.size(); ++i) {
            // Ready and echo lines are dropped so that only the mode's own output is compared.
            if (!all[i].starts_with(R"({"type":"event","topic":"ready")") && !all[i].starts_with(R"({"type":"echo")"))
                got.push_back(all[i]);
        }
        EXPECT_TRUE(got == row.expected) << row.mode << ": " << got.size() << " frames, first of " << (got.empty() ? 0 : got[0].size()) << " bytes";
        (void)app().invoke("main", "servicehost_stop", Json::object());
    }
}

TEST_F(ServiceHostProtocol, ExitWhileRunningIsReportedWithTheSyntheticFrame)
{
    auto pid = spawn_ready("exit:3")["pid"].get<int>();
    ASSERT_TRUE(app().wait_for_events([](auto const& events) {
        for (auto const& e : events) {
            if (e.name == "servicehost://exit")
                return true;
        }
        return false;
    }));
    auto record = R"({"exitCode":3,"generation":1,"pid":)" + std::to_string(pid) + R"(,"reasonCode":"servicehost_exited"})";
    auto exits = events_named("servicehost://exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(to_json_text(exits[0].payload), record);
    EXPECT_EQ(exits[0].target, "*");
    EXPECT_TRUE(wait_for_frame(R"({"payload":)" + record + R"(,"topic":"servicehost.exit","type":"event","version":1})"));
    // After the exit the host counts as not running, and send fails the same way as when no host
    // was ever started.
    EXPECT_FALSE(status()["running"].get<bool>());
    EXPECT_EQ(rejected(app().invoke("main", "servicehost_send", Json { { "frame", "x" } })),
        "io error on (servicehost): service host is not running");
}

}
