// The media scheme in a real window: the main page opens a preview and reads
// its playlist and a segment through zerva-media://; a page of another
// window gets nothing.
#include <gtest/gtest.h>

#include "previews/media/media_fixture.hpp"
#include "support/display_shell.hpp"

namespace zerva {
namespace {

// Makes a clip with both audio and video, using ffmpeg's lavfi test sources: 320x240 at 30 fps in
// H.264 with an AAC sine tone. A failed run is recorded as a test failure showing ffmpeg's stderr,
// but the path is still returned, so later steps fail on their own.
std::string make_clip(test::TempDir const& workspace, int seconds)
{
    auto path = workspace.file("clip.mp4");
    auto made = test::run_tool("ffmpeg", { "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("testsrc=size=320x240:rate=30:duration={}", seconds),
        "-f", "lavfi", "-i", fmt::format("sine=duration={}", seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path });
    EXPECT_TRUE(made.ok) << made.err;
    return path;
}

// The file and root go in as JSON text, so quotes or backslashes in a path stay a valid JS string
// literal. The token is placed raw inside single quotes. The doubled braces are fmt escapes for
// the object literal's braces.
std::string open_script(std::string const& token, std::string const& file, std::string const& root)
{
    return fmt::format("const r = await zerva.invoke('preview_media_open', {{token: '{}', filePath: {}, allowedRoot: {}}}); return r.url;", token,
        to_json_text(Json(file)), to_json_text(Json(root)));
}

TEST(MediaScheme, MainPageReadsThePlaylistAndSegmentsOtherPagesAreRefused)
{
    test::TempDir workspace;
    auto clip = make_clip(workspace, 8);
    test::DisplayShell d;
    d.run([&](test::DisplayShell& d) {
        auto token = test::media_token(1);
        ASSERT_TRUE(d.wait_for("main", "window.zerva && document.readyState === 'complete'"));
        auto url = d.js("main", open_script(token, clip, workspace.path()));
        // d.js answers with the script's return value as JSON text, hence the quotes around the
        // expected URL.
        ASSERT_EQ(url, "\"zerva-media://localhost/" + token + "/index.m3u8\"");
        EXPECT_EQ(d.js("main", fmt::format("const r = await fetch({}); return [r.status, r.headers.get('content-type'), (await r.text()).split('\\n')[0]];", url)),
            "[200,\"application/vnd.apple.mpegurl\",\"#EXTM3U\"]");
        // An MPEG-TS stream is made of 188-byte packets, each starting with the sync byte 0x47.
        // The check therefore needs a non-empty body whose length is a multiple of 188, with 0x47
        // at every packet start.
        EXPECT_EQ(d.js("main", fmt::format(R"(
            const r = await fetch('zerva-media://localhost/{}/segments/0.ts');
            const bytes = new Uint8Array(await r.arrayBuffer());
            let synced = bytes.length > 0 && bytes.length % 188 === 0;
            for (let i = 0; i < bytes.length; i += 188) synced = synced && bytes[i] === 0x47;
            return [r.status, r.headers.get('content-type'), synced];)", token)),
            "[200,\"video/mp2t\",true]");

        // The window is opened through on_main, that is, on the shell's main thread; the test only
        // checks that a window came back.
        ASSERT_TRUE(d.on_main([&] {
            return d.shell().open_window({ .label = "computer-preview", .page = "computer-preview.html", .title = "Observer" }).has_value();
        }));
        ASSERT_TRUE(d.wait_for("computer-preview", "document.readyState === 'complete'"));
        // The observer window never gets the stream: WebKit does not even
        // pass its request on here, and the handler would answer 403.
        auto other = d.js("computer-preview", fmt::format("return await fetch({}).then(r => r.status, () => 'refused');", url));
        EXPECT_TRUE(other == "403" || other == "\"refused\"") << other;
        // After the close, the same URL answers 404, so the playlist no longer exists for the page
        // that opened it either.
        EXPECT_EQ(d.js("main", fmt::format("await zerva.invoke('preview_media_close', {{token: '{}'}}); return (await fetch({})).status;", token, url)), "404");
    });
}

}
}
