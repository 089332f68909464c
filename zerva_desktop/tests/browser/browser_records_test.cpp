/*
 * Unit tests for the browser pane's plain records, with no display, server or socket involved.
 * They cover removing a tab by label, the exact JSON text and key order of the event payloads, the
 * absolute URL parser and the error text it names for each failure, and decoding a native command
 * from either a JSON object or a positional array.
 */
#include <gtest/gtest.h>

#include "commands/browser/absolute_url.hpp"
#include "commands/browser/browser_events.hpp"
#include "commands/browser/browser_records.hpp"
#include "commands/browser/native_command.hpp"

namespace zerva::desktop {
namespace {

// Removing an unknown label leaves the three tabs untouched. Removing the middle one keeps the
// others in their order, so a, b, c becomes a, c.
TEST(BrowserRecords, RemoveTabKeepsTheOrderAndIgnoresUnknownLabels)
{
    BrowserSession session;
    session.tabs = { { .label = "a" }, { .label = "b" }, { .label = "c" } };
    remove_browser_tab(session, "x");
    EXPECT_EQ(session.tabs.size(), 3u);
    remove_browser_tab(session, "b");
    ASSERT_EQ(session.tabs.size(), 2u);
    EXPECT_EQ(session.tabs[0].label, "a");
    EXPECT_EQ(session.tabs[1].label, "c");
}

TEST(BrowserRecords, EventPayloadsKeepTheirKeyOrder)
{
    // The controls payloads come out with their keys in alphabetical order. An infinite zoom is
    // written as null, because JSON has no number for infinity.
    EXPECT_EQ(to_json_text(controls_zoom_payload("L", "S", 1.5)), R"({"label":"L","scope":"S","zoom":1.5})");
    EXPECT_EQ(to_json_text(controls_zoom_payload("L", "S", std::numeric_limits<double>::infinity())), R"({"label":"L","scope":"S","zoom":null})");
    EXPECT_EQ(to_json_text(controls_escape_payload("L", "S")), R"({"key":"Escape","label":"L","scope":"S"})");
    // The handlers-failed payload always carries the same fixed error text. The popup-failed
    // payload carries the caller's text and no label.
    EXPECT_EQ(to_json_text(controls_handlers_failed_payload("L", "S")), R"({"error":"浏览器状态连接失败","label":"L","scope":"S"})");
    EXPECT_EQ(to_json_text(controls_popup_failed_payload("E", "S")), R"({"error":"E","scope":"S"})");
    // Page events keep scope, label, url, title in that order rather than alphabetical order. A
    // field left as nullopt appears as null instead of being omitted.
    EXPECT_EQ(to_json_text(browser_page_event_json({ .scope = "S", .label = "L", .url = "http://x/", .title = std::nullopt })), R"({"scope":"S","label":"L","url":"http://x/","title":null})");
    EXPECT_EQ(to_json_text(browser_page_event_json({ .scope = "S", .label = "L", .url = std::nullopt, .title = "T" })), R"({"scope":"S","label":"L","url":null,"title":"T"})");
}

TEST(BrowserRecords, UrlParserAcceptsAbsoluteUrlsAndNamesEachFailure)
{
    struct Case {
        std::string input;
        std::string error; // empty: valid
    };
    // An empty error means the input must parse. Any other error must match url_error_text
    // exactly. Surrounding whitespace is tolerated, "http:example.com" is accepted without
    // slashes, and a port above 65535 or with letters in it is refused.
    std::vector<Case> const cases {
        { "https://example.com/a?b#c", "" },
        { "  http://Example.COM:8080/\t", "" },
        { "http:example.com", "" },
        { "about:blank#zerva-native-browser-1", "" },
        { "data:text/html,<p>hi</p>", "" },
        { "http://127.0.0.1/", "" },
        { "http://[::1]:80/", "" },
        { "http://[2001:db8::1.2.3.4]/", "" },
        { "http://b\xC3\xBC" "cher.example/", "" },
        { "file:///etc/hosts", "" },
        { "example", "relative URL without a base" },
        { "", "relative URL without a base" },
        { "1http://x/", "relative URL without a base" },
        { "http://", "empty host" },
        { "http://user@/", "empty host" },
        { "http://a:99999/", "invalid port number" },
        { "http://a:8x/", "invalid port number" },
        { "http://1.2.3.256/", "invalid IPv4 address" },
        { "http://1.2.3.4.5/", "invalid IPv4 address" },
        { "http://[::1/", "invalid IPv6 address" },
        { "http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address" },
        { "http://a<b/", "invalid domain character" },
        { "http://a%25b/", "invalid domain character" },
        { "http://\xFF/", "invalid international domain name" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_absolute_url(c.input);
        // When an invalid input parses anyway, the string "<valid>" is compared with the expected
        // text, so the mismatch shows in the failure message.
        if (c.error.empty())
            EXPECT_TRUE(parsed) << c.input << ": " << (parsed ? "" : url_error_text(parsed.error()));
        else
            EXPECT_EQ(parsed ? std::string("<valid>") : url_error_text(parsed.error()), c.error) << c.input;
    }
    // The parsed text has the leading spaces and the trailing newline stripped.
    EXPECT_EQ(parse_absolute_url("  http://x/\n").value().text, "http://x/");
    // These error kinds are not produced by the table above, so their texts are checked directly.
    EXPECT_EQ(url_error_text(UrlError::SetHostOnCannotBeABaseUrl), "a cannot-be-a-base URL doesn\u2019t have a host to set");
    EXPECT_EQ(url_error_text(UrlError::Overflow), "URLs more than 4 GB are not supported");
    EXPECT_EQ(url_error_text(UrlError::RelativeUrlWithCannotBeABaseBase), "relative URL with a cannot-be-a-base base");
}

TEST(BrowserRecords, NativeCommandReadsObjectsAndArrays)
{
    using Decoder = window::ArgDecoder<NativeCommand>;
    // A null zoom decodes as an empty optional, and the unknown key "extra" does not make decoding
    // fail.
    auto full = Decoder::decode(Json::parse(R"({"operation":"layout","scope":"s","bounds":{"x":1,"y":2,"width":3,"height":4},"visible":true,"zoom":null,"extra":1})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->bounds->width, 3.0);
    EXPECT_EQ(full->visible, true);
    EXPECT_FALSE(full->zoom);
    // In array form, fields are read by position: operation, scope, four nulls, then zoom in the
    // seventh slot.
    auto array = Decoder::decode(Json::parse(R"(["zoom","s",null,null,null,null,2])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->zoom, 2.0);
    EXPECT_EQ(Decoder::decode(Json::parse(R"({"scope":"s"})")).error(), "missing field `operation`");
    // A null scope is reported the same way as a scope that is absent.
    EXPECT_EQ(Decoder::decode(Json::parse(R"({"operation":"x","scope":null})")).error(), "missing field `scope`");
    // Bounds that give only x fail to decode. A zoom given as the string "2" is not read as a
    // number.
    EXPECT_FALSE(Decoder::decode(Json::parse(R"({"operation":"layout","scope":"s","bounds":{"x":1}})")));
    EXPECT_FALSE(Decoder::decode(Json::parse(R"({"operation":"zoom","scope":"s","zoom":"2"})")));
}

}
}
