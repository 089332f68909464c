#include <gtest/gtest.h>

#include <fstream>
#include <zerva/base/json.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/path_search.hpp>
#include <zerva/window/page_scripts.hpp>

#include "support/test_app.hpp"

namespace zerva::window {
namespace {

// The page interface builds a call's body member by member instead of one
// JSON.stringify of the whole arguments: the bytes must be the same for
// every shape of arguments. Runs the script as the shell installs it under
// node, with a fetch that records the bodies (fixtures/window).
TEST(IpcCallBody, IsJsonStringifyOfTheArgumentsByteForByte)
{
    test::TempDir dir;
    std::vector<std::string> origins { "zerva://localhost" };
    auto script_path = dir.file("ipc.js");
    std::ofstream(script_path) << render_ipc_script("KEY-0123456789abcdef", origins);
    auto node = os::find_on_path("node");
    ASSERT_TRUE(node.has_value());
    auto child = os::spawn({
        .program = *node,
        .args = { std::string(ZERVA_TEST_FIXTURES) + "/window/ipc_call_body.mjs", script_path },
        .stdout_mode = os::Stdio::Pipe,
    });
    ASSERT_TRUE(child.has_value()) << child.error().display();
    auto output = os::read_to_end(child->stdout_pipe().get());
    ASSERT_TRUE(output.has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(status->success()) << *output;
    auto results = parse_json(*output);
    ASSERT_TRUE(results && results->is_array()) << *output;
    EXPECT_GE(results->size(), 26u);
    for (auto const& result : *results) {
        auto const& got = result["got"];
        EXPECT_EQ(got, result["expected"]) << result["name"].get<std::string>();
    }
}

}
}
