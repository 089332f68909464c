// Sessions, the commands' rules, the engine check and the producer's failure
// paths, with sh scripts in place of the media tools.
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "commands/previews/media/media_engine.hpp"
#include "commands/previews/media/media_scheme.hpp"
#include "commands/previews/media/media_sessions.hpp"
#include "previews/media/media_fixture.hpp"

namespace zerva::desktop {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The fake probe's report has video at stream 0, audio at stream 1, and the duration as a string.
// The open reply turns these into duration 13.05, videoIndex 0 and audioIndex 1.
constexpr char const* VIDEO_REPORT = R"({"streams":[{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio"}],"format":{"duration":"13.05"}})";

struct SessionsFixture : ::testing::Test {
    test::MediaWorld world;
    // While this file exists, the fake probe sleeps for 30 s, so a test can hold an open in its
    // probe stage.
    std::string slow_flag = world.dir.file("slow-probe");
    std::string file;

    // The probe script reads its stdin to the end before printing the report. The fake encoder
    // always sleeps for 30 s, so segment requests here end only by timeout, close or teardown.
    SessionsFixture()
    {
        // The probe hangs while the flag exists, else reports the media.
        world.use_fake_tools(fmt::format("if [ -e {} ]; then exec sleep 30; fi\ncat >/dev/null\necho '{}'", slow_flag, VIDEO_REPORT),
            "exec sleep 30");
        file = world.media_file("clip.mp4");
    }
    // Stops every session still open, including those left running by a failed assertion, so no
    // sleeping fake tool outlives the test.
    ~SessionsFixture() override { stop_all_media_sessions(*world.state); }

    // Runs open with the "main" label unless told otherwise; test::as_text turns the error into
    // its display text so tests can compare strings.
    Result<OrderedJson, std::string> open(std::string const& token, std::string const& label = "main")
    {
        return test::as_text(preview_media_open(world.state, label, token, file, world.workspace));
    }
    std::future<Result<OrderedJson, std::string>> open_async(std::string const& token)
    {
        // std::launch::async gives the open its own thread, so the test can act while the probe
        // hangs. The token is captured by value because the caller's string may be gone by the
        // time the thread runs.
        return std::async(std::launch::async, [this, token] { return open(token); });
    }
    // Looks up the session under the state lock; gives nullptr when no session has this token.
    std::shared_ptr<MediaSession> session(std::string const& token)
    {
        std::lock_guard guard(world.state->lock);
        auto found = world.state->sessions.find(token);
        return found == world.state->sessions.end() ? nullptr : found->second;
    }
    // Until the session's probe is running.
    bool probing(std::string const& token)
    {
        // Polls until the session exists and its probe job holds a running process; false if that
        // never happens within eventually's limit.
        return eventually([&] {
            auto s = session(token);
            if (!s)
                return false;
            // The probe job's process slot is read under the job's own slot_lock.
            std::lock_guard guard(s->probe_job->slot_lock);
            return s->probe_job->process.has_value();
        });
    }
    void slow_probes() { test::write_text(slow_flag, ""); }
    // The return of unlink is ignored, so fast_probes also works when the flag was never written.
    void fast_probes() { ::unlink(slow_flag.c_str()); }
};

