/*
 * Tests the handler that serves a web preview's files over a custom scheme. The fixture builds a
 * temporary folder holding a small site, hidden files, links that point inside and outside it, and
 * a FIFO. It opens two previews under two tokens in one WebPreviewState and makes TOKEN_A's
 * preview the active view. Each test sends requests through get(), which fills a SchemeRequest and
 * calls serve_web_preview_request, then checks status, body and headers. The tests cover path
 * decoding and confinement, view and method checks, per-resource and per-preview caps, the refusal
 * log and a removed preview.
 */
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/previews/web/web_preview_policy.hpp"
#include "commands/previews/web/web_preview_registry.hpp"
#include "commands/previews/web/web_preview_scheme.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

// Both previews live in the same state, but only TOKEN_A is bound to the active view below, so
// requests for TOKEN_B are expected to get 403.
std::string const TOKEN_A = "aaaaaaaa-1111-2222-3333-444444444444";
std::string const TOKEN_B = "bbbbbbbb-1111-2222-3333-444444444444";
// get() sends this label by default. The second test shows that any other label, including an
// empty one, is refused with 403.
std::string const VIEW_LABEL = "browser-artifact-preview-1-0-abcdef";

class WebPreviewSchemeTest : public ::testing::Test {
protected:
    WebPreviewSchemeTest()
    {
        write("site/index.html", "<p>A</p>");
        write("site/app.js", "js");
        write("site/img/a.png", "png");
        write("site/readme.md", "md");
        write("site/.git/config", "git");
        write("site/.env", "env");
        write("secret.js", "secret");
        write("other/b.html", "<p>B</p>");
        // out.js sits inside site but links to secret.js outside it. Reading through it must be
        // refused as out of the folder even though the target is a regular file.
        fs::create_symlink(temp.file("secret.js"), temp.file("site/out.js"));
        // Links inside the folder: to a hidden file or folder, which a page
        // may not read through them, and to a plain name, which it may.
        write("site/.hidden/k.js", "hidden");
        // Relative link targets resolve against site/. hid.js and hidlink reach a hidden name, so
        // the table expects them refused, while alias.js and pictures stay on plain names and are
        // served.
        fs::create_symlink(".hidden/k.js", temp.file("site/hid.js"));
        fs::create_symlink(".hidden", temp.file("site/hidlink"));
        fs::create_symlink("app.js", temp.file("site/alias.js"));
        fs::create_symlink("img", temp.file("site/pictures"));
        ::mkfifo(temp.file("site/pipe.js").c_str(), 0600);
        // Both previews share one state. Which of them gets answered depends only on the
        // active_view set below.
        EXPECT_TRUE(open_web_preview(state, temp.file("site/index.html"), temp.path(), TOKEN_A));
        EXPECT_TRUE(open_web_preview(state, temp.file("other/b.html"), temp.path(), TOKEN_B));
        // The handler answers only while this view is set and the request's label matches it. The
        // profile paths play no part in these tests.
        state.active_view = ActiveWebView { .token = TOKEN_A, .label = VIEW_LABEL, .profile_root = "/unused", .profile_folder = "/unused/x" };
    }
    void write(std::string const& relative, std::string const& bytes) const
    {
        // Creates the parent folders first, so nested paths such as site/.git/config can be
        // written in one call.
        fs::create_directories(fs::path(temp.file(relative)).parent_path());
        std::ofstream(temp.file(relative), std::ios::binary) << bytes;
    }
    // resize_file on an empty file extends it with zero bytes. This gives files of exact large
    // sizes, such as 20 MiB, without writing their contents.
    void sparse(std::string const& relative, uint64_t size) const
    {
        write(relative, "");
        fs::resize_file(temp.file(relative), size);
    }
    // The path is appended to the host as is. An empty path therefore yields a URI with no slash
    // after the host, which the table expects to serve the entry page.
    StaticResponse get(std::string const& path, std::string const& method = "GET", std::string const& accept = "*/*", std::string const& label = VIEW_LABEL)
    {
        window::SchemeRequest request;
        request.method = method;
        request.uri = "zerva-preview://localhost" + path;
        request.headers["accept"] = accept;
        return serve_web_preview_request(state, label, request);
    }
    static std::string body(StaticResponse const& response) { return std::string(response.body.begin(), response.body.end()); }

