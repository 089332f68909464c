// The preview view's life through the headless backend's child views: the
// layout command creates, places, shows, hides and replaces it; the view's
// handlers confine its navigation and report its loads.
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/previews/web/web_preview_state.hpp"
#include "commands/previews/web/web_preview_view.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"
#include <zerva/window/headless/fake_child_views.hpp>

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using window::ChildBounds;
using window::NavigationDecision;
using window::Visibility;

std::string layout_token_of(int n)
{
    // Pads n to twenty digits, so with the 13-character prefix each token is 33 characters long.
    return fmt::format("layout-token-{:020d}", n);
}

os::PathServices paths_under(std::string const& root)
{
    // Only local_data_dir is replaced, so profile folders are created under data, at
    // data/<identifier>/preview/web/<label>.
    auto paths = os::PathServices::system();
    paths.local_data_dir = [root]() -> os::IoResult<std::string> { return root; };
    return paths;
}

class WebPreviewLayoutTest : public ::testing::Test {
protected:
    WebPreviewLayoutTest()
    {
        // A minimal HTML page inside temp, which open() passes as allowedRoot.
        std::ofstream(temp.file("index.html")) << "<p></p>";
    }

    // The headless backend's fake child views record each view's options, bounds, visibility and
    // URL, and let the test drive navigation and inject failures.
    window::FakeChildViews& views() { return app.backend().fake_child_views(); }
    WebPreviewState& state() { return app.app().state<WebPreviewState>(); }
    std::string url_of(std::string const& token) const { return "zerva-preview://localhost/" + token + "/index.html"; }

    void open(std::string const& token)
    {
        auto opened = test::resolved(app.invoke("main", "preview_web_open", { { "filePath", temp.file("index.html") }, { "allowedRoot", temp.path() }, { "token", token } }));
        // An ASSERT inside this void helper returns only from the helper, so a failed open does
        // not stop the calling test by itself.
        ASSERT_EQ(opened["url"], url_of(token));
    }
    window::InvokeAnswer layout(std::string const& token, Json bounds, bool visible)
    {
        return app.invoke("main", "preview_web_layout", { { "token", token }, { "bounds", std::move(bounds) }, { "visible", visible } });
    }
    window::InvokeAnswer layout(std::string const& token, double x, double y, bool visible)
    {
        // The size is fixed at 640x480, so callers vary only position and visibility.
        return layout(token, Json { { "x", x }, { "y", y }, { "width", 640 }, { "height", 480 } }, visible);
    }
    std::optional<ActiveWebView> active()
    {
        std::lock_guard guard(state().active_view_lock);
        return state().active_view;
    }
    std::vector<std::string> diagnostics(std::string const& token)
    {
        std::vector<std::string> texts;
        // preview_web_status answers a JSON array of strings, copied into a vector so it can be
        // compared directly.
        for (auto const& text : test::resolved(app.invoke("main", "preview_web_status", { { "token", token } })))
            texts.push_back(text.get<std::string>());
        return texts;
    }
    size_t ready_events(std::string const& token)
    {
        size_t count = 0;
        for (auto const& event : app.events())
            count += event.target == "main" && event.name == "preview-web-ready" && event.payload == OrderedJson { { "token", token } };
        return count;
    }

    test::TempDir temp;
    test::TempDir data;
    // app is built from data.path(), which relies on data being declared above it.
    test::TestApp app { paths_under(data.path()) };
};