TEST_F(SessionsFixture, OpenAnswersTheUrlAndTheStreams)
{
    auto reply = open(test::media_token(1));
    ASSERT_TRUE(reply) << reply.error();
    // The expected text fixes both the key order (url, duration, videoIndex, audioIndex) and the
    // duration parsed from "13.05".
    EXPECT_EQ(to_json_text(*reply), R"({"url":"zerva-media://localhost/)" + test::media_token(1) + R"(/index.m3u8","duration":13.05,"videoIndex":0,"audioIndex":1})");

    auto report = world.engine_root + "/bin/ffprobe";
    test::MediaWorld audio_world;
    // Stream 0 is marked as an attached picture, and the expected reply has no videoIndex, so
    // cover art does not count as video. The string "3" comes back as the number 3.0.
    audio_world.use_fake_tools(R"(echo '{"streams":[{"index":0,"codec_type":"video","disposition":{"attached_pic":1}},{"index":1,"codec_type":"audio"}],"format":{"duration":"3"}}')", "exit 1");
    auto audio_file = audio_world.media_file("song.m4a");
    auto audio = preview_media_open(audio_world.state, "main", test::media_token(2), audio_file, audio_world.workspace);
    ASSERT_TRUE(audio) << audio.error().display();
    EXPECT_EQ(to_json_text(*audio), R"({"url":"zerva-media://localhost/)" + test::media_token(2) + R"(/index.m3u8","duration":3.0,"audioIndex":1})");
    stop_all_media_sessions(*audio_world.state);
}

TEST_F(SessionsFixture, RefusedOpens)
{
    // A label other than "main" is refused. So are a 31-character token and a 32-character one
    // ending in an underscore, all with the same message.
    EXPECT_EQ(open(test::media_token(1), "computer-preview").error(), "媒体预览请求无效");
    EXPECT_EQ(open(std::string(31, 'a')).error(), "媒体预览请求无效");
    EXPECT_EQ(open(std::string(31, 'a') + "_").error(), "媒体预览请求无效");
    // A path that does not exist fails in the file check, and the io error text from that check
    // reaches the caller unchanged.
    EXPECT_EQ(preview_media_open(world.state, "main", test::media_token(1), world.dir.file("outside.mp4"), world.workspace).error().display(),
        "io error on (work_host): 目标不存在或不可访问 (" + world.dir.file("outside.mp4") + "): No such file or directory (os error 2)");
    auto folder = world.workspace + "/folder";
    ::mkdir(folder.c_str(), 0755);
    // A directory and a FIFO both get the same not-a-file refusal; the FIFO is refused without the
    // open blocking on it.
    EXPECT_EQ(preview_media_open(world.state, "main", test::media_token(1), folder, world.workspace).error().display(), "媒体路径不是文件");
    auto fifo = world.workspace + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(preview_media_open(world.state, "main", test::media_token(1), fifo, world.workspace).error().display(), "媒体路径不是文件");
    // None of them left a session behind.
    EXPECT_TRUE(world.state->sessions.empty());
}

TEST_F(SessionsFixture, NinthSessionIsRefusedUntilOneCloses)
{
    // Eight sessions may be open at once. The ninth is refused, reusing the token of an open
    // session is refused, and closing one session frees a slot.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(open(test::media_token(i))) << i;
    EXPECT_EQ(open(test::media_token(8)).error(), "打开的媒体过多，请关闭部分预览");
    EXPECT_EQ(open(test::media_token(3)).error(), "媒体预览标识已在使用");
    close_media_session(*world.state, test::media_token(3), "main");
    EXPECT_TRUE(open(test::media_token(8)));
}

TEST_F(SessionsFixture, CloseDuringTheProbeCancelsItAndForgetsNothingWrongly)
{
    slow_probes();
    auto token = test::media_token(1);
    auto pending = open_async(token);
    ASSERT_TRUE(probing(token));
    // The pid is read before the close, because the close cancels the probe and the session may be
    // dropped.
    int probe_pid = session(token)->probe_job->process->pid();
    EXPECT_EQ(open(token).error(), "媒体预览标识已在使用");
    close_media_session(*world.state, token, "main");
    // The 2 s wait is far below the probe's 30 s sleep, so a ready future proves the close killed
    // the probe rather than waiting it out.
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(pending.get().error(), "媒体预览已取消");
    EXPECT_TRUE(test::process_gone(probe_pid));
    // The open's own clean-up remembered nothing: the token opens again.
    fast_probes();
    // After the cancelled open ends, neither a session nor a closed mark is left for the token, so
    // a fast probe opens it normally.
    EXPECT_TRUE(open(token));
}

TEST_F(SessionsFixture, CloseBeforeOpenRefusesThatOpenOnce)
{
    auto token = test::media_token(1);
    // A close for a token with no session marks the token. The next open with it is refused as
    // cancelled, and the one after succeeds, so each mark is used up by one open.
    close_media_session(*world.state, token, "main");
    EXPECT_EQ(open(token).error(), "媒体预览已取消");
    EXPECT_TRUE(open(token));

    // 128 tokens are remembered, the oldest forgotten first.
    for (int i = 100; i < 229; ++i)
        close_media_session(*world.state, test::media_token(i), "main");
    // Tokens 100 to 228 are 129 closes, one more than the 128 kept. Token 100 was dropped, so it
    // opens, while 101 is still marked. Its refused open uses up the mark, leaving 127.
    EXPECT_TRUE(open(test::media_token(100)));
    EXPECT_EQ(open(test::media_token(101)).error(), "媒体预览已取消");

    // Closes from another view or with a bad token change nothing.
    close_media_session(*world.state, token, "computer-preview");
    close_media_session(*world.state, std::string(31, 'a'), "main");
    EXPECT_TRUE(session(token));
    EXPECT_EQ(world.state->closed_tokens.size(), 127u);
}

TEST_F(SessionsFixture, ThirdToolRunIsBusyAndTeardownStopsEverything)
{
    slow_probes();
    auto first = open_async(test::media_token(1));
    auto second = open_async(test::media_token(2));
    ASSERT_TRUE(probing(test::media_token(1)));
    ASSERT_TRUE(probing(test::media_token(2)));
    // With two probes already running, a third tool run is refused as busy rather than queued.
    EXPECT_EQ(open(test::media_token(3)).error(), "媒体兼容引擎繁忙，请稍后重试");
    // stop_all_media_sessions reports the two sessions it stopped. Both pending opens end
    // cancelled, the job count returns to 0, and any later open is refused because the app is
    // closing.
    EXPECT_EQ(stop_all_media_sessions(*world.state), 2u);
    EXPECT_EQ(first.get().error(), "媒体预览已取消");
    EXPECT_EQ(second.get().error(), "媒体预览已取消");
    EXPECT_EQ(world.state->active_jobs.load(), 0u);
    EXPECT_EQ(open(test::media_token(4)).error(), "应用正在关闭");
}

// Sends a scheme request straight to the handler, as a GET from the "main" page unless told
// otherwise.
MediaResponse get(std::shared_ptr<MediaState> const& state, std::string const& path, std::string const& method = "GET", std::string const& label = "main")
{
    return serve_media_request(state, label, MediaRequest { method, path });
}

TEST_F(SessionsFixture, SchemeRoutes)
{
    auto token = test::media_token(1);
    ASSERT_TRUE(open(token));
    struct Case {
        std::string label;
        std::string method;
        std::string path;
        int status;
        std::string body;
    };
    // Pages other than "main", and an empty label, get 403. Methods other than GET and HEAD get
    // 405. A token that was never opened reads as closed, while a malformed token reads as
    // nonexistent. Extra slashes after the token, or a segment name that is not all digits, give
    // 404. Segment 3 gets 422. A doubled leading slash is still served, and HEAD returns 200 with
    // an empty body.
    Case const cases[] = {
        { "computer-preview", "GET", "/" + token + "/index.m3u8", 403, "网页无权访问媒体预览" },
        { "", "GET", "/" + token + "/index.m3u8", 403, "网页无权访问媒体预览" },
        { "main", "POST", "/" + token + "/index.m3u8", 405, "请求方式无效" },
        { "main", "GET", "/" + token, 404, "媒体预览不存在" },
        { "main", "GET", "/short/index.m3u8", 404, "媒体预览不存在" },
        { "main", "GET", "/" + test::media_token(9) + "/index.m3u8", 404, "媒体预览已关闭" },
        { "main", "GET", "/" + token + "/index.m3u8/", 404, "媒体资源不存在" },
        { "main", "GET", "/" + token + "//segments/0.ts", 404, "媒体资源不存在" },
        { "main", "GET", "/" + token + "/segments/.ts", 404, "媒体片段不存在" },
        { "main", "GET", "/" + token + "/segments/1a.ts", 404, "媒体片段不存在" },
        { "main", "GET", "/" + token + "/segments/3.ts", 422, "媒体片段不存在" },
        { "main", "GET", "//" + token + "/index.m3u8", 200, *media_playlist(13.05, world.policy) },
        { "main", "HEAD", "/" + token + "/index.m3u8", 200, "" },
    };
    // Every response carries exactly these four headers in this order, whatever its status.
    // Content-Type is the playlist type only on 200, since every 200 case here is the playlist.
    for (auto const& c : cases) {
        auto response = get(world.state, c.path, c.method, c.label);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        ASSERT_EQ(response.headers.size(), 4u);
        EXPECT_EQ(response.headers[0].first, "Content-Type");
        EXPECT_EQ(response.headers[0].second, c.status == 200 ? "application/vnd.apple.mpegurl" : "text/plain; charset=utf-8") << c.path;
        EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>("Cache-Control", "no-store")));
        EXPECT_EQ(response.headers[2], (std::pair<std::string, std::string>("Access-Control-Allow-Origin", "*")));
        EXPECT_EQ(response.headers[3], (std::pair<std::string, std::string>("X-Content-Type-Options", "nosniff")));
    }
}

