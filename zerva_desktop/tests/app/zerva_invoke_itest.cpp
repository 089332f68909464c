#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// Runs zerva-invoke on `input` and returns its output lines (parsed).
std::vector<OrderedJson> run_invoke(std::string const& input, std::vector<os::EnvChange> env = {})
{
    env.push_back({ "ZERVA_INVOKE_QUIET_MS", "50" });
    auto child = os::spawn({ .program = ZERVA_INVOKE_PATH, .args = {}, .env = env, .stdin_mode = os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe });
    EXPECT_TRUE(child);
    if (!child)
        return {};
    EXPECT_TRUE(os::write_all(child->stdin_pipe().get(), input));
    child->stdin_pipe().reset();
    auto output = os::read_to_end(child->stdout_pipe().get());
    auto status = child->wait();
    EXPECT_TRUE(status && status->success());
    std::vector<OrderedJson> lines;
    std::istringstream stream(output ? *output : "");
    for (std::string line; std::getline(stream, line);) {
        auto parsed = parse_ordered_json(line);
        EXPECT_TRUE(parsed) << line;
        if (parsed)
            lines.push_back(std::move(*parsed));
    }
    return lines;
}

TEST(ZervaInvoke, AnswersBuiltinsThroughTheAccessRules)
{
    auto lines = run_invoke(R"({"label":"main","cmd":"plugin:app|name","args":{}})"
                            "\n"
                            R"({"label":"main","cmd":"plugin:dialog|confirm","args":{}})"
                            "\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["answer"], "Zerva");
    EXPECT_EQ(lines[1]["reject"], "Command plugin:dialog|confirm not allowed by ACL");
}

TEST(ZervaInvoke, MalformedLinesAreRefusedAndTheNextLineStillRuns)
{
    std::string deep = R"({"label":"main","cmd":"read_file","args":)" + std::string(300000, '[') + std::string(300000, ']') + "}";
    auto lines = run_invoke(R"({"label":null,"cmd":"plugin:app|name"})"
                            "\n"
                            R"({"label":"main","cmd":7})"
                            "\n"
                            R"({"cmd":"plugin:app|name","bytes":[1,300]})"
                            "\n"
        + deep + "\n" + R"({"cmd":"plugin:app|name"})" + "\n");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["reject"], "zerva-invoke: \"label\" must be a string");
    EXPECT_EQ(lines[1]["reject"], "zerva-invoke: \"cmd\" must be a string");
    EXPECT_EQ(lines[2]["reject"], "zerva-invoke: \"bytes\" must be an array of byte values");
    EXPECT_EQ(lines[3]["reject"], "zerva-invoke: not a JSON line: nesting deeper than 512 levels");
    EXPECT_EQ(lines[4]["answer"], "Zerva");
}

TEST(ZervaInvoke, EndsAfterEndOfInputWhileAChildFloodsItsOutput)
{
    test::TempDir dir;
    auto started = std::chrono::steady_clock::now();
    auto lines = run_invoke(R"({"cmd":"process_spawn","args":{"command":"/usr/bin/yes","args":[],"label":"flood","onOutput":"__CHANNEL__:1","onStderr":"__CHANNEL__:2"}})"
                            "\n",
        { { "ZERVA_INVOKE_LINGER_MS", "300" } });
    // The flood is torn down with the driver: it did not wait for quiet.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The child may write before the spawn's answer is printed, so channel
    // lines can come first.
    auto answer = std::find_if(lines.begin(), lines.end(), [](OrderedJson const& line) { return line.contains("answer"); });
    EXPECT_NE(answer, lines.end());
}

}
}
