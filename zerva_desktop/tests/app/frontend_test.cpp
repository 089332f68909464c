/*
 * Tests how embedded frontend assets are served. The cases cover how request paths map to
 * asset-table keys, percent decoding, Brotli decompression, per-response nonces and hashes in a
 * page's content security policy, the embedded table's script hashes, and media types fixed by the
 * file extension. The compress helper lets a test build a small asset table of its own.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zerva/base/digest.hpp>

#include "app/config.hpp"
#include "app/frontend.hpp"
#include <zerva/window/app_asset_response.hpp>
#include <zerva/window/page_policy.hpp>

namespace zerva::window {
namespace {

std::vector<uint8_t> compress(std::string_view text)
{
    // Starts from the encoder's worst-case bound for this input size, so the buffer always holds
    // the output.
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<uint8_t const*>(text.data()), &size, out.data()));
    // BrotliEncoderCompress sets size to the bytes it wrote, so this trims the spare space.
    out.resize(size);
    return out;
}

std::string text_of(std::vector<uint8_t> const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(Frontend, RequestPathsResolveToTableKeys)
{
    auto const& table = desktop::frontend_assets();
    struct Case {
        char const* request;
        char const* key;
    };
    // The root and the empty path give index.html. An extensionless name gives its .html page or
    // its folder's index. Unknown routes fall back to index.html, and a percent-encoded slash or
    // letter is decoded before matching.
    Case const cases[] = {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/index.html", "/index.html" },
        { "/computer-preview", "/computer-preview.html" },
        { "/legacy-4mode", "/legacy-4mode/index.html" },
        { "/legacy-4mode/", "/legacy-4mode/index.html" },
        { "/settings", "/index.html" },
        { "/settings/deep/route", "/index.html" },
        { "/assets/main.js", "/assets/main.js" },
        { "/assets%2Fmain.js", "/assets/main.js" },
        { "/%61ssets/main.js", "/assets/main.js" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(resolve_asset_key(table, c.request).value_or("none"), c.key) << c.request;
}

TEST(Frontend, PercentDecodingReplacesBytesThatAreNotUtf8)
{
    EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode_path("/%E2%82%AC"), "/\xE2\x82\xAC");
    // A lone 0xFF byte is not valid UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(percent_decode_path("/%FF"), "/\xEF\xBF\xBD");
    // Escapes that are not two hex digits are kept as written.
    EXPECT_EQ(percent_decode_path("/%zz%4"), "/%zz%4");
}

TEST(Frontend, BrotliRoundTripAndDamagedInput)
{
    // The text is 200000 'x' bytes with a letter at every seventh byte, so it compresses well
    // without being a single run.
    std::string text(200000, 'x');
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = static_cast<char>('a' + i % 26);
    auto packed = compress(text);
    auto unpacked = brotli_decompress(packed);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(text_of(*unpacked), text);
    auto truncated = packed;
    // Half a stream must fail to decode rather than give a partial result.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(brotli_decompress(truncated));
    std::vector<uint8_t> garbage { 0xff, 0xff, 0xff, 0xff, 0x00, 0x12 };
    EXPECT_FALSE(brotli_decompress(garbage));
}

TEST(Frontend, PagesGetFreshNoncesAndTheirHashesInThePolicy)
{
    static std::string_view const page_hash[] = { "'sha256-PAGE'" };
    static std::string_view const file_hash[] = { "'sha256-FILE'" };
    // The page has two script placeholders and one style placeholder, which the nonce checks below
    // rely on.
    static auto const page = compress("<script nonce=\"__ZERVA_SCRIPT_NONCE__\">1</script><style nonce=\"__ZERVA_STYLE_NONCE__\"></style>"
                                      "<script nonce=\"__ZERVA_SCRIPT_NONCE__\">2</script>");
    static auto const script = compress("console.log(1)");
    static EmbeddedFile const files[] = { { "/app.js", script }, { "/index.html", page } };
    static PageHashes const pages[] = { { "/index.html", page_hash } };
    AssetTable table(files, file_hash, pages);

    auto first = load_app_asset(table, "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'", "/");
    auto second = load_app_asset(table, "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'", "/");
    ASSERT_TRUE(first && *first && second && *second);
    auto const& asset = **first;
    auto body = text_of(asset.bytes);
    EXPECT_EQ(body.find("__ZERVA"), std::string::npos) << body;
    ASSERT_TRUE(asset.content_security_policy);
    auto const& policy = *asset.content_security_policy;
    // One nonce per response, in every placeholder of its kind.
    auto script_nonce = body.substr(body.find("nonce=\"") + 7, 32);
    EXPECT_EQ(body.find(script_nonce), body.find("nonce=\"") + 7);
    // The value is first found at the first placeholder and again later, so both script
    // placeholders got the same nonce.
    EXPECT_NE(body.rfind(script_nonce), body.find(script_nonce));
    // Two loads of the same page differ, so each response gets a fresh nonce.
    EXPECT_NE(text_of((**second).bytes), body);
    // The script nonce, the page's hash and then the file hash are added after the existing
    // script-src sources, and style-src gets its own nonce.
    EXPECT_EQ(policy.find("default-src 'self'; script-src 'self' 'unsafe-inline' 'nonce-" + script_nonce + "' 'sha256-PAGE' 'sha256-FILE'; style-src 'self' 'nonce-"), 0u) << policy;
    // Script files are served as they are, without a policy.
    auto js = load_app_asset(table, "x", "/app.js");
    ASSERT_TRUE(js && *js);
    EXPECT_FALSE((**js).content_security_policy);
    EXPECT_EQ(text_of((**js).bytes), "console.log(1)");
}

TEST(Frontend, EmbeddedTableListsEveryScriptAndTheLegacyInlineScript)
{
    auto const& table = desktop::frontend_assets();
    size_t scripts = 0;
    for (auto const& file : table.files())
        scripts += file.path.ends_with(".js") || file.path.ends_with(".mjs");
    // Each .js or .mjs file contributes exactly one entry to script_hashes.
    EXPECT_EQ(table.script_hashes().size(), scripts);

    auto page = table.read("/legacy-4mode/index.html");
    ASSERT_TRUE(page);
    auto html = text_of(*page);
    // Adding 8 skips the "<script>" tag itself.
    auto open = html.find("<script>") + 8;
    auto inline_text = html.substr(open, html.find("</script>") - open);
    auto expected = "'sha256-" + base64_encode(sha256(inline_text)) + "'";
    auto hashes = table.hashes_of_page("/legacy-4mode/index.html");
    // The legacy page lists its inline script's hash first, followed by every script file's hash.
    ASSERT_EQ(hashes.size(), scripts + 1);
    EXPECT_EQ(hashes.front(), expected);
    // 53 is "'sha256-" (8 characters), plus 44 base64 characters for a 32-byte digest, plus the
    // closing quote.
    EXPECT_EQ(hashes.front().size(), 53u);
    EXPECT_EQ(table.hashes_of_page("/index.html").size(), scripts);
}

TEST(Frontend, MediaTypesTheNameFixes)
{
    EXPECT_EQ(media_type_override("/a/b.js").value_or(""), "text/javascript");
    EXPECT_EQ(media_type_override("/m.mjs").value_or(""), "text/javascript");
    EXPECT_EQ(media_type_override("/d.wasm").value_or(""), "application/wasm");
    EXPECT_EQ(media_type_override("/s.css").value_or(""), "text/css");
    EXPECT_FALSE(media_type_override("/logo.png"));
}

}
}