// A playlist asked for while the probe still runs gets 422 "not ready", not 404. The close and
// wait let the background open finish before the fixture is torn down.
TEST_F(SessionsFixture, PlaylistDuringTheProbeIsNotReady)
{
    slow_probes();
    auto token = test::media_token(1);
    auto pending = open_async(token);
    ASSERT_TRUE(probing(token));
    auto response = get(world.state, "/" + token + "/index.m3u8");
    EXPECT_EQ(response.status, 422);
    EXPECT_EQ(response.body, "媒体预览尚未准备");
    close_media_session(*world.state, token, "main");
    pending.wait();
}

TEST_F(SessionsFixture, SilentEncoderTimesOutAndLeavesNothing)
{
    // With a 300 ms segment limit, the encoder's 30 s sleep times out. The timeout must also end
    // the job and delete its stream folder.
    world.policy.segmentTimeoutMs = 300;
    auto token = test::media_token(1);
    ASSERT_TRUE(open(token));
    auto response = get(world.state, "/" + token + "/segments/0.ts");
    EXPECT_EQ(response.status, 422);
    EXPECT_EQ(response.body, "媒体片段准备超时，请重试");
    EXPECT_TRUE(eventually([&] { return world.state->active_jobs.load() == 0 && world.stream_folders().empty(); }));
}

