// A web preview in a real window: the main page opens and places a preview
// of an artifact folder; its page loads its script, stylesheet and image
// through zerva-preview://, lies over the main view where it was placed and
// reaches nothing of the application.
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/previews/web/web_preview_state.hpp"
#include "support/display_shell.hpp"
#include "support/eventually.hpp"
#include <zerva/window/gtk/gtk_child_view_layer.hpp>

namespace zerva {
namespace {

namespace fs = std::filesystem;

std::string token_of(int n)
{
    // Pads n to twenty digits, so with the 14-character prefix every token is 34 characters long,
    // within the 32-to-64 length the registry accepts.
    return fmt::format("preview-token-{:020d}", n);
}

std::string json_text(std::string const& text)
{
    // Serializes through Json so that the text arrives in page scripts as a quoted, escaped string
    // literal; expected d.js results are built the same way, since d.js returns JSON text.
    return to_json_text(Json(text));
}

std::optional<desktop::ActiveWebView> active_view(test::DisplayShell& d)
{
    // The active view is copied out under active_view_lock, so the test never holds the lock while
    // the shell changes the view.
    auto& state = d.shell().app().state<desktop::WebPreviewState>();
    std::lock_guard guard(state.active_view_lock);
    return state.active_view;
}

std::string layout(test::DisplayShell& d, std::string const& token, int x, int y, bool visible)
{
    // The size is fixed at 400x300, and the promise is mapped to "ok" or to "rejected: " plus the
    // error, so a refused layout still returns a string that can be compared.
    return d.js("main", fmt::format("return await zerva.invoke('preview_web_layout', {{token: {}, bounds: {{x: {}, y: {}, width: 400, height: 300}}, visible: {}}}).then(() => 'ok', e => 'rejected: ' + e);",
        json_text(token), x, y, visible ? "true" : "false"));
}

TEST(WebPreview, LoadsTheArtifactInAChildViewThatReachesNothingOfTheApplication)
{
    test::TempDir workspace;
    fs::copy(fs::path(ZERVA_TEST_FIXTURES) / "previews/artifact", workspace.file("artifact"), fs::copy_options::recursive);
    test::DisplayShell d;
    d.run([&](test::DisplayShell& d) {
        // The page interface must exist before the listener is added, and the listener must be in
        // place before any preview loads, or an early ready event would be missed.
        ASSERT_TRUE(d.wait_for("main", "window.zerva && document.readyState === 'complete'"));
        ASSERT_EQ(d.js("main", "window.ready = []; await zerva.event.listen('preview-web-ready', e => window.ready.push(e.payload.token)); return 'ok';"), "\"ok\"");
        auto open = [&](std::string const& token) {
            return d.js("main", fmt::format("return (await zerva.invoke('preview_web_open', {{filePath: {}, allowedRoot: {}, token: {}}})).url;",
                json_text(workspace.file("artifact/index.html")), json_text(workspace.path()), json_text(token)));
        };
        auto first = token_of(1);
        ASSERT_EQ(open(first), json_text("zerva-preview://localhost/" + first + "/index.html"));
        ASSERT_EQ(layout(d, first, 0, 0, false), "\"ok\"");
        EXPECT_FALSE(active_view(d)) << "a hidden first layout creates no view";
        ASSERT_EQ(layout(d, first, 30, 40, true), "\"ok\"");
        // Each ready event pushes its token into window.ready; waiting for it means the page has
        // finished loading before its document is read.
        ASSERT_TRUE(d.wait_for("main", fmt::format("window.ready.includes({})", json_text(first))));
        auto view = active_view(d);
        ASSERT_TRUE(view);
        EXPECT_TRUE(fs::is_directory(view->profile_folder));

        // The page and everything it loads came through the scheme.
        EXPECT_EQ(d.js(view->label, "return [document.documentElement.dataset.script, getComputedStyle(document.getElementById('title')).color,"
                                    " document.getElementById('pixel').naturalWidth, location.href];"),
            fmt::format(R"x(["ran","rgb(1, 2, 3)",2,"zerva-preview://localhost/{}/index.html"])x", first));
        // Nothing of the application: no page interface, none of its
        // schemes, no new window.
        EXPECT_EQ(d.js(view->label, "return [typeof window.zerva, window.open('zerva-preview://localhost/') === null];"),
            R"(["undefined",true])");
        // Every one of these schemes, including the ipc endpoint behind zerva.invoke, must make
        // the fetch itself fail; "answered" with any status would mean that a handler was reached.
        for (auto const* url : { "ipc://localhost/preview_web_status", "asset://localhost/etc/hostname", "zerva://localhost/index.html",
                 "zerva-media://localhost/x/index.m3u8" }) {
            EXPECT_EQ(d.js(view->label, fmt::format("return await fetch({}, {{method: 'POST', body: '{{}}'}}).then(r => 'answered ' + r.status, () => 'refused');", json_text(url))),
                "\"refused\"")
                << url;
        }

        // Placed where the layout said, over the main view, which still gets
        // the points the preview does not cover.
        auto placement = d.on_main([&] {
            auto* widget = d.shell().child_view_layer().widget(view->label);
            auto* overlay = widget ? gtk_widget_get_parent(widget) : nullptr;
            if (!overlay)
                return std::string("no view");
            graphene_point_t origin {};
            graphene_point_t at {};
            // gtk_widget_compute_point maps the widget's origin into the overlay's coordinates,
            // which shows where the layout placed it.
            bool placed = gtk_widget_compute_point(widget, overlay, &origin, &at);
            auto covers = [&](double x, double y) {
                // Walking up from the picked widget counts a pick on any child of the view as a
                // hit on the view.
                for (auto* picked = gtk_widget_pick(overlay, x, y, GTK_PICK_DEFAULT); picked; picked = gtk_widget_get_parent(picked)) {
                    if (picked == widget)
                        return true;
                }
                return false;
            };
            return fmt::format("{} {},{} {}x{} {} {}", placed, at.x, at.y, gtk_widget_get_width(widget), gtk_widget_get_height(widget), covers(50, 60),
                covers(5, 5) || covers(500, 400));
        });
        // Traced: the view spans x 30 to 430 and y 40 to 340, so (50,60) lies inside it, while
        // (5,5) and (500,400) lie outside and fall to the main view.
        EXPECT_EQ(placement, "true 30,40 400x300 true false");

        // An external link is not followed and is reported once.
        EXPECT_EQ(d.js(view->label, "document.getElementById('external').click(); document.getElementById('external').click(); return 'ok';"), "\"ok\"");
        auto status = [&](std::string const& token) {
            return d.js("main", fmt::format("return await zerva.invoke('preview_web_status', {{token: {}}});", json_text(token)));
        };
        // The link is clicked twice but listed once; eventually retries because the entry need not
        // be recorded by the time the click returns.
        EXPECT_TRUE(test::eventually([&] { return status(first) == R"(["外部页面链接请使用外部应用打开"])"; })) << status(first);
        EXPECT_EQ(d.js(view->label, "return location.href;"), json_text("zerva-preview://localhost/" + first + "/index.html"));

        ASSERT_EQ(layout(d, first, 30, 40, false), "\"ok\"");
        // Hiding keeps the widget in the layer and only makes it invisible, so the same label can
        // still be looked up.
        EXPECT_FALSE(d.on_main([&] { return gtk_widget_get_visible(d.shell().child_view_layer().widget(view->label)); }));

        // A second preview replaces the first view and forgets its preview.
        auto second = token_of(2);
        ASSERT_EQ(open(second), json_text("zerva-preview://localhost/" + second + "/index.html"));
        ASSERT_EQ(layout(d, second, 0, 0, true), "\"ok\"");
        ASSERT_TRUE(d.wait_for("main", fmt::format("window.ready.includes({})", json_text(second))));
        auto replacement = active_view(d);
        ASSERT_TRUE(replacement);
        // The replacement gets a new label; the old widget leaves the layer and its profile folder
        // is removed, possibly after the call has returned, hence eventually.
        EXPECT_NE(replacement->label, view->label);
        EXPECT_FALSE(d.on_main([&] { return d.shell().child_view_layer().contains(view->label); }));
        EXPECT_TRUE(test::eventually([&] { return !fs::exists(view->profile_folder); }));
        // The first token was dropped when its view was replaced, so its layout is refused even
        // though it was never closed.
        EXPECT_EQ(layout(d, first, 0, 0, true), "\"rejected: 网页预览已关闭\"");

        // Closing answers null, then leaves no active view, no widget in the layer and no profile
        // folder.
        EXPECT_EQ(d.js("main", fmt::format("return await zerva.invoke('preview_web_close', {{token: {}}});", json_text(second))), "null");
        EXPECT_FALSE(active_view(d));
        EXPECT_FALSE(d.on_main([&] { return d.shell().child_view_layer().contains(replacement->label); }));
        EXPECT_TRUE(test::eventually([&] { return !fs::exists(replacement->profile_folder); }));
    });
}

}
}
