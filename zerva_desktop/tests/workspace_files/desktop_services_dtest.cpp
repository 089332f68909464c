/*
 * Exercises the GTK desktop services, clipboard copy and opening a file with an application,
 * against a real display. A global environment installs a recording application as the default for
 * text files under fresh XDG folders before GTK starts. Each test removes the recorder's output
 * and builds new services over MainContextBackend. That backend runs posted work as idle sources
 * of the default main context. off_main runs a service call on another thread while the test
 * thread turns the loop, so work the call posts to the main thread can run.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sstream>
#include <thread>

#include "commands/workspace_files/work_host.hpp"
#include "support/test_app.hpp"
#include <zerva/window/gtk/gtk_desktop_services.hpp>

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

// Holds the recorder script that the installed desktop entry runs.
std::string const FIXTURES = std::string(ZERVA_TEST_FIXTURES) + "/workspace_files";

// The test's own thread is the GTK main thread; posted tasks run as idle
// sources of the default main context.
class MainContextBackend final : public window::Backend {
public:
    // The constructing thread is taken as the main thread.
    MainContextBackend()
        : m_main(std::this_thread::get_id())
    {
    }
    void post_to_main(std::function<void()> task) override
    {
        // The heap std::function is owned by the source: returning G_SOURCE_REMOVE runs it once,
        // and the destroy notify deletes it.
        g_idle_add_full(G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }
    // Events go nowhere, and exit and close requests are refused with false.
    void emit_all(std::string const&, OrderedJson) override { }
    void emit_to(std::string const&, std::string const&, OrderedJson) override { }
    // services must be set before any call that reaches the desktop.
    window::DesktopServices& desktop() override { return *services; }
    bool request_exit(int) override { return false; }
    bool close_window(std::string const&) override { return false; }

    std::unique_ptr<window::DesktopServices> services;

private:
    std::thread::id m_main;
};

// Runs `work` on another thread while this thread runs the main loop.
template<typename F>
auto off_main(F work)
{
    // std::launch::async forces a new thread, so the loop below keeps turning while the work waits
    // on it.
    auto outcome = std::async(std::launch::async, std::move(work));
    while (outcome.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    // get also rethrows any exception the work threw.
    return outcome.get();
}

// A recording application, installed under a fresh XDG_DATA_HOME and made
// the default for text files. Set up once, before GTK starts: GLib reads the
// folders once per process.
class DesktopHome final : public ::testing::Environment {
public:
    void SetUp() override
    {
        home = std::make_unique<test::TempDir>();
        output = home->file("launched");
        fs::create_directories(home->file("data/applications"));
        fs::create_directories(home->file("config"));
        std::ofstream(home->file("data/applications/zerva-test-recorder.desktop"))
            << "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=text/plain;\nExec=" << FIXTURES << "/record_args.sh " << output << " %f\n";
        std::ofstream(home->file("config/mimeapps.list")) << "[Default Applications]\ntext/plain=zerva-test-recorder.desktop\n";
        ::setenv("XDG_DATA_HOME", home->file("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home->file("config").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        // false when no display can be opened; each test then fails in its SetUp.
        display = gtk_init_check();
    }
    void TearDown() override { home.reset(); }

    std::unique_ptr<test::TempDir> home;
    std::string output;
    bool display { false };
};

// Registered during static initialisation, so gtest runs its SetUp before any test and owns the
// object.
DesktopHome* const desktop_home = static_cast<DesktopHome*>(::testing::AddGlobalTestEnvironment(new DesktopHome));

class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop_home->display) << "no display";
        // Removing the output first lets launched_arguments wait for this test's launch only.
        fs::remove(desktop_home->output);
        backend.services = window::create_gtk_desktop_services(nullptr, backend);
    }
    std::string home_file(std::string_view relative) const { return desktop_home->home->file(relative); }

    // The arguments the recorder received, once it has run.
    std::vector<std::string> launched_arguments()
    {
        // Launching is asynchronous, so the loop keeps turning for up to 20 seconds while waiting
        // for the file.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto const& output = desktop_home->output;
        while (!fs::exists(output) && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(output);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    MainContextBackend backend;
};

TEST_F(DesktopServicesTest, ClipboardRoundTrip)
{
    std::string text = "zerva ✓ clipboard\nsecond line";
    auto copied = off_main([&] { return backend.services->copy_text_to_clipboard(text); });
    ASSERT_TRUE(copied) << copied.error().message;

    struct Read {
        bool done { false };
        std::string text;
    } read;
    gdk_clipboard_read_text_async(gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* read = static_cast<Read*>(data);
            // A failed read gives null, which becomes an empty string.
            char* value = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            read->text = value ? value : "";
            g_free(value);
            read->done = true;
        },
        &read);
    // A blocking iteration sleeps until the read callback runs.
    while (!read.done)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(read.text, text);

    // A call from the main thread would wait on itself: refused at once.
    EXPECT_FALSE(backend.services->copy_text_to_clipboard("x"));
}

TEST_F(DesktopServicesTest, OpenWithAppPassesThePathAsOneArgument)
{
    // Shell characters in the name must still reach the recorder as one unsplit argument.
    auto file = home_file("a file; -rf $(x).txt");
    std::ofstream(file) << "x";
    auto opened = off_main([&] { return backend.services->open_with_app("zerva-test-recorder", file); });
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(launched_arguments(), (std::vector<std::string> { "1", file }));

    auto missing = off_main([&] { return backend.services->open_with_app("no-such-app", file); });
    ASSERT_FALSE(missing);
    // An unknown id fails with a message naming the id, without launching anything.
    EXPECT_EQ(missing.error().message, "no application with the id no-such-app");
}

TEST_F(DesktopServicesTest, UnsafeIdentifierFallsBackToTheDefaultApplication)
{
    fs::create_directories(home_file("root/sub"));
    auto file = home_file("root/sub/notes.txt");
    std::ofstream(file) << "plain text\n";
    // The expected launch path is canonical, so root is given canonically as well.
    auto root = fs::canonical(home_file("root")).string();
    testing::internal::CaptureStderr();
    auto opened = off_main([&] { return work_host_open_file_with_app(*backend.services, file, "bad id", "Bad", root); });
    auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().display();
    // An id containing a space is refused and logged, and the file goes to the default application
    // for text, which is the recorder.
    EXPECT_NE(log.find("[work_host] openFileWithApp(Bad) failed: unsafe app identifier: bad id; falling back to default app"), std::string::npos) << log;
    EXPECT_EQ(launched_arguments(), (std::vector<std::string> { "1", fs::canonical(file).string() }));
}

}
}
