/*
 * Runs the built zerva-invoke program as a child process, writes newline-separated JSON requests
 * to its stdin, and collects the answers from its stdout. drive_invoke writes every request,
 * closes stdin, reads stdout to the end, and waits for the child. Only output lines that carry
 * "answer" or "reject" are kept, in output order. When nothing is dropped, answers[i] belongs to
 * request i.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

// Sends request lines to zerva-invoke (under `prefix`, e.g. setpriv) and
// returns the answer lines in order.
std::vector<OrderedJson> drive_invoke(std::vector<Json> const& requests, std::vector<std::string> prefix = {})
{
    // Each request is serialized as one line, and the trailing newline separates requests.
    std::string input;
    for (auto const& request : requests)
        input += to_json_text(request) + "\n";
    std::string program = ZERVA_INVOKE_PATH;
    std::vector<std::string> args;
    // With a prefix, its first word becomes the program. The rest become arguments, with
    // zerva-invoke's path appended last, so the whole command runs under the prefix.
    if (!prefix.empty()) {
        program = prefix.front();
        args.assign(prefix.begin() + 1, prefix.end());
        args.push_back(ZERVA_INVOKE_PATH);
    }
    // Only stdin and stdout are piped. ZERVA_INVOKE_QUIET_MS is set to 50 in the child's
    // environment.
    auto child = os::spawn({ .program = program, .args = args, .env = { { "ZERVA_INVOKE_QUIET_MS", "50" } },
        .stdin_mode = os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe });
    EXPECT_TRUE(child);
    // A failed spawn yields no answers, which the size assertions in the tests then report.
    if (!child)
        return {};
    EXPECT_TRUE(os::write_all(child->stdin_pipe().get(), input));
    // Resetting the pipe closes the write end, so the child sees end of input. Without this, the
    // child may keep waiting and read_to_end would not return.
    child->stdin_pipe().reset();
    auto output = os::read_to_end(child->stdout_pipe().get());
    EXPECT_TRUE(child->wait());
    std::vector<OrderedJson> lines;
    // A failed read is treated as empty output, so no lines come back.
    std::istringstream stream(output ? *output : "");
    for (std::string line; std::getline(stream, line);) {
        auto parsed = parse_ordered_json(line);
        // An answer line contributes only its payload. A reject line is kept whole, so its text
        // stays visible in failures.
        if (parsed && parsed->contains("answer"))
            lines.push_back((*parsed)["answer"]);
        else if (parsed && parsed->contains("reject"))
            lines.push_back(*parsed);
    }
    return lines;
}

// Wraps a command and its arguments in the request shape, always with label "main".
Json request(std::string cmd, Json args)
{
    return { { "label", "main" }, { "cmd", std::move(cmd) }, { "args", std::move(args) } };
}

TEST(WorkspaceFilesInvoke, AnswersOnATempTree)
{
    test::TempDir temp;
    fs::create_directories(temp.file("src"));
    std::ofstream(temp.file("src/main.c")) << "int main(void) { return 42; }\n";
    std::ofstream(temp.file("README")) << "hello\n";

    auto answers = drive_invoke({
        request("stat_file", { { "path", temp.file("README") } }),
        request("list_dir", { { "path", temp.path() } }),
        request("scan_tree", { { "root", temp.path() }, { "extensions", { ".c" } } }),
        request("search", { { "query", "return \\d+" }, { "path", temp.path() }, { "regex", true }, { "caseInsensitive", false } }),
    });
    // Four requests must yield four answers, in request order.
    ASSERT_EQ(answers.size(), 4u);
    // README holds "hello\n", which is 6 bytes.
    EXPECT_EQ(answers[0]["size"], 6);
    EXPECT_EQ(answers[0]["isFile"], true);
    // list_dir answers with a JSON string, so it is compared with the compact text of the expected
    // array, sorted by name.
    EXPECT_EQ(answers[1], to_json_text(OrderedJson::parse(R"([{"name":"README","path":")" + temp.file("README")
                              + R"(","is_directory":false},{"name":"src","path":")" + temp.file("src") + R"(","is_directory":true}])")));
    ASSERT_EQ(answers[2]["files"].size(), 1u);
    EXPECT_EQ(answers[2]["files"][0]["path"], temp.file("src/main.c"));
    EXPECT_EQ(to_json_text(answers[3]), R"([{"path":")" + temp.file("src/main.c") + R"(","line":1,"content":"int main(void) { return 42; }"}])");
}

// Folders an unprivileged user cannot read become warnings, at most 32, and
// the walk goes on past them. CI runs as root, which reads everything, so
// the scan then runs as nobody.
TEST(WorkspaceFilesInvoke, UnreadableFoldersBecomeAtMost32Warnings)
{
    test::TempDir temp;
    // 0755 lets the unprivileged user list the temp root itself.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    // 40 locked folders exceed the cap of 32 warnings, so the cap is exercised.
    for (int i = 0; i < 40; ++i) {
        auto folder = temp.file("locked" + std::to_string(i));
        fs::create_directory(folder);
        std::ofstream(folder + "/hidden.txt") << "x";
        // Mode 0 makes each folder unreadable to anyone but root.
        ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    }
    std::ofstream(temp.file("zz-visible.txt")) << "x";
    // The file is made readable to the unprivileged user, so it must be the one file listed.
    ASSERT_EQ(::chmod(temp.file("zz-visible.txt").c_str(), 0644), 0);

    std::vector<std::string> prefix;
    // setpriv switches the real and effective user and group to 65534 and drops root's
    // supplementary groups before running zerva-invoke.
    if (::geteuid() == 0)
        prefix = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    auto answers = drive_invoke({ request("scan_tree", { { "root", temp.path() } }) }, prefix);
    ASSERT_EQ(answers.size(), 1u);
    auto const& result = answers[0];
    ASSERT_EQ(result["warnings"].size(), 32u) << to_json_text(result);
    auto first = result["warnings"][0].get<std::string>();
    EXPECT_EQ(first.rfind(temp.file("locked"), 0), 0u) << first;
    // A warning starts with the locked folder's path and ends with the OS permission text.
    EXPECT_TRUE(first.ends_with(": read_dir failed: Permission denied (os error 13)")) << first;
    ASSERT_EQ(result["files"].size(), 1u);
    EXPECT_EQ(result["files"][0]["path"], temp.file("zz-visible.txt"));
    // Warnings alone do not mark the scan truncated.
    EXPECT_EQ(result["truncated"], false);
}

}
}