TEST_F(WebPreviewLayoutTest, BoundsOutsideTheirRangeAreRefusedBeforeAnythingElse)
{
    open(layout_token_of(1));
    struct Case {
        Json bounds;
        bool accepted;
    };
    auto bounds = [](double x, double y, double width, double height) { return Json { { "x", x }, { "y", y }, { "width", width }, { "height", height } }; };
    // Traced against the cases: widths and heights from 1 to 16384 inclusive pass, 0.5 falls below
    // 1, 16384.5 exceeds 16384, and any negative x or y is refused; every call is hidden, so an
    // accepted one creates no view.
    for (auto const& c : { Case { bounds(0, 0, 1, 1), true }, Case { bounds(0, 0, 16384, 16384), true }, Case { bounds(0, 0, 0.5, 10), false },
             Case { bounds(0, 0, 10, 16384.5), false }, Case { bounds(-1, 0, 10, 10), false }, Case { bounds(0, -0.1, 10, 10), false } }) {
        SCOPED_TRACE(to_json_text(c.bounds));
        auto answer = layout(layout_token_of(1), c.bounds, false);
        if (c.accepted)
            EXPECT_EQ(test::resolved(answer), nullptr);
        else
            EXPECT_EQ(test::rejected(answer), "网页预览区域无效");
    }
    // NaN and infinity have no JSON form, so they are checked on web_bounds_are_valid directly.
    for (double odd : { std::nan(""), double(INFINITY) })
        EXPECT_FALSE(web_bounds_are_valid({ .x = odd, .y = 0, .width = 10, .height = 10 }));
    // bounds without height is refused with a message naming bounds even though visible is true,
    // and no view exists afterwards.
    EXPECT_NE(test::rejected(layout(layout_token_of(1), Json { { "x", 0 }, { "y", 0 }, { "width", 10 } }, true)).find("bounds"), std::string::npos);
    EXPECT_TRUE(views().labels().empty());
    // Token 2 was never opened, so it is refused whether shown or hidden.
    EXPECT_EQ(test::rejected(layout(layout_token_of(2), 0, 0, true)), "网页预览已关闭");
    EXPECT_EQ(test::rejected(layout(layout_token_of(2), 0, 0, false)), "网页预览已关闭");
}

TEST_F(WebPreviewLayoutTest, TheFirstVisibleCallCreatesTheViewLaterCallsPlaceItAndTheLoadIsReported)
{
    auto token = layout_token_of(1);
    open(token);
    // A hidden layout before any view exists answers null and creates nothing.
    EXPECT_EQ(test::resolved(layout(token, 5, 6, false)), nullptr);
    EXPECT_TRUE(views().labels().empty()) << "no view is made just to be hidden";

    EXPECT_EQ(test::resolved(layout(token, 10, 20, true)), nullptr);
    auto slot = active();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->token, token);
    // The label must start with this prefix holding the process id; whatever follows it is not
    // checked.
    EXPECT_EQ(slot->label.rfind(fmt::format("browser-artifact-preview-{}-", ::getpid()), 0), 0u) << slot->label;
    EXPECT_EQ(slot->profile_folder, data.path() + "/" + app.app().info().identifier + "/preview/web/" + slot->label);
    EXPECT_TRUE(fs::is_directory(slot->profile_folder));
    auto view = views().view(slot->label);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->options.window_label, "main");
    EXPECT_EQ(view->options.data_folder, slot->profile_folder);
    EXPECT_EQ(view->options.focus, window::InitialFocus::Take);
    EXPECT_EQ(view->visibility, Visibility::Shown);
    EXPECT_EQ(view->bounds.x, 10);
    EXPECT_EQ(view->bounds.height, 480);
    // The first load sends exactly one ready event for the token.
    ASSERT_TRUE(test::eventually([&] { return ready_events(token) == 1; }));
    EXPECT_EQ(views().view(slot->label)->url, url_of(token));

    // Bounds are still applied while the view is hidden, as x = 30 shows.
    EXPECT_EQ(test::resolved(layout(token, 30, 40, false)), nullptr);
    view = views().view(slot->label);
    EXPECT_EQ(view->visibility, Visibility::Hidden);
    EXPECT_EQ(view->bounds.x, 30);
    EXPECT_EQ(test::resolved(layout(token, 30, 40, true)), nullptr);
    EXPECT_EQ(views().view(slot->label)->visibility, Visibility::Shown);
    // Showing it again reuses the same view, so the layer still holds exactly one label.
    EXPECT_EQ(views().labels(), std::vector<std::string> { slot->label });
    EXPECT_EQ(active()->label, slot->label);
}

TEST_F(WebPreviewLayoutTest, AnotherTokenReplacesTheViewOnlyWhenShown)
{
    auto first = layout_token_of(1);
    auto second = layout_token_of(2);
    open(first);
    open(second);
    ASSERT_EQ(test::resolved(layout(first, 0, 0, true)), nullptr);
    auto shown = *active();

    // A hidden layout for another token leaves the shown view and its token in place.
    EXPECT_EQ(test::resolved(layout(second, 0, 0, false)), nullptr);
    EXPECT_EQ(active()->label, shown.label);
    EXPECT_EQ(views().labels(), std::vector<std::string> { shown.label });

    // A shown layout for another token replaces the view; the old token is then refused and its
    // profile folder removed.
    EXPECT_EQ(test::resolved(layout(second, 0, 0, true)), nullptr);
    auto replacement = *active();
    EXPECT_EQ(replacement.token, second);
    EXPECT_NE(replacement.label, shown.label);
    EXPECT_EQ(views().labels(), std::vector<std::string> { replacement.label });
    EXPECT_EQ(test::rejected(layout(first, 0, 0, false)), "网页预览已关闭");
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(shown.profile_folder); }));

    EXPECT_EQ(test::resolved(app.invoke("main", "preview_web_close", { { "token", second } })), nullptr);
    EXPECT_FALSE(active());
    EXPECT_TRUE(views().labels().empty());
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(replacement.profile_folder); }));
    EXPECT_EQ(test::rejected(layout(second, 0, 0, true)), "网页预览已关闭");
}

