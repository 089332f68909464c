/*
 * Tests how the application handles main-window and run events. Only main's close request acts.
 * Closing main asks the preview window and every popup tab of every browser session to close. Run
 * events with nothing running write nothing to standard error.
 */
#include <gtest/gtest.h>

#include "commands/browser/native_browser_state.hpp"
#include "app/app_identity.hpp"
#include "app/main_window_events.hpp"
#include "app/setup_app.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

TEST(MainWindowEvents, OnlyTheCloseRequestOfMainActs)
{
    test::TestApp app;
    // A close request from another window and the destruction of main are both ignored.
    on_main_window_event(app.app(), { "computer-preview", window::WindowEventKind::CloseRequested });
    on_main_window_event(app.app(), { "main", window::WindowEventKind::Destroyed });
    EXPECT_TRUE(app.backend().close_requests().empty());
}

TEST(MainWindowEvents, ClosingMainClosesTheObserverAndThePopupPages)
{
    // Its own loop, not TestApp's: the listener ends the loop it runs on.
    window::HeadlessBackend backend;
    backend.start_loop_thread();
    window::App app(app_identity(), os::PathServices::system(), backend);
    ASSERT_TRUE(setup_app(app));
    {
        auto& browser = app.state<NativeBrowserState>();
        std::lock_guard guard(browser.lock);
        // browser-a is not a popup, so it must not be among the close requests.
        browser.sessions["work"].tabs = { { .label = "browser-a", .popup = false }, { .label = "browser-popup-1", .popup = true } };
        browser.sessions["other"].tabs = { { .label = "browser-popup-2", .popup = true } };
    }
    testing::internal::CaptureStderr();
    on_main_window_event(app, { "main", window::WindowEventKind::CloseRequested });
    // Nothing was running: no teardown line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Close requests arrive asynchronously, so the test waits up to about five seconds (500 × 10
    // ms).
    for (int i = 0; i < 500 && backend.close_requests().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto closed = backend.close_requests();
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[0], "computer-preview");
    // computer-preview is asked first. The test does not rely on the popups' order, so it sorts
    // them before checking.
    std::sort(closed.begin() + 1, closed.end());
    EXPECT_EQ(closed[1], "browser-popup-1");
    EXPECT_EQ(closed[2], "browser-popup-2");
}

TEST(MainWindowEvents, ExitWithNothingRunningPrintsNothing)
{
    test::TestApp app;
    testing::internal::CaptureStderr();
    on_run_event(app.app(), window::RunEvent::Ready);
    on_run_event(app.app(), window::RunEvent::ExitRequested);
    on_run_event(app.app(), window::RunEvent::Exit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}
}
