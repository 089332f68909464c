// The media previews' pure rules: the policy, the segment count, tokens, the
// playlist, segment names, the probe report, the encoder's arguments and the
// byte ranges of the encoder's playlist.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

#include "commands/previews/media/media_ingest.hpp"
#include "commands/previews/media/media_policy.hpp"
#include "commands/previews/media/media_probe.hpp"
#include "commands/previews/media/media_producer.hpp"
#include "commands/previews/media/media_records.hpp"
#include "commands/previews/media/media_scheme.hpp"

namespace zerva::desktop {
namespace {

// Shorthand for the compiled policy record.
MediaPolicy const& policy()
{
    return media_policy();
}

TEST(MediaPolicy, CompiledDocumentHoldsTheStoredValues)
{
    // These values pin the compiled document. Changing that document means updating them here.
    auto const& p = policy();
    EXPECT_EQ(p.segmentSeconds, 6);
    EXPECT_EQ(p.maxDurationSeconds, 604800);
    EXPECT_EQ(p.maxSegmentBytes, 16777216u);
    EXPECT_EQ(p.maxProbeBytes, 262144u);
    EXPECT_EQ(p.prefetchSegments, 2u);
    EXPECT_EQ(p.mergeTailSeconds, 0.1);
    EXPECT_EQ(p.maxConcurrentJobs, 2u);
    EXPECT_EQ(p.maxQueuedJobs, 8u);
    EXPECT_EQ(p.maxSessions, 8u);
    EXPECT_EQ(p.probeTimeoutMs, 15000u);
    EXPECT_EQ(p.segmentTimeoutMs, 30000u);
    EXPECT_EQ(p.inputProtocols, "file");
    EXPECT_EQ(p.inputFormats, "mov,mp4,m4a,3gp,3g2,matroska,webm,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg,wav,mp3,flac,aac,aiff,ac3,eac3,dts,ape,au,caf,amr,loas,m4v,mxf,rm");
    // A segment the encoder may announce always fits one session's cache.
    EXPECT_EQ(p.session_cache_bytes(), p.maxSegmentBytes);
}

// Eight threads call media_policy for the first time together; all must get the same address.
TEST(MediaPolicy, ConcurrentFirstCallsSeeOneRecord)
{
    std::vector<MediaPolicy const*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &media_policy(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
}

// Edits the compiled policy text at its first match. A pattern that no longer matches is reported
// before the replacement is attempted.
std::string document_with(std::string const& replace, std::string const& with)
{
    std::string doc(media_policy_document());
    auto at = doc.find(replace);
    EXPECT_NE(at, std::string::npos) << replace;
    return doc.replace(at, replace.size(), with);
}

TEST(MediaPolicy, RefusesBadDocuments)
{
    struct Case {
        std::string document;
        std::string error_part;
    };
    // A duplicate key is refused by name. A wrong sign, a fraction or a string for a count names
    // the field, and so does a number for a string field. Trailing text after the document is
    // refused; its empty error_part matches any message.
    Case const cases[] = {
        { document_with("\"maxSessions\": 8,", "\"maxSessions\": 8, \"maxSessions\": 9,"), "duplicate field `maxSessions`" },
        { document_with("  \"segmentSeconds\": 6,\n", ""), "missing field `segmentSeconds`" },
        { document_with("\"maxSessions\": 8", "\"maxSessions\": -8"), "`maxSessions`" },
        { document_with("\"maxSessions\": 8", "\"maxSessions\": 8.5"), "`maxSessions`" },
        { document_with("\"maxSessions\": 8", "\"maxSessions\": \"8\""), "`maxSessions`" },
        { document_with("\"inputProtocols\": \"file\"", "\"inputProtocols\": 1"), "`inputProtocols`" },
        { std::string(media_policy_document()) + "x", "" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_media_policy(c.document);
        ASSERT_FALSE(parsed) << c.error_part;
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
    // Unknown keys are skipped, with their values.
    auto extra = parse_media_policy(document_with("{", "{\n  \"comment\": {\"maxSessions\": 1, \"x\": [1]},"));
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->maxSessions, 8u);
}

TEST(MediaRecords, SegmentCount)
{
    struct Case {
        double duration;
        std::optional<uint64_t> count;
    };
    // The count is ceil((duration - 0.1) / 6) with at least one segment, so a tail of at most
    // mergeTailSeconds joins the segment before it. 12.05 gives 11.95/6, or two segments; 12.2
    // gives 12.1/6, or three; 0.05 still gives one. Durations past maxDurationSeconds, zero,
    // negative, infinite and NaN values are refused.
    Case const cases[] = {
        { 12.05, 2 }, { 12.2, 3 }, { 12.0, 2 }, { 13.05, 3 }, { 0.05, 1 }, { 6.1, 1 },
        { 604800, static_cast<uint64_t>(std::ceil((604800 - 0.1) / 6)) },
        { 604800.5, std::nullopt }, { 0, std::nullopt }, { -1, std::nullopt },
        { std::numeric_limits<double>::infinity(), std::nullopt }, { std::nan(""), std::nullopt },
    };
    for (auto const& c : cases) {
        auto count = media_segment_count(c.duration, policy());
        if (c.count) {
            ASSERT_TRUE(count) << c.duration;
            EXPECT_EQ(*count, *c.count) << c.duration;
        } else {
            ASSERT_FALSE(count) << c.duration;
            EXPECT_EQ(count.error(), "媒体时长无法用于兼容播放");
        }
    }
}

TEST(MediaRecords, TokenRule)
{
    // A token is 32 to 64 characters of ASCII letters, digits and hyphens.
    EXPECT_TRUE(is_media_token(std::string(32, 'a')));
    EXPECT_TRUE(is_media_token(std::string(64, 'Z')));
    EXPECT_TRUE(is_media_token("abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ-0123456789"));
    EXPECT_FALSE(is_media_token(std::string(31, 'a')));
    EXPECT_FALSE(is_media_token(std::string(65, 'a')));
    EXPECT_FALSE(is_media_token(std::string(31, 'a') + "_"));
    EXPECT_FALSE(is_media_token(std::string(31, 'a') + "/"));
}

TEST(MediaScheme, PlaylistFollowsTheDuration)
{
    // Full segments last 6 s, and the last one takes the remainder: 13.05 gives 6, 6, 1.05. The
    // target duration is the longest segment rounded up.
    EXPECT_EQ(*media_playlist(13.05, policy()),
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXTINF:6.000000,\nsegments/0.ts\n#EXTINF:6.000000,\nsegments/1.ts\n#EXTINF:1.050000,\nsegments/2.ts\n#EXT-X-ENDLIST\n");
    // At 12.05 s the 0.05 tail merges into segment 1, which lasts 6.05 s, so the target rises to
    // 7.
    EXPECT_EQ(*media_playlist(12.05, policy()),
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXTINF:6.000000,\nsegments/0.ts\n#EXTINF:6.050000,\nsegments/1.ts\n#EXT-X-ENDLIST\n");
    // Exactly 12 s gives two 6-second segments and a target of 6.
    auto twelve = *media_playlist(12.0, policy());
    EXPECT_NE(twelve.find("#EXT-X-TARGETDURATION:6\n"), std::string::npos);
    EXPECT_EQ(twelve.find("segments/2.ts"), std::string::npos);
    EXPECT_EQ(media_playlist(0, policy()).error(), "媒体时长无法用于兼容播放");
}

TEST(MediaScheme, SegmentNames)
{
    // A segment name is decimal digits plus a lower-case .ts. Leading zeros are allowed, and the
    // value may reach UINT64_MAX. An empty number, other characters, overflow, a sign, upper case
    // or a doubled extension is refused.
    EXPECT_EQ(parse_segment_number("0.ts"), 0u);
    EXPECT_EQ(parse_segment_number("007.ts"), 7u);
    EXPECT_EQ(parse_segment_number("18446744073709551615.ts"), UINT64_MAX);
    for (auto bad : { ".ts", "1a.ts", "18446744073709551616.ts", "1.TS", "1", "-1.ts", "+1.ts", "1.ts.ts" })
        EXPECT_FALSE(parse_segment_number(bad)) << bad;
}

TEST(MediaProducer, EncoderArguments)
{
    // 30 s, with video at stream 0 and audio at stream 1.
    ProbeInfo both { 30, 0, 1 };
    // Segment 3 seeks to 3 × 6 = 18 s. The output timestamp offset is one more than the seek: 19
    // here, and 1 for segment 0 below.
    auto args = ffmpeg_hls_args(3, both, "/c/stream-1/stream.m3u8", policy());
    auto after = [&](std::string const& flag) {
        auto it = std::find(args.begin(), args.end(), flag);
        return it == args.end() || it + 1 == args.end() ? std::string("<none>") : *(it + 1);
    };
    EXPECT_EQ(after("-ss"), "18");
    EXPECT_EQ(after("-output_ts_offset"), "19");
    EXPECT_EQ(after("-hls_time"), "6");
    // The input is read from standard input, restricted to the policy's protocol and format
    // whitelists.
    EXPECT_EQ(after("-i"), "file:/dev/stdin");
    EXPECT_EQ(after("-protocol_whitelist"), "file");
    EXPECT_EQ(after("-format_whitelist"), policy().inputFormats);
    EXPECT_EQ(after("-c:v"), "libx264");
    EXPECT_EQ(after("-preset"), "veryfast");
    EXPECT_EQ(after("-vf"), "scale=w=min(1280\\,iw):h=min(720\\,ih):force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1,setpts=PTS-STARTPTS");
    EXPECT_EQ(args.back(), "/c/stream-1/stream.m3u8");
    EXPECT_EQ(args[0], "-hide_banner");

    // With no video index, -vn is present and -an is absent, and -map selects audio stream 2.
    auto first = ffmpeg_hls_args(0, ProbeInfo { 30, std::nullopt, 2 }, "p", policy());
    EXPECT_NE(std::find(first.begin(), first.end(), "-vn"), first.end());
    EXPECT_EQ(std::find(first.begin(), first.end(), "-an"), first.end());
    EXPECT_EQ(*(std::find(first.begin(), first.end(), "-ss") + 1), "0");
    EXPECT_EQ(*(std::find(first.begin(), first.end(), "-output_ts_offset") + 1), "1");
    EXPECT_EQ(*(std::find(first.begin(), first.end(), "-map") + 1), "0:2");
    // With no audio index, -an is present.
    auto silent = ffmpeg_hls_args(0, ProbeInfo { 30, 0, std::nullopt }, "p", policy());
    EXPECT_NE(std::find(silent.begin(), silent.end(), "-an"), silent.end());

    // Whole numbers are written without a fraction, and 1e16 is written out in full rather than in
    // exponent form.
    EXPECT_EQ(shortest_decimal(6.5), "6.5");
    EXPECT_EQ(shortest_decimal(0), "0");
    EXPECT_EQ(shortest_decimal(1e16), "10000000000000000");
}

TEST(MediaProbe, Arguments)
{
    auto args = ffprobe_args(policy());
    // The argument order is fixed: the protocol list, the format list, the entries to show and the
    // stdin input sit at positions 3, 5, 7 and 11.
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ(args[3], "file");
    EXPECT_EQ(args[5], policy().inputFormats);
    EXPECT_EQ(args[7], "format=duration:stream=index,codec_type,codec_name,width,height,duration:stream_disposition=attached_pic");
    EXPECT_EQ(args[11], "file:/dev/stdin");
}

TEST(MediaProbe, ParsesReports)
{
    struct Case {
        char const* report;
        std::optional<std::string> error;
        double duration;
        std::optional<uint32_t> video;
        std::optional<uint32_t> audio;
    };
    // Only an integer attached_pic of exactly 1 marks cover art to skip; -1 or the string "1"
    // count as real video. A stream's duration is used when the format has none. The format's
    // duration string decides when present: "N/A" or a bare number fails even when a stream has a
    // duration. Indexes must be integers from 0 to 1023. Missing streams, or a top level that is
    // not an object, has its own text, and so does invalid JSON.
    Case const cases[] = {
        { R"({"streams":[{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio"}],"format":{"duration":"13.000000"}})", {}, 13, 0, 1 },
        // A cover picture is no video; the real one after it is.
        { R"({"streams":[{"index":0,"codec_type":"video","disposition":{"attached_pic":1}},{"index":1,"codec_type":"audio"}],"format":{"duration":"9.5"}})", {}, 9.5, {}, 1 },
        { R"({"streams":[{"index":0,"codec_type":"video","disposition":{"attached_pic":1}},{"index":2,"codec_type":"video","disposition":{"attached_pic":0}}],"format":{"duration":"9"}})", {}, 9, 2, {} },
        // Odd dispositions count as real video.
        { R"({"streams":[{"index":3,"codec_type":"video","disposition":{"attached_pic":-1}}],"format":{"duration":"9"}})", {}, 9, 3, {} },
        { R"({"streams":[{"index":3,"codec_type":"video","disposition":{"attached_pic":"1"}}],"format":{"duration":"9"}})", {}, 9, 3, {} },
        { R"({"streams":[{"index":0,"codec_type":"video","duration":"12.5"}],"format":{}})", {}, 12.5, 0, {} },
        { R"({"streams":[{"index":0,"codec_type":"audio","duration":"4"}]})", {}, 4, {}, 0 },
        // The first duration string decides, even when it does not parse.
        { R"({"streams":[{"index":0,"codec_type":"video","duration":"12.5"}],"format":{"duration":"N/A"}})", "媒体时长不可用" },
        { R"({"streams":[{"index":0,"codec_type":"video"}],"format":{"duration":12}})", "媒体时长不可用" },
        { R"({"streams":[{"index":1023,"codec_type":"video"}],"format":{"duration":"5"}})", {}, 5, 1023, {} },
        { R"({"streams":[{"index":1024,"codec_type":"video"}],"format":{"duration":"5"}})", "媒体轨道无效" },
        { R"({"streams":[{"index":1.5,"codec_type":"audio"}],"format":{"duration":"5"}})", "媒体轨道无效" },
        { R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"5"}})", "媒体轨道无效" },
        { R"({"streams":[],"format":{"duration":"5"}})", "文件没有可播放的音视频轨道" },
        { R"({"streams":[{"index":0,"codec_type":"subtitle"}],"format":{"duration":"5"}})", "文件没有可播放的音视频轨道" },
        { R"({"streams":[{"index":0,"codec_type":"video"}],"format":{"duration":"0"}})", "媒体时长无法用于兼容播放" },
        { R"({"streams":[{"index":0,"codec_type":"video"}],"format":{"duration":"inf"}})", "媒体时长无法用于兼容播放" },
        { R"({"format":{"duration":"5"}})", "媒体没有轨道信息" },
        { R"([1])", "媒体没有轨道信息" },
        { R"(not json)", "无法读取媒体轨道信息" },
    };
    for (auto const& c : cases) {
        auto info = parse_probe_output(c.report, policy());
        if (c.error) {
            ASSERT_FALSE(info) << c.report;
            EXPECT_EQ(info.error(), *c.error) << c.report;
            continue;
        }
        ASSERT_TRUE(info) << c.report << ": " << info.error();
        EXPECT_EQ(info->duration, c.duration) << c.report;
        EXPECT_EQ(info->videoIndex, c.video) << c.report;
        EXPECT_EQ(info->audioIndex, c.audio) << c.report;
    }
}

TEST(MediaIngest, PlaylistRanges)
{
    // CRLF line ends are accepted, and so is a plus sign on a length. Ranges must follow each
    // other from offset 0: 1000@0, then 500@1000.
    auto ranges = parse_playlist_ranges("#EXTM3U\r\n#EXTINF:6,\n#EXT-X-BYTERANGE:1000@0\r\nstream.ts\n#EXT-X-BYTERANGE:+500@1000\n", policy());
    ASSERT_TRUE(ranges) << ranges.error();
    ASSERT_EQ(ranges->size(), 2u);
    EXPECT_EQ((*ranges)[1].offset, 1000u);
    EXPECT_EQ((*ranges)[1].length, 500u);

    struct Case {
        std::string text;
        std::string error;
    };
    // Each offset must equal the sum of the lengths before it, so 1000@7 and 10@11 fail, and an
    // offset must be given. A length of 0 or above maxSegmentBytes fails (16777217 is one over 16
    // MiB). A malformed length and a malformed offset each have their own text.
    Case const cases[] = {
        { "#EXT-X-BYTERANGE:1000@7\n", "媒体分段清单无效" },
        { "#EXT-X-BYTERANGE:1000\n", "媒体分段清单无效" },
        { "#EXT-X-BYTERANGE:0@0\n", "媒体分段清单无效" },
        { "#EXT-X-BYTERANGE:16777217@0\n", "媒体分段清单无效" },
        { "#EXT-X-BYTERANGE:10@0\n#EXT-X-BYTERANGE:10@11\n", "媒体分段清单无效" },
        { "#EXT-X-BYTERANGE:1x@0\n", "媒体分段大小无效" },
        { "#EXT-X-BYTERANGE:@0\n", "媒体分段大小无效" },
        { "#EXT-X-BYTERANGE:18446744073709551616@0\n", "媒体分段大小无效" },
        { "#EXT-X-BYTERANGE:10@-0\n", "媒体分段偏移无效" },
        { "#EXT-X-BYTERANGE:10@\n", "媒体分段偏移无效" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_playlist_ranges(c.text, policy());
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    // The sum of the lengths overflowing 64 bits, with every length in range.
    MediaPolicy wide = policy();
    // Raising the limit lets every length pass, so only the running offset can fail.
    wide.maxSegmentBytes = UINT64_MAX;
    // The first range ends at UINT64_MAX, so adding the next length of 1 overflows.
    auto overflow = parse_playlist_ranges("#EXT-X-BYTERANGE:18446744073709551615@0\n#EXT-X-BYTERANGE:1@18446744073709551615\n", wide);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "媒体分段偏移溢出");
}

SegmentBytes bytes_of(size_t size)
{
    // Segment bytes are shared and immutable.
    return std::make_shared<std::string const>(size, 'x');
}

TEST(MediaIngest, CacheEvictsTheLeastRecentlyUsed)
{
    MediaSession session("main");
    // 7 MiB segments against a 16 MiB budget: two fit, three do not.
    uint64_t const seven = 7 << 20;
    uint64_t const budget = 16 << 20;
    // A successful store returns nullopt.
    EXPECT_FALSE(store_cached_segment(session, 0, bytes_of(seven), budget));
    EXPECT_FALSE(store_cached_segment(session, 1, bytes_of(seven), budget));
    // Served since: 0 moves to the newest end, so 1 goes first.
    std::erase(session.segment_order, 0);
    session.segment_order.push_back(0);
    // Storing 2 would make 21 MiB, so entries are evicted from the old end of segment_order until
    // it fits. That removes 1.
    EXPECT_FALSE(store_cached_segment(session, 2, bytes_of(seven), budget));
    EXPECT_TRUE(session.segments.contains(0));
    EXPECT_FALSE(session.segments.contains(1));
    EXPECT_EQ(session.cached_bytes, 2 * seven);
    // Storing a number again replaces it.
    EXPECT_FALSE(store_cached_segment(session, 2, bytes_of(10), budget));
    EXPECT_EQ(session.cached_bytes, seven + 10);
    EXPECT_EQ(session.segment_order.size(), 2u);
    // A segment larger than the whole budget is refused outright.
    EXPECT_EQ(*store_cached_segment(session, 3, bytes_of(budget + 1), budget), "媒体片段超过缓存限制");
}

}
}
