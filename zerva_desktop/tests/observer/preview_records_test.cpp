/*
 * Checks the preview snapshot record and the preview image rule. A snapshot is read from JSON text
 * the way command arguments are decoded, then written back with every key in a fixed order, and
 * the whole result is compared as one string. The reader's exact error texts are checked for
 * malformed input, and data URLs are checked against the image prefixes and size limits.
 */
#include <gtest/gtest.h>

#include "commands/observer/preview_image.hpp"
#include "commands/observer/preview_records.hpp"

namespace zerva::desktop {
namespace {

// Parses the text, then decodes it with the same decoder that command arguments use. On refusal
// the result carries the decoder's error text.
Result<PreviewSnapshot, std::string> read(std::string_view text)
{
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return window::ArgDecoder<PreviewSnapshot>::decode(*parsed);
}

// Reads the text and writes it back. A refused read records a failure with the reader's text and
// yields an empty string, so the caller's comparison fails too.
std::string written(std::string_view text)
{
    auto snapshot = read(text);
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error());
    return snapshot ? to_json_text(write_preview_snapshot(*snapshot)) : "";
}

// The written form when only the three required strings are present and empty: twelve keys, with
// the nine optional ones null.
constexpr std::string_view EMPTY_WRITTEN = R"({"title":"","status":"","detail":"","dataUrl":null,"screenshotAt":null,"actions":null,"action":null,"streamState":null,"streamDetail":null,"frameGeometry":null,"updatedAt":null,"scope":null})";

TEST(PreviewRecords, WritesEveryKeyInDeclaredOrderWithNullForAbsent)
{
    // Only title, status and detail are required; every other key is written as null when it is
    // absent.
    EXPECT_EQ(written(R"({"title":"","status":"","detail":""})"), EMPTY_WRITTEN);
    // Null reads as absent; unknown keys are dropped; key order on input is irrelevant.
    EXPECT_EQ(written(R"({"scope":null,"detail":"","extra":1,"Title":"x","status":"","title":"","actions":null})"), EMPTY_WRITTEN);
    // Edge values survive the round trip: zero for screenshotAt, the largest u64 for updatedAt,
    // and an empty actions array stays an array instead of becoming null.
    EXPECT_EQ(written(R"({"title":"t","status":"s","detail":"d","actions":[],"screenshotAt":0,"updatedAt":18446744073709551615,"scope":"run-1"})"),
        R"({"title":"t","status":"s","detail":"d","dataUrl":null,"screenshotAt":0,"actions":[],"action":null,"streamState":null,)"
        R"("streamDetail":null,"frameGeometry":null,"updatedAt":18446744073709551615,"scope":"run-1"})");
}

TEST(PreviewRecords, NestedRecordsKeepTheirShapeAndAcceptTheArrayForm)
{
    // The f64 fields are written back as floats, so 5 becomes 5.0 and 1920 becomes 1920.0. Members
    // missing from nested records, such as startedAt, endX or originX, appear as null.
    auto object_form = written(R"({"title":"t","status":"s","detail":"d",
        "action":{"id":"a1","title":"Click","target":"button","status":"done","point":{"x":5,"y":2.5,"space":"screen","endY":null}},
        "frameGeometry":{"width":1920,"height":1080,"cursorX":3}})");
    EXPECT_EQ(object_form,
        R"({"title":"t","status":"s","detail":"d","dataUrl":null,"screenshotAt":null,"actions":null,)"
        R"("action":{"id":"a1","title":"Click","target":"button","status":"done","startedAt":null,"point":{"x":5.0,"y":2.5,"space":"screen","endX":null,"endY":null}},)"
        R"("streamState":null,"streamDetail":null,"frameGeometry":{"width":1920.0,"height":1080.0,"originX":null,"originY":null,"cursorX":3.0,"cursorY":null},)"
        R"("updatedAt":null,"scope":null})");
    // The same record given by position. The snapshot has twelve elements, the action six
    // (startedAt is the null in fifth place), the point five and the frame geometry six, each in
    // the written key order.
    auto array_form = written(R"(["t","s","d",null,null,null,
        ["a1","Click","button","done",null,[5,2.5,"screen",null,null]],
        null,null,[1920,1080,null,null,3,null],null,null])");
    // The object form and the array form must produce identical written text.
    EXPECT_EQ(array_form, object_form);
}

TEST(PreviewRecords, RefusesMalformedRecordsWithTheReadersText)
{
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // Each refusal is matched word for word. A null required string is a type error, not a missing
    // field. 1.5 fails the type check for u64 while -1 fails the value check. A nested action
    // reports its own missing field. A short array reports its length against 12.
    Case const cases[] = {
        { R"({"title":"","status":""})", "missing field `detail`" },
        { R"({"title":null,"status":"","detail":""})", "invalid type: null, expected a string" },
        { R"({"title":"","status":"","detail":"","screenshotAt":1.5})", "invalid type: floating point `1.5`, expected u64" },
        { R"({"title":"","status":"","detail":"","screenshotAt":-1})", "invalid value: integer `-1`, expected u64" },
        { R"({"title":"","status":"","detail":"","actions":{}})", "invalid type: map, expected a sequence" },
        { R"({"title":"","status":"","detail":"","action":{"id":"a","title":"","target":""}})", "missing field `status`" },
        { R"({"title":"","status":"","detail":"","frameGeometry":{"width":"1","height":1}})", "invalid type: string \"1\", expected f64" },
        { R"(["t","s","d"])", "invalid length 3, expected struct PreviewSnapshot with 12 elements" },
        { R"("snapshot")", "invalid type: string \"snapshot\", expected struct PreviewSnapshot" },
    };
    for (auto const& c : cases) {
        auto snapshot = read(c.input);
        // Stops at the first input that is wrongly accepted, since error() is not valid on a
        // success.
        ASSERT_FALSE(snapshot.has_value()) << c.input;
        EXPECT_EQ(snapshot.error(), c.error) << c.input;
    }
}

TEST(PreviewImage, AcceptsOnlyTheFourBase64PrefixesWithinTheSizeLimits)
{
    std::string const png = "data:image/png;base64,";
    // The bare PNG prefix is exactly the minimum size, so the limits below are built from it.
    ASSERT_EQ(png.size(), PREVIEW_IMAGE_MIN_BYTES);
    struct Case {
        std::string url;
        bool accepted;
    };
    // Only the prefix and the length decide. Garbage after the JPEG prefix passes. An upper-case
    // subtype, SVG, or a prefix without ;base64 fails. Cutting the prefix to 21 bytes fails, and
    // going one byte past the maximum fails.
    Case const cases[] = {
        { png, true },
        { png.substr(0, 21), false },
        { "", false },
        { png + std::string(PREVIEW_IMAGE_MAX_BYTES - png.size(), 'A'), true },
        { png + std::string(PREVIEW_IMAGE_MAX_BYTES - png.size() + 1, 'A'), false },
        { "data:image/jpeg;base64,%%% not base64 %%%", true },
        { "data:image/webp;base64,UklGRg==", true },
        { "data:image/gif;base64,R0lGOD==", true },
        { "data:image/PNG;base64,iVBORw0KGgo=", false },
        { "data:image/svg+xml;base64,PHN2Zz4=", false },
        { "data:image/png,iVBORw0KGgoAAAAAAAAAAAAAAA", false },
    };
    // The message truncates the URL to 40 characters, so the maximum-size case does not flood the
    // output.
    for (auto const& c : cases)
        EXPECT_EQ(is_preview_image(c.url), c.accepted) << c.url.substr(0, 40) << " (" << c.url.size() << " bytes)";
}

}
}
