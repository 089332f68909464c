/*
 * Checks the web preview policy: the built-in instance from web_preview_policy,
 * parse_web_preview_policy building one from JSON text, MIME lookup by file extension, and the
 * responses built with the policy's CSP. Each call to web_preview_policy must return the same
 * object, and every header list made by build_static_response ends with its csp.
 */
#include <gtest/gtest.h>

#include "commands/previews/web/web_preview_policy.hpp"
#include "commands/previews/web/web_preview_response.hpp"

namespace zerva::desktop {
namespace {

TEST(WebPreviewPolicyTest, TheStoredPolicyHoldsItsLimitsAndTypes)
{
    auto const& policy = web_preview_policy();
    // 20971520 is 20 × 1048576 bytes per resource, and 104857600 is 100 × 1048576 bytes in total.
    EXPECT_EQ(policy.max_resource_bytes, 20971520u);
    EXPECT_EQ(policy.max_total_bytes, 104857600u);
    EXPECT_EQ(policy.max_assets, 512u);
    EXPECT_EQ(policy.csp, "default-src 'self' data: blob: https:; script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: https:; "
                          "style-src 'self' 'unsafe-inline' https:; connect-src 'self' https: http: ws: wss:; object-src 'none'; "
                          "base-uri 'self'; form-action 'none'");
    EXPECT_EQ(policy.mime.size(), 33u);
    // Comparing addresses proves that the policy is stored once and not rebuilt on each call.
    EXPECT_EQ(&policy, &web_preview_policy());
}

TEST(WebPreviewPolicyTest, ParsingWantsEveryKeyOnceAndSkipsOthers)
{
    std::string const body = R"("maxResourceBytes": 1, "maxTotalBytes": 2, "maxAssets": 3, "csp": "x", "mime": {"a": "b"})";
    // The unknown "extra" key is skipped even though it holds a nested csp, which counts neither
    // as a value nor as a duplicate.
    auto parsed = parse_web_preview_policy("{" + body + R"(, "extra": [1, {"csp": 5}]} )");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->max_assets, 3u);
    EXPECT_EQ(parsed->mime.at("a"), "b");

    struct Case {
        std::string text;
        char const* why;
    };
    for (auto const& c : {
             // Each why is matched as a substring of the error: a repeated key, a missing key, a
             // negative number and a non-string mime value are each refused, the last one naming
             // mime.a.
             Case { "{" + body + R"(, "csp": "y"})", "duplicate field `csp`" },
             Case { R"({"maxResourceBytes": 1, "maxTotalBytes": 2, "maxAssets": 3, "mime": {}})", "missing field `csp`" },
             Case { R"({"maxResourceBytes": -1, "maxTotalBytes": 2, "maxAssets": 3, "csp": "x", "mime": {}})", "maxResourceBytes" },
             Case { R"({"maxResourceBytes": 1, "maxTotalBytes": 2, "maxAssets": 3, "csp": "x", "mime": {"a": 1}})", "mime.a" },
             Case { "{" + body + "} trailing", "not one JSON object" },
             Case { "[]", "not a JSON object" },
         }) {
        auto refused = parse_web_preview_policy(c.text);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_NE(refused.error().find(c.why), std::string::npos) << refused.error();
    }
}

TEST(WebPreviewPolicyTest, MimeTypesComeFromTheLastDotCaseInsensitively)
{
    struct Case {
        char const* path;
        char const* type;
    };
    for (auto const& c : {
             // Only the text after the last dot counts, compared without case: "archive.tar.gz"
             // looks up gz, and names without a usable extension, or with non-ASCII bytes after
             // the dot, get no type.
             Case { "/a/index.HTML", "text/html; charset=utf-8" },
             Case { "/a/Index.Htm", "text/html; charset=utf-8" },
             Case { "/a/app.min.js", "text/javascript; charset=utf-8" },
             Case { "/a/data.CSV", "text/plain; charset=utf-8" },
             Case { "/a/shader.wgsl", "text/plain; charset=utf-8" },
             Case { "/a/font.woff2", "font/woff2" },
             Case { "/a/archive.tar.gz", nullptr },
             Case { "/a/notes.md", nullptr },
             Case { "/a/README", nullptr },
             Case { "/a/file.", nullptr },
             Case { "/a/.htaccess", nullptr },
             Case { "/a/.env", nullptr },
             Case { "/a/..", nullptr },
             Case { "/a/x.\xff", nullptr },
             Case { "/a/x.JS\xc3\x89", nullptr },
         }) {
        auto type = mime_for_path(c.path);
        if (c.type) {
            EXPECT_EQ(type, std::optional<std::string>(c.type)) << c.path;
        } else {
            EXPECT_EQ(type, std::nullopt) << c.path;
        }
    }
}

TEST(WebPreviewPolicyTest, EveryStaticResponseCarriesTheFiveHeadersInOrder)
{
    for (auto [status, type] : { std::pair<uint16_t, char const*> { 200, "image/png" }, { 404, "text/plain; charset=utf-8" }, { 405, "text/plain" } }) {
        // Every status and type gets the same five headers in the same order, with the given type
        // first.
        auto response = build_static_response(status, type, { 'o', 'k' });
        EXPECT_EQ(response.status, status);
        std::vector<std::pair<std::string, std::string>> expected {
            { "Content-Type", type },
            { "Cache-Control", "no-store" },
            { "Access-Control-Allow-Origin", "*" },
            { "X-Content-Type-Options", "nosniff" },
            { "Content-Security-Policy", web_preview_policy().csp },
        };
        EXPECT_EQ(response.headers, expected);
        EXPECT_EQ(response.body, (std::vector<uint8_t> { 'o', 'k' }));
    }
    // A bare response carries no headers and no body.
    auto bare = bare_response(403);
    EXPECT_EQ(bare.status, 403);
    EXPECT_TRUE(bare.headers.empty());
    EXPECT_TRUE(bare.body.empty());
    // to_scheme_response moves Content-Type into content_type, leaving four headers; a bare
    // response gives an empty content_type.
    auto wire = to_scheme_response(build_static_response(200, "image/png", {}));
    EXPECT_EQ(wire.content_type, "image/png");
    EXPECT_EQ(wire.headers.size(), 4u);
    EXPECT_TRUE(to_scheme_response(bare_response(403)).content_type.empty());
}

}
}