TEST_F(WebPreviewLayoutTest, NavigationStaysInThePreviewOriginAndRefusalsAreListedOnce)
{
    auto token = layout_token_of(1);
    open(token);
    ASSERT_EQ(test::resolved(layout(token, 0, 0, true)), nullptr);
    auto label = active()->label;
    struct Case {
        std::string url;
        NavigationDecision decision;
    };
    for (auto const& c : { Case { "zerva-preview://localhost/" + token + "/other.html?x#y", NavigationDecision::Allow },
             Case { "zerva-preview://localhost/another-token/index.html", NavigationDecision::Allow }, Case { "about:blank", NavigationDecision::Deny },
             Case { "https://example.com/", NavigationDecision::Deny }, Case { "zerva-preview://localhost:8080/x", NavigationDecision::Deny },
             Case { "https://example.com/again", NavigationDecision::Deny }, Case { "ipc://localhost/preview_web_status", NavigationDecision::Deny } }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(views().navigate(label, c.url), c.decision);
    }
    // Five denials leave a single entry: the external-link message is listed once, whatever the
    // number or kind of refused URLs.
    EXPECT_EQ(diagnostics(token), std::vector<std::string> { "外部页面链接请使用外部应用打开" });
    // Every finished load in the origin is reported; the refused ones not.
    EXPECT_TRUE(test::eventually([&] { return ready_events(token) == 3; }));
}

TEST_F(WebPreviewLayoutTest, FailuresLeaveNoViewNoFolderAndSayWhy)
{
    auto token = layout_token_of(1);
    open(token);
    auto profiles = data.path() + "/" + app.app().info().identifier + "/preview/web";
    auto profile_count = [&] {
        std::error_code ignored;
        // With an error_code, a missing profiles folder yields the end iterator and counts as zero
        // instead of throwing.
        return std::distance(fs::directory_iterator(profiles, ignored), fs::directory_iterator());
    };

    // fail_next makes the next create call fail, and its text reaches the caller unchanged.
    views().fail_next("create", "cannot add the view");
    EXPECT_EQ(test::rejected(layout(token, 0, 0, true)), "cannot add the view");
    EXPECT_FALSE(active());
    EXPECT_TRUE(test::eventually([&] { return profile_count() == 0; }));
    EXPECT_TRUE(diagnostics(token).empty()) << "the preview stays registered";

    // A failed first navigation closes the view and forgets the preview.
    views().fail_next("load_url", "cannot navigate");
    // The same token can be laid out again, which shows that the failed create left it open; this
    // time the load fails instead.
    EXPECT_EQ(test::rejected(layout(token, 0, 0, true)), "cannot navigate");
    EXPECT_FALSE(active());
    EXPECT_TRUE(views().labels().empty());
    // After a failed load the token is forgotten.
    EXPECT_EQ(test::rejected(layout(token, 0, 0, true)), "网页预览已关闭");
    EXPECT_TRUE(test::eventually([&] { return profile_count() == 0; }));

    open(layout_token_of(2));
    views().set_window_open("main", false);
    // With main closed, the layout is refused before a view is made; after a view exists, closing
    // the window gives the message that the view is gone as well.
    EXPECT_EQ(test::rejected(layout(layout_token_of(2), 0, 0, true)), "主窗口已关闭");
    views().set_window_open("main", true);
    ASSERT_EQ(test::resolved(layout(layout_token_of(2), 0, 0, true)), nullptr);
    // The view went with its window.
    views().set_window_open("main", false);
    EXPECT_EQ(test::rejected(layout(layout_token_of(2), 0, 0, true)), "网页预览窗口已关闭");
}

}
}