    test::TempDir temp;
    WebPreviewState state;
};

// Unprefixed paths ("", "/", "/img/a.png") resolve in the active view's preview. Extensionless
// routes fall back to index.html only when accept names text/html. Traversal (encoded or plain),
// backslashes, drive letters, a doubled slash, hidden names and links that leave the folder all
// get the out-of-folder message.
TEST_F(WebPreviewSchemeTest, RequestsAreServedOrRefusedByTheTable)
{
    std::string const a = "/" + TOKEN_A;
    std::string const html = "text/html; charset=utf-8";
    std::string const entry = "<p>A</p>";
    struct Case {
        std::string path;
        std::string accept;
        int status;
        std::string body;
    };
    std::vector<Case> const cases {
        { a + "/index.html", "*/*", 200, entry },
        { "", "*/*", 200, entry },
        { "/", "*/*", 200, entry },
        { a + "/", "*/*", 200, entry },
        { a + "/app.js?v=1#x", "*/*", 200, "js" },
        { "/img/a.png", "*/*", 200, "png" },
        { a + "/img/%61.png", "*/*", 200, "png" },
        { a + "/dashboard", "text/html,application/xhtml+xml", 200, entry },
        { a + "/deep/route", "text/html", 200, entry },
        { a + "/dashboard", "*/*", 404, "资源不存在" },
        { a + "/missing.js", "text/html", 404, "资源不存在" },
        { a + "/dashboard", "text/html\x01", 404, "资源不存在" },
        { a + "/%2e%2e/secret.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/../secret.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/.git/config", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/img/.hidden.png", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/.env", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/sub/..%5Cx.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/C:%5Cx.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/c:x.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/%5Cetc%5Cx.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "//etc/passwd", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/out.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/hid.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/hidlink/k.js", "*/*", 404, "资源路径超出网页文件夹" },
        { a + "/alias.js", "*/*", 200, "js" },
        { a + "/pictures/a.png", "*/*", 200, "png" },
        { a + "/a%zz.js", "*/*", 404, "资源地址编码无效" },
        { a + "/a%4.js", "*/*", 404, "资源地址编码无效" },
        { a + "/%ff.js", "*/*", 404, "资源地址不是 UTF-8" },
        { a + "/a%0a.js", "*/*", 404, "资源地址包含控制字符" },
        { a + "/a%c2%85.js", "*/*", 404, "资源地址包含控制字符" },
        { a + "/readme.md", "*/*", 404, "此资源类型不在网页预览范围内" },
        { a + "/pipe.js", "*/*", 404, "资源不是文件" },
        { "/" + TOKEN_B + "/b.html", "*/*", 403, "" },
    };
    // SCOPED_TRACE tags every failure with the path of the case being checked.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = get(c.path, "GET", c.accept);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(body(response), c.body);
        // Every response in the table has exactly five headers, including TOKEN_B's 403. A label
        // refusal, by contrast, has no headers at all.
        ASSERT_EQ(response.headers.size(), 5u);
        auto const* type = response.header("Content-Type");
        if (c.status == 404) {
            EXPECT_EQ(*type, "text/plain; charset=utf-8");
        } else if (c.status == 403) {
            EXPECT_EQ(*type, "text/plain");
        }
    }
    // The loop checks Content-Type only for refusals, so two successful types are checked here.
    EXPECT_EQ(*get(a + "/index.html").header("Content-Type"), html);
    EXPECT_EQ(*get(a + "/app.js").header("Content-Type"), "text/javascript; charset=utf-8");
}

