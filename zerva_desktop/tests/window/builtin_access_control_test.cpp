/*
 * Checks the desktop's built-in access control and front-end source against fixed expectations.
 * The first test counts grant entries whose first webview pattern is "main", then inspects the two
 * entries under the listen key. The second runs a table of command key, webview label, window
 * label and local flag through check. For each refusal it also requires the exact message. The
 * last test checks the front-end origins, with the expected page origin picked at compile time
 * from ZERVA_DEVELOPMENT.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"
#include <zerva/window/access_control.hpp>

#if defined(ZERVA_DEVELOPMENT) && ZERVA_DEVELOPMENT
// A development build serves its pages from the loopback dev server, so page_url must start with
// that origin; other builds must start with the application's own scheme origin.
#define ZERVA_DEVELOPMENT_EXPECTED_ORIGIN "http://localhost:1420"
#else
#define ZERVA_DEVELOPMENT_EXPECTED_ORIGIN "zerva://localhost"
#endif

namespace zerva::window {
namespace {

TEST(AccessControl, GrantTableHoldsTheMainViewsCommandsAndTheObserversTwo)
{
    auto access = desktop::builtin_access_control();
    size_t main_keys = 0;
    // Entries are counted, not keys, so one key with two "main" entries adds two.
    for (auto const& [key, entries] : access.grants()) {
        for (auto const& entry : entries) {
            // Only the first webview pattern is looked at; an entry with no webview patterns is
            // skipped.
            if (!entry.webview_patterns.empty() && entry.webview_patterns.front() == "main")
                ++main_keys;
        }
    }
    // A fixed total: adding or removing any grant for the main view changes it.
    EXPECT_EQ(main_keys, 95u);
    auto const& listen = access.grants().at("plugin:event|listen");
    // The order is part of the check: the window-scoped observer entry comes first and the
    // main-webview entry second.
    ASSERT_EQ(listen.size(), 2u);
    EXPECT_EQ(listen[0].window_patterns, std::vector<std::string> { "computer-preview" });
    EXPECT_EQ(listen[1].webview_patterns, std::vector<std::string> { "main" });
}

TEST(AccessControl, DecisionTable)
{
    auto access = desktop::builtin_access_control();
    struct Case {
        char const* key;
        char const* webview;
        char const* window;
        bool local;
        bool allowed;
    };
    // Each row gives the key, webview label, window label, whether the content is local, and the
    // expected outcome. The last row shows a "main" webview is allowed inside a window with
    // another label.
    Case const cases[] = {
        { "plugin:app|name", "main", "main", true, true },
        { "plugin:dialog|open", "main", "main", true, true },
        { "plugin:window|internal_toggle_maximize", "main", "main", true, true },
        { "plugin:webview|internal_toggle_devtools", "main", "main", true, true },
        // Remote content in "main" gets nothing.
        { "plugin:app|name", "main", "main", false, false },
        // Other views inside the window "main" get nothing either.
        { "plugin:app|name", "browser-tab-1", "main", true, false },
        { "plugin:event|listen", "web-preview", "main", true, false },
        { "plugin:event|listen", "computer-preview", "computer-preview", true, true },
        { "plugin:event|unlisten", "computer-preview", "computer-preview", true, true },
        { "plugin:event|emit", "computer-preview", "computer-preview", true, false },
        { "plugin:dialog|confirm", "main", "main", true, false },
        { "plugin:dialog|ask", "main", "main", true, false },
        { "plugin:clipboard-manager|read_text", "main", "main", true, false },
        { "plugin:shell|open", "main", "main", true, false },
        { "plugin:window|close", "main", "main", true, false },
        { "plugin:window|set_size", "main", "main", true, false },
        { "plugin:app|app_hide", "main", "main", true, false },
        { "plugin:event|listen", "main", "computer-preview", true, true },
    };
    for (auto const& c : cases) {
        auto decision = access.check(c.key, { c.webview, c.window, c.local });
        EXPECT_EQ(decision.has_value(), c.allowed) << c.key << " from " << c.webview;
        if (!decision) {
            // Every refusal must carry this one message, whatever rule denied it.
            EXPECT_EQ(decision.error(), std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
}
}
}

namespace zerva::desktop {
namespace {

TEST(FrontendSource, ReleaseBuildsServeOnlyTheEmbeddedPages)
{
    auto source = frontend_source();
    EXPECT_EQ(source.app_origin, "zerva://localhost");
    EXPECT_EQ(source.page_url("index.html").rfind(ZERVA_DEVELOPMENT_EXPECTED_ORIGIN, 0), 0u);
    // Comparing the macro with the dev origin makes the dev server trusted only in development
    // builds.
    EXPECT_EQ(source.is_trusted("http://localhost:1420"), ZERVA_DEVELOPMENT_EXPECTED_ORIGIN == std::string_view("http://localhost:1420"));
    EXPECT_FALSE(source.is_trusted("http://localhost:1421"));
    // A host that merely starts with the app's host is refused, so trust is not a prefix match.
    EXPECT_FALSE(source.is_trusted("zerva://localhost.evil"));
}

}
}
