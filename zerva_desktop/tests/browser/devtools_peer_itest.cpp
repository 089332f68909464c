/*
 * Checks that the devtools endpoint serves only connections from the user running the test, and
 * refuses those from the "nobody" account. A Python probe script is read from the fixtures
 * directory and run inline with python3. For the other-user runs, setpriv wraps it so the process
 * switches uid and gid and clears its supplementary groups first. probe returns what the script
 * printed, or a line saying why it could not start or why it failed. The test compares both kinds
 * of run against one table of requests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "browser/devtools_fakes.hpp"

namespace zerva::desktop {
namespace {

using test::EndpointFixture;

std::string probe_script()
{
    std::ifstream file(std::string(ZERVA_TEST_FIXTURES) + "/browser/devtools_probe.py");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What a client of the endpoint got, run as our user or as "nobody".
std::string probe(uint16_t port, std::string const& kind, std::string const& path, bool as_nobody)
{
    // -I runs Python in isolated mode, so the environment and user site directories do not reach
    // the probe. The script text follows -c, and port, kind and path become its arguments.
    std::vector<std::string> args { "-I", "-c", probe_script(), std::to_string(port), kind, path };
    std::string program = "/usr/bin/python3";
    if (as_nobody) {
        // Prepending gives setpriv its options, then the python3 path, then the original
        // arguments, so setpriv execs python3 under the new identity.
        args.insert(args.begin(), { "--reuid=nobody", "--regid=nogroup", "--clear-groups", program });
        program = "/usr/bin/setpriv";
    }
    auto child = os::spawn({ .program = program, .args = args, .cwd = "/", .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return "cannot start: " + child.error().display();
    auto output = os::read_to_end(child->stdout_pipe().get());
    auto status = child->wait();
    if (!status || !status->success())
        return "the probe failed: " + (output ? *output : std::string());
    return output ? *output : std::string();
}

TEST_F(EndpointFixture, OnlyOurOwnUsersConnectionsAreServed)
{
    // Switching the probe to another uid with setpriv needs root; the expected log line also names
    // user 0 as the one served.
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user takes root";
    auto const* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    struct Case {
        std::string kind;
        std::string path;
        // The answer's first line, and a part of what follows it.
        std::string status;
        std::string part;
    };
    std::vector<Case> const cases {
        { "http", "/json/list", "HTTP/1.1 200 OK", R"([{"id":"browser-aa-1")" },
        { "http", "/json/version", "HTTP/1.1 200 OK", R"("Browser":"FakeEngine/1.0")" },
        { "websocket", "/devtools/page/browser-aa-1", "HTTP/1.1 101 Switching Protocols", R"("value":3)" },
        { "websocket", "/devtools/browser/" + endpoint->browser_id(), "HTTP/1.1 101 Switching Protocols", R"({"id":1,"error":{"code":-32601)" },
    };
    testing::internal::CaptureStderr();
    for (auto const& c : cases)
        EXPECT_EQ(probe(port, c.kind, c.path, true), "closed\n") << c.path;
    auto log = testing::internal::GetCapturedStderr();
    // As our user, after the refusals, everything answers as before.
    for (auto const& c : cases) {
        auto answer = probe(port, c.kind, c.path, false);
        EXPECT_TRUE(answer.starts_with(c.status + "\n")) << c.path << "\n" << answer;
        EXPECT_NE(answer.find(c.part), std::string::npos) << c.path << "\n" << answer;
    }

    auto line = fmt::format("[browser] devtools endpoint on port {} refused a connection of user {}: only user 0 is served\n", port, nobody->pw_uid);
    // The refused user connected once per case, four times in all, yet exactly one log line is
    // expected. So each refused uid is reported only once.
    EXPECT_EQ(log, line) << "one line for the refused user, however often it came";
}

}
}
