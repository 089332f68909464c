/*
 * Drives preview_web_open, preview_web_status and preview_web_close through a TestApp, using a
 * temporary folder as allowedRoot. The tests cover the token format, which files open and how
 * their names are percent-encoded into the URL, the limit of 32 open previews, and that status and
 * close are no error for unknown tokens.
 */
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

std::string token_of(int n)
{
    // The six-character prefix plus 26 digits gives 32 characters, the shortest accepted length.
    return fmt::format("token-{:026d}", n);
}

class WebPreviewRegistryTest : public ::testing::Test {
protected:
    WebPreviewRegistryTest() { write("site/index.html"); }
    void write(std::string const& relative) const
    {
        fs::create_directories(fs::path(temp.file(relative)).parent_path());
        std::ofstream(temp.file(relative)) << "<p></p>";
    }
    window::InvokeAnswer open(std::string const& relative, std::string const& token)
    {
        return app.invoke("main", "preview_web_open", { { "filePath", temp.file(relative) }, { "allowedRoot", temp.path() }, { "token", token } });
    }
    OrderedJson status(std::string const& token) { return test::resolved(app.invoke("main", "preview_web_status", { { "token", token } })); }

    test::TempDir temp;
    test::TestApp app;
};

TEST_F(WebPreviewRegistryTest, TokensAreThirtyTwoToSixtyFourLettersDigitsOrDashes)
{
    struct Case {
        std::string token;
        bool accepted;
    };
    // Accepted tokens are 32 to 64 ASCII letters, digits or dashes, even all dashes; an underscore
    // or a two-byte character refuses a token of otherwise valid length.
    for (auto const& c : { Case { std::string(32, 'a'), true }, Case { std::string(64, 'Z'), true },
             Case { "0123456789-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", true },
             Case { std::string(31, 'a'), false }, Case { std::string(65, 'a'), false },
             Case { std::string(31, 'a') + "_", false }, Case { std::string(31, 'a') + "\xc3\xa9", false },
             Case { std::string(40, '-'), true } }) {
        SCOPED_TRACE(c.token);
        auto answer = open("site/index.html", c.token);
        if (c.accepted)
            EXPECT_EQ(test::resolved(answer)["token"], c.token);
        else
            EXPECT_EQ(test::rejected(answer), "网页预览标识无效");
    }
}

TEST_F(WebPreviewRegistryTest, OnlyHtmlFilesOpenAndTheirNamesAreEncoded)
{
    // Only .html and .htm names open, with case ignored; a bare ".html", a double extension and a
    // missing extension are refused.
    for (auto const* name : { "page.xhtml", "page.html.bak", "page", ".html" }) {
        write(name);
        EXPECT_EQ(test::rejected(open(name, token_of(1))), "此文件不是 HTML 网页") << name;
    }
    write("My Page #1.HTML");
    auto reply = test::resolved(open("My Page #1.HTML", token_of(2)));
    // Space becomes %20 and # becomes %23, and the name's case is kept.
    EXPECT_EQ(to_json_text(reply), fmt::format(R"({{"token":"{}","url":"zerva-preview://localhost/{}/My%20Page%20%231.HTML"}})", token_of(2), token_of(2)));
    write("页面 a%b\\c.htm");
    // The Chinese characters are encoded as their UTF-8 bytes, and % and backslash are encoded
    // too.
    EXPECT_EQ(test::resolved(open("页面 a%b\\c.htm", token_of(3)))["url"],
        "zerva-preview://localhost/" + token_of(3) + "/%E9%A1%B5%E9%9D%A2%20a%25b%5Cc.htm");
    EXPECT_EQ(test::rejected(open("../outside.html", token_of(4))).rfind("io error on (work_host): ", 0), 0u);
}

TEST_F(WebPreviewRegistryTest, ThirtyTwoPreviewsAtMostAndNoTokenTwice)
{
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(test::resolved(open("site/index.html", token_of(i)))["token"], token_of(i));
    // With all 32 slots taken, the repeated token gets the duplicate message instead of the limit
    // message, so the duplicate check runs first.
    EXPECT_EQ(test::rejected(open("site/index.html", token_of(5))), "网页预览标识已存在");
    EXPECT_EQ(test::rejected(open("site/index.html", token_of(32))), "打开的网页预览过多，请关闭部分文件后重试");
    // Closing frees a slot, and the closed token can then be opened again.
    EXPECT_EQ(test::resolved(app.invoke("main", "preview_web_close", { { "token", token_of(5) } })), nullptr);
    EXPECT_EQ(test::resolved(open("site/index.html", token_of(5)))["token"], token_of(5));
}

TEST_F(WebPreviewRegistryTest, StatusAndCloseOfUnknownTokensAreNoErrors)
{
    EXPECT_EQ(status(token_of(9)), OrderedJson::array());
    // Close answers null even for text that is no valid token.
    EXPECT_EQ(test::resolved(app.invoke("main", "preview_web_close", { { "token", "not a token" } })), nullptr);
    ASSERT_TRUE(std::holds_alternative<window::ResolvedJson>(open("site/index.html", token_of(9))));
    // A freshly opened preview has no entries yet, the same empty array that an unknown token
    // gives.
    EXPECT_EQ(status(token_of(9)), OrderedJson::array());
}

}
}