// Refusals by label or by a missing view return a bare 403. A wrong method returns 405.
TEST_F(WebPreviewSchemeTest, OnlyThePreviewViewOnShowIsAnsweredAndOnlyGetOrHead)
{
    for (auto const& label : { std::string("main"), std::string("browser-page-1"), std::string("") }) {
        auto refused = get("/" + TOKEN_A + "/index.html", "GET", "*/*", label);
        EXPECT_EQ(refused.status, 403);
        EXPECT_TRUE(refused.headers.empty());
        EXPECT_TRUE(refused.body.empty());
    }
    // POST is not allowed: it gets 405 with a plain type and no body.
    auto post = get("/" + TOKEN_A + "/index.html", "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(*post.header("Content-Type"), "text/plain");
    EXPECT_TRUE(post.body.empty());
    // HEAD returns GET's status and Content-Type but an empty body.
    auto head = get("/" + TOKEN_A + "/app.js", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(*head.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_TRUE(head.body.empty());

    // Once the active view is cleared, even the token and label answered above are refused, with
    // no headers.
    state.active_view.reset();
    EXPECT_EQ(get("/" + TOKEN_A + "/index.html").status, 403);
    EXPECT_TRUE(get("/" + TOKEN_A + "/index.html").headers.empty());
}

// 20971520 is 20 × 1024 × 1024. A file of exactly that size is served whole, and one byte more
// gets the 20 MB refusal.
TEST_F(WebPreviewSchemeTest, OneResourceMayBeTwentyMebibytes)
{
    sparse("site/exact.png", 20971520);
    sparse("site/over.png", 20971521);
    auto exact = get("/" + TOKEN_A + "/exact.png");
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.body.size(), 20971520u);
    EXPECT_EQ(body(get("/" + TOKEN_A + "/over.png")), "网页资源超过 20 MB 限制");
}

TEST_F(WebPreviewSchemeTest, APreviewServesAtMost512DistinctResources)
{
    // index.html is the first of the 512.
    EXPECT_EQ(get("/").status, 200);
    // 512 files are written, but only 511 are requested before the cap is reached. index.html plus
    // 0..510 makes 512 distinct resources, so 511.txt would be the 513th.
    for (int i = 0; i < 512; ++i)
        write(fmt::format("site/f/{}.txt", i), "x");
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(get(fmt::format("/{}/f/{}.txt", TOKEN_A, i), i % 2 ? "HEAD" : "GET").status, 200) << i;
    EXPECT_EQ(body(get(fmt::format("/{}/f/511.txt", TOKEN_A))), "网页资源超过 512 项 / 100 MB 限制");
    // Resources already served are still answered after the cap, so the cap counts distinct
    // resources, not requests.
    EXPECT_EQ(get(fmt::format("/{}/f/7.txt", TOKEN_A)).status, 200);
    EXPECT_EQ(get("/" + TOKEN_A + "/index.html").status, 200);
}

TEST_F(WebPreviewSchemeTest, APreviewServesAtMost100MebibytesCountingHead)
{
    // big0 is 8 bytes short of 20 MiB and big1..big4 are full, so the five files plus index.html
    // total 5 × 20971520 bytes.
    for (int i = 0; i < 5; ++i)
        sparse(fmt::format("site/big{}.png", i), i == 0 ? 20971520 - 8 : 20971520);
    // 8 bytes of index.html plus the five: exactly 104857600.
    EXPECT_EQ(get("/").status, 200);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(get(fmt::format("/{}/big{}.png", TOKEN_A, i), i < 3 ? "HEAD" : "GET").status, 200) << i;
    // Even app.js, only 2 bytes, would pass the exact total, so it is refused. big2 is served
    // again because it was already counted.
    EXPECT_EQ(body(get("/" + TOKEN_A + "/app.js")), "网页资源超过 512 项 / 100 MB 限制");
    EXPECT_EQ(get("/" + TOKEN_A + "/big2.png").status, 200);
}

TEST_F(WebPreviewSchemeTest, RefusalsAreRecordedOnceEachUpToTen)
{
    // Twelve distinct missing paths are requested twice each. The log keeps the first ten, in
    // order, and the second round adds no repeats.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(get(fmt::format("/{}/missing{}.js", TOKEN_A, i)).status, 404);
    }
    auto diagnostics = web_preview_diagnostics(state, TOKEN_A);
    ASSERT_EQ(diagnostics.size(), 10u);
    // Each entry is the path relative to the preview folder, then ": " and the refusal message.
    EXPECT_EQ(diagnostics.front(), "missing0.js: 资源不存在");
    EXPECT_EQ(diagnostics.back(), "missing9.js: 资源不存在");
    // TOKEN_B received no requests, so its log is empty.
    EXPECT_TRUE(web_preview_diagnostics(state, TOKEN_B).empty());
}

TEST_F(WebPreviewSchemeTest, AClosedPreviewIsRefused)
{
    remove_web_preview(state, TOKEN_A);
    // Removing the preview gets the closed-preview message, even though active_view still names
    // TOKEN_A.
    EXPECT_EQ(body(get("/" + TOKEN_A + "/index.html")), "网页预览已关闭");
}

}
}
