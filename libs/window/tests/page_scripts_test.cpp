/*
 * Tests the page-script helpers: page_script_url_patterns turns origins into scheme-and-host match
 * patterns, and render_ipc_script embeds the invoke key and trusted origins in the injected
 * script.
 */
#include <gtest/gtest.h>

#include <zerva/window/page_scripts.hpp>

namespace zerva::window {
namespace {

TEST(PageScripts, UrlPatternsNameSchemeAndHostWithoutThePort)
{
    struct Case {
        std::vector<std::string> origins;
        std::vector<std::string> patterns;
    };
    // Ports are dropped, so origins differing only by port collapse into one pattern. An IPv6 host
    // keeps its brackets, and text that is no origin gives no pattern.
    std::vector<Case> const cases {
        { { "zerva://localhost" }, { "zerva://localhost/*" } },
        { { "zerva://localhost", "http://localhost:1420" }, { "zerva://localhost/*", "http://localhost/*" } },
        { { "http://127.0.0.1:5173", "http://127.0.0.1:5174" }, { "http://127.0.0.1/*" } },
        { { "http://[::1]:8080" }, { "http://[::1]/*" } },
        { { "not an origin" }, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(page_script_url_patterns(c.origins), c.patterns) << c.origins.front();
}

TEST(PageScripts, InterfaceScriptCarriesTheKeyAndTheExactOrigins)
{
    std::vector<std::string> origins { "zerva://localhost", "http://localhost:1420" };
    auto script = render_ipc_script("KEY-0123456789abcdef", origins);
    // No __ZERVA_ placeholder may survive rendering. The origins appear as a JSON array in their
    // given order.
    EXPECT_EQ(script.find("__ZERVA_"), std::string::npos);
    EXPECT_NE(script.find("\"KEY-0123456789abcdef\""), std::string::npos);
    EXPECT_NE(script.find("[\"zerva://localhost\",\"http://localhost:1420\"]"), std::string::npos);
}

}
}
