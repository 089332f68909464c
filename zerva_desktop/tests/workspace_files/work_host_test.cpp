/*
 * Tests the work_host commands that hand paths to the desktop: opening a file or web address,
 * opening with a named app, showing a file in its folder, the clipboard, the folder picker, and
 * the default workspace root. The app's backend records each desktop call as an action with its
 * arguments. fail_next makes the next call of an action fail with a given message, so tests check
 * both what reached the desktop and how failures are reported. is_web_url and file_uri_from_path
 * are first tested directly.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "commands/workspace_files/work_host.hpp"
#include "support/test_app.hpp"

namespace zerva::window {

// Found by argument lookup for the recorded calls.
static bool operator==(RecordingDesktopServices::Call const& a, RecordingDesktopServices::Call const& b)
{
    // Two calls are equal when both the action and the arguments match.
    return a.action == b.action && a.args == b.args;
}

// In failure messages, gtest prints a call as its action followed by each argument in brackets.
[[maybe_unused]] static void PrintTo(RecordingDesktopServices::Call const& call, std::ostream* out)
{
    *out << call.action;
    for (auto const& arg : call.args)
        *out << " [" << arg << "]";
}

}

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using Call = window::RecordingDesktopServices::Call;

TEST(IsWebUrl, Table)
{
    struct Case {
        char const* text;
        bool expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "  https://example.com \t", true },
             { "\xE3\x80\x80https://example.com", true }, // ideographic space trimmed
             { "https://", false },
             { "http://a", false }, // 8 bytes
             { "http://ab", true },
             { "HTTPS://EXAMPLE.COM", true },
             { "ftp://example.com", false },
             { "https://exa\tmple.com", false },
             { "https://example.com/\xC2\x85x", false }, // U+0085 inside
             { "/home/用户/项目/a.txt", false },
             { "C:\\工作\\a.txt", false },
         }) {
        EXPECT_EQ(is_web_url(c.text), c.expected) << c.text;
    }
}

TEST(FileUri, EncodesAllButUnreservedBytes)
{
    // Space, %, # and ? become %20, %25, %23 and %3F, while slashes are kept.
    EXPECT_EQ(file_uri_from_path("/a b/c%#?.txt"), "file:///a%20b/c%25%23%3F.txt");
    // Each UTF-8 byte of the character is encoded on its own.
    EXPECT_EQ(file_uri_from_path("/é"), "file:///%C3%A9");
}

class WorkHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is canonical, so the desktop arguments equal the paths the policy resolves.
        root = fs::canonical(temp.path()).string();
        fs::create_directories(root + "/sub dir");
        // The names hold a space and " -", to check that each path reaches the desktop as a single
        // argument.
        std::ofstream(root + "/sub dir/a -b.txt") << "x";
        std::ofstream(root + "/top.txt") << "x";
        file = root + "/sub dir/a -b.txt";
    }
    window::RecordingDesktopServices& desktop() { return app.backend().recording_desktop(); }
    window::InvokeAnswer run(std::string const& command, Json args) { return app.invoke("main", command, std::move(args)); }

    test::TempDir temp;
    test::TestApp app;
    std::string root;
    std::string file;
};

TEST_F(WorkHostTest, OpenFileHandsOnlyTheResolvedPathToTheDesktop)
{
    // Index 0 is the resolved alternative of the answer. The ".." is resolved before opening, so
    // the desktop sees top.txt.
    EXPECT_TRUE(run("work_host_open_file", { { "filePath", root + "/sub dir/../top.txt" }, { "allowedRoot", root } }).index() == 0);
    // A web address skips the policy: the root need not exist.
    EXPECT_EQ(test::resolved(run("work_host_open_file", { { "filePath", " https://example.com/x " }, { "allowedRoot", "/nowhere" } })), nullptr);
    // A local file is opened as a file URI, and the web address arrives with its spaces trimmed.
    EXPECT_EQ(desktop().calls(), (std::vector<Call> { { "open_uri", { "file://" + root + "/top.txt" } }, { "open_uri", { "https://example.com/x" } } }));

    // "root/../" resolves to the parent, which is outside the root.
    auto outside = test::rejected(run("work_host_open_file", { { "filePath", root + "/../" }, { "allowedRoot", root } }));
    EXPECT_EQ(outside.rfind("io error on (work_host): 目标不在当前项目根目录内", 0), 0u) << outside;
    desktop().fail_next("open_uri", "no handler");
    EXPECT_EQ(test::rejected(run("work_host_open_file", { { "filePath", root + "/top.txt" }, { "allowedRoot", root } })),
        "io error on (work_host_open_file): no handler");
    // The refused outside path made no desktop call, and the failed open did, giving 3 calls.
    EXPECT_EQ(desktop().calls().size(), 3u);
}

TEST_F(WorkHostTest, OpenWithAppFallsBackToTheDefaultApplication)
{
    auto uri = file_uri_from_path(file);
    EXPECT_EQ(test::resolved(run("work_host_open_file_with_app",
                  { { "filePath", file }, { "appIdentifier", "org.example.Editor" }, { "appName", "Editor" }, { "allowedRoot", root } })),
        nullptr);

    // An identifier with a space, 65 characters, an empty one, or one with ";" is refused. Each
    // refusal is logged on stderr, and the call still resolves by opening the default app.
    for (std::string bad : { std::string("my editor"), std::string(65, 'a'), std::string(""), std::string("a;rm") }) {
        testing::internal::CaptureStderr();
        auto answer = run("work_host_open_file_with_app",
            { { "filePath", file }, { "appIdentifier", bad }, { "appName", "Bad" }, { "allowedRoot", root } });
        auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(test::resolved(answer), nullptr) << bad;
        EXPECT_NE(log.find("[work_host] openFileWithApp(Bad) failed: unsafe app identifier: " + bad + "; falling back to default app"),
            std::string::npos)
            << log;
    }

    desktop().fail_next("open_with_app", "no such application");
    desktop().fail_next("open_uri", "no default");
    // When the named app and the default app both fail, the error joins both messages.
    EXPECT_EQ(test::rejected(run("work_host_open_file_with_app",
                  { { "filePath", file }, { "appIdentifier", "gone" }, { "appName", "Gone" }, { "allowedRoot", root } })),
        "io error on (work_host_open_file_with_app): no such application; fallback also failed: no default");

    // The bad identifiers never reach open_with_app; each of the 4 goes straight to open_uri. The
    // failing "gone" app is then followed by its fallback.
    std::vector<Call> expected = { { "open_with_app", { "org.example.Editor", file } } };
    for (int i = 0; i < 4; ++i)
        expected.push_back({ "open_uri", { uri } });
    expected.push_back({ "open_with_app", { "gone", file } });
    expected.push_back({ "open_uri", { uri } });
    EXPECT_EQ(desktop().calls(), expected);
}

TEST_F(WorkHostTest, ShowInFolder)
{
    // A web address has no folder, so it is refused before any desktop call.
    EXPECT_EQ(test::rejected(run("work_host_show_in_folder", { { "filePath", "https://example.com/a" }, { "allowedRoot", root } })),
        "io error on (work_host_show_in_folder): 网址没有可显示的文件夹");
    EXPECT_EQ(test::resolved(run("work_host_show_in_folder", { { "filePath", root + "/top.txt" }, { "allowedRoot", root } })), nullptr);
    // Without a file manager the holding folder opens.
    desktop().fail_next("show_in_folder", "no file manager");
    EXPECT_EQ(test::resolved(run("work_host_show_in_folder", { { "filePath", file }, { "allowedRoot", root } })), nullptr);
    // After show_in_folder fails, the folder holding the file is opened as a file URI.
    EXPECT_EQ(desktop().calls(), (std::vector<Call> { { "show_in_folder", { root + "/top.txt" } }, { "show_in_folder", { file } },
                                     { "open_uri", { file_uri_from_path(root + "/sub dir") } } }));
}

TEST_F(WorkHostTest, ClipboardAndPicker)
{
    EXPECT_EQ(test::resolved(run("work_host_copy_to_clipboard", { { "text", "héllo" } })), nullptr);
    desktop().fail_next("copy_text_to_clipboard", "The selected clipboard is not supported with the current system configuration.");
    EXPECT_EQ(test::rejected(run("work_host_copy_to_clipboard", { { "text", "x" } })),
        "io error on (work_host_copy_to_clipboard): The selected clipboard is not supported with the current system configuration.");

    // With no folder picked, the answer is null.
    EXPECT_EQ(test::resolved(run("pick_folder", Json::object())), nullptr);
    desktop().set_picked_folder(root + "/sub dir");
    EXPECT_EQ(test::resolved(run("pick_folder", Json::object())), root + "/sub dir");
    desktop().fail_next("pick_folder", "dialog failed");
    // A picker failure comes back as its bare message, without the io error prefix.
    EXPECT_EQ(test::rejected(run("pick_folder", Json::object())), "dialog failed");
    // The last picker call carries the dialog title as its only argument.
    EXPECT_EQ(desktop().calls().back().args, std::vector<std::string> { "Open folder (workspace)" });
}

TEST(DefaultWorkspaceRoot, CreatedOnceAndReturnedEachTime)
{
    test::TempDir data;
    auto paths = os::PathServices::system();
    // The data folder is redirected under temp, where deep/data does not exist yet.
    paths.roaming_data_dir = [&] { return os::IoResult<std::string>(data.path() + "/deep/data"); };
    test::TestApp app(paths);
    auto expected = data.path() + "/deep/data/app.zerva.desktop/Workspace";
    EXPECT_EQ(test::resolved(app.invoke("main", "default_workspace_root", Json::object())), expected);
    // A second call returns the same path, since creating an existing folder is not an error.
    EXPECT_EQ(test::resolved(app.invoke("main", "default_workspace_root", Json::object())), expected);
    EXPECT_TRUE(fs::is_directory(expected));

    // A failing data folder lookup is reported as "unknown path", not with the lookup's own
    // message.
    paths.roaming_data_dir = [] { return os::IoResult<std::string>(fail(os::IoError::with_message(os::IoErrorKind::NotFound, "x"))); };
    test::TestApp unknown(paths);
    EXPECT_EQ(test::rejected(unknown.invoke("main", "default_workspace_root", Json::object())), "io error on (workspace): unknown path");

    // A regular file where the data folder should be makes creation fail with "Not a directory".
    std::ofstream(data.path() + "/file") << "x";
    paths.roaming_data_dir = [&] { return os::IoResult<std::string>(data.path() + "/file"); };
    test::TestApp blocked(paths);
    auto error = test::rejected(blocked.invoke("main", "default_workspace_root", Json::object()));
    EXPECT_EQ(error.rfind("io error on (workspace): Not a directory (os error 20)", 0), 0u) << error;
}

}
}