// Eight requests for segment 0 all block on the sleeping encoder. The ninth pending request is
// refused at once, even for another segment.
TEST_F(SessionsFixture, NinthPendingSegmentRequestIsRefused)
{
    auto token = test::media_token(1);
    ASSERT_TRUE(open(token));
    std::vector<std::future<MediaResponse>> waiting;
    for (int i = 0; i < 8; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return get(world.state, "/" + token + "/segments/0.ts"); }));
    ASSERT_TRUE(eventually([&] { return world.state->pending_requests.load() == 8; }));
    auto ninth = get(world.state, "/" + token + "/segments/1.ts");
    EXPECT_EQ(ninth.status, 422);
    EXPECT_EQ(ninth.body, "待加载的媒体片段过多");
    // Closing the session answers every waiting request with "closed", resets the pending count
    // and removes the stream folders.
    close_media_session(*world.state, token, "main");
    for (auto& w : waiting) {
        auto response = w.get();
        EXPECT_EQ(response.status, 422);
        EXPECT_EQ(response.body, "媒体预览已关闭");
    }
    EXPECT_EQ(world.state->pending_requests.load(), 0u);
    EXPECT_TRUE(eventually([&] { return world.stream_folders().empty(); }));
}

TEST(MediaProducerFailures, EncoderErrorsReachTheRequestAndStaleFoldersAreSwept)
{
    test::MediaWorld world;
    // The fake encoder writes one line to stderr and fails. That text, newline included, becomes
    // the segment's 422 body.
    world.use_fake_tools(fmt::format("echo '{}'", VIDEO_REPORT), "echo 'Unknown encoder libx264' >&2; exit 1");
    // A folder left by a program run that ended mid-run, and one of ours.
    ::mkdir(world.dir.file("cache").c_str(), 0755);
    ::mkdir(world.dir.file("cache/preview").c_str(), 0755);
    ::mkdir(world.cache_root.c_str(), 0755);
    // The folder named with an unused pid holds a playlist and must be swept. The one named with
    // this process's pid must be kept.
    auto stale = world.cache_root + "/stream-999999999-1-1";
    auto ours = world.cache_root + fmt::format("/stream-{}-1-1", ::getpid());
    ::mkdir(stale.c_str(), 0755);
    ::mkdir(ours.c_str(), 0755);
    test::write_text(stale + "/stream.m3u8", "#EXTM3U\n");
    auto file = world.media_file("clip.mp4");
    auto token = test::media_token(1);
    ASSERT_TRUE(preview_media_open(world.state, "main", token, file, world.workspace));
    auto response = get(world.state, "/" + token + "/segments/0.ts");
    EXPECT_EQ(response.status, 422);
    EXPECT_EQ(response.body, "Unknown encoder libx264\n");
    EXPECT_EQ(world.stream_folders(), std::vector<std::string> { fmt::format("stream-{}-1-1", ::getpid()) });

    // The source rewritten since the probe.
    test::write_text(file, "other, longer content");
    auto changed = get(world.state, "/" + token + "/segments/0.ts");
    EXPECT_EQ(changed.body, "文件已更新，请重新加载预览");
    stop_all_media_sessions(*world.state);
}

TEST(MediaEngineCheck, RefusalsInManifestOrder)
{
    test::MediaWorld world;
    world.use_fake_tools("exit 0", "exit 0");
    test::write_text(world.engine_root + "/LICENSE.txt", "licence");
    // The manifest lists the two tools and the licence. A good check returns the encoder and probe
    // paths joined onto the engine root.
    test::EngineFiles files { world.engine_root, { "bin/ffmpeg", "bin/ffprobe", "LICENSE.txt" } };
    auto manifest = files.manifest();
    auto engine = resolve_media_engine(world.engine_root, manifest);
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(engine->encoder, world.engine_root + "/bin/ffmpeg");
    EXPECT_EQ(engine->probe, world.engine_root + "/bin/ffprobe");

    // Replaces one file's record, from `{"path": "<path>"` to the next closing brace, with the
    // given text. This depends on the manifest's exact spacing and on records having no nested
    // braces.
    auto with_file = [&](std::string const& path, std::string const& record) {
        auto text = manifest;
        auto at = text.find("{\"path\": \"" + path + "\"");
        auto end = text.find('}', at);
        return text.replace(at, end - at + 1, record);
    };
    auto outside = world.dir.file("outside.txt");
    test::write_text(outside, "licence");
    ::symlink(outside.c_str(), (world.engine_root + "/linked.txt").c_str());
    ::mkdir((world.engine_root + "/folder").c_str(), 0755);
    // The digest of the 7-byte text "licence", which the real LICENSE.txt and the outside file
    // both hold.
    auto licence_digest = sha256_hex("licence");
    struct Case {
        std::string root;
        std::string manifest;
        std::string error;
    };
    // A missing root is reported before any record. Paths with ".." or an absolute path are
    // invalid. A symlink leading out of the root is refused even though its size and digest match.
    // A wrong size, or a directory, is a size error. A digest of other content is refused, and so
    // is an uppercased correct digest, so the comparison is case-sensitive. A manifest without
    // "probe" gives the parser's own message.
    Case const cases[] = {
        { world.dir.file("missing"), manifest, "媒体兼容引擎缺失，请修复 Zerva 安装" },
        { world.engine_root, with_file("bin/ffprobe", R"({"path": "bin/../bin/ffprobe", "size": 1, "sha256": ""})"), "媒体引擎路径无效" },
        { world.engine_root, with_file("bin/ffprobe", R"({"path": "/bin/sh", "size": 1, "sha256": ""})"), "媒体引擎路径无效" },
        { world.engine_root, with_file("bin/ffprobe", R"({"path": "bin/gone", "size": 1, "sha256": ""})"), "媒体引擎文件缺失：bin/gone" },
        { world.engine_root, with_file("LICENSE.txt", R"({"path": "linked.txt", "size": 7, "sha256": ")" + licence_digest + "\"}"), "媒体引擎路径超出资源目录" },
        { world.engine_root, with_file("LICENSE.txt", R"({"path": "LICENSE.txt", "size": 8, "sha256": ")" + licence_digest + "\"}"), "媒体引擎大小异常：LICENSE.txt" },
        { world.engine_root, with_file("LICENSE.txt", R"({"path": "folder", "size": 0, "sha256": ""})"), "媒体引擎大小异常：folder" },
        { world.engine_root, with_file("LICENSE.txt", R"({"path": "LICENSE.txt", "size": 7, "sha256": ")" + sha256_hex("licencE") + "\"}"), "媒体引擎校验失败：LICENSE.txt" },
        { world.engine_root, with_file("LICENSE.txt", R"({"path": "LICENSE.txt", "size": 7, "sha256": ")" + [&] { auto d = licence_digest; for (auto& c : d) c = static_cast<char>(std::toupper(c)); return d; }() + "\"}"), "媒体引擎校验失败：LICENSE.txt" },
        // The first failing record decides.
        { world.engine_root, with_file("bin/ffmpeg", R"({"path": "bin/first", "size": 1, "sha256": ""})") , "媒体引擎文件缺失：bin/first" },
        { world.engine_root, R"({"entries": {"encoder": "bin/ffmpeg"}, "files": []})", "missing field `probe`" },
    };
    for (auto const& c : cases) {
        auto refused = resolve_media_engine(c.root, c.manifest);
        ASSERT_FALSE(refused) << c.error;
        EXPECT_EQ(refused.error(), c.error);
    }
}

TEST(MediaEngineCheck, OutcomeIsKeptUntilRestart)
{
    test::MediaWorld world;
    // The engine root does not exist yet, so the first call fails. Creating the folder afterwards
    // does not change the answer: the second call repeats the first outcome.
    auto state = std::make_shared<MediaState>(world.dir.file("not-yet"), world.cache_root);
    EXPECT_EQ(media_engine_paths(*state).error(), "媒体兼容引擎缺失，请修复 Zerva 安装");
    ::mkdir(world.dir.file("not-yet").c_str(), 0755);
    EXPECT_EQ(media_engine_paths(*state).error(), "媒体兼容引擎缺失，请修复 Zerva 安装");
}

}
}
