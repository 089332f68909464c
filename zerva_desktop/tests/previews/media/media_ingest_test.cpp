// Cutting the encoder's output into cached segments along its playlist.
#include <fstream>
#include <gtest/gtest.h>

#include "commands/previews/media/media_ingest.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// One session, the encoder's playlist file and a PendingOutput. output.pending holds encoder bytes
// that have not yet been cut into segments.
struct IngestFixture : ::testing::Test {
    test::TempDir dir;
    std::string playlist = dir.file("stream.m3u8");
    std::shared_ptr<MediaSession> session = new_media_session("main");
    MediaPolicy const& policy = media_policy();
    PendingOutput output;

    // A session whose media lasts `duration` s, with a run of generation 1.
    void open(double duration, uint64_t start = 0)
    {
        // The session's fields are changed only while holding its lock.
        std::lock_guard guard(session->lock);
        // ProbeInfo is duration, video index and audio index, so this is a video-only source of
        // the given length.
        session->set_source(MediaSource { "/x", 1, {}, ProbeInfo { duration, 0, {} } });
        session->job = std::make_shared<MediaProducerJob>();
        // Generation 1 matches the generation passed by ingest, so the run owns the session. Any
        // other value makes the run a stranger to it.
        session->job_generation = 1;
        session->job_start = session->job_next = start;
    }
    // Writes a playlist whose byte ranges follow each other. For example, {1000, 1000} gives
    // 1000@0 and 1000@1000, all pointing at the same output file.
    void announce(std::vector<uint64_t> lengths)
    {
        std::ofstream out(playlist);
        out << "#EXTM3U\n";
        uint64_t offset = 0;
        for (auto length : lengths) {
            out << "#EXTINF:6,\n#EXT-X-BYTERANGE:" << length << "@" << offset << "\nstream.m3u8\n";
            offset += length;
        }
    }
    // Returns the error text, or nullopt on success.
    std::optional<std::string> ingest(uint64_t start, bool final) { return ingest_producer_playlist(output, *session, 1, start, playlist, final, policy); }
    std::string segment(uint64_t number) { return *session->segments.at(number); }
};

TEST_F(IngestFixture, CutsCompleteRangesAndKeepsTheRest)
{
    // 60 s makes ten 6-second segments, so neither range here is the last, and each is stored as
    // soon as its bytes are complete.
    open(60);
    // No playlist yet: nothing to do.
    EXPECT_FALSE(ingest(0, false));
    announce({ 1000, 1000 });
    // 1500 bytes: the first range is complete, the second is half full.
    output.pending = std::string(1000, 'a') + std::string(500, 'b');
    EXPECT_FALSE(ingest(0, false));
    EXPECT_EQ(segment(0), std::string(1000, 'a'));
    EXPECT_FALSE(session->segments.contains(1));
    EXPECT_EQ(output.pending, std::string(500, 'b'));
    // job_next moves forward by one for each stored segment.
    EXPECT_EQ(session->job_next, 1u);
    output.pending += std::string(500, 'b');
    EXPECT_FALSE(ingest(0, false));
    EXPECT_EQ(segment(1), std::string(1000, 'b'));
    EXPECT_TRUE(output.pending.empty());
    // consumed_offset counts the bytes cut so far: 2000 after both ranges.
    EXPECT_EQ(output.consumed_offset, 2000u);
}

TEST_F(IngestFixture, TakesTheLastSegmentOnlyAtTheEndWithEveryRemainingRange)
{
    // 13.05 s: segments 0, 1 and 2; the encoder cut a short fourth piece.
    open(13.05);
    // Four ranges announced, and the 33 pending bytes cover all of them.
    announce({ 10, 10, 10, 3 });
    output.pending = std::string(33, 'z');
    EXPECT_FALSE(ingest(0, false));
    // Without the final flag, segment 2 is held back as the last one, so only 0 and 1 are stored.
    EXPECT_EQ(session->segments.size(), 2u);
    EXPECT_EQ(session->job_next, 2u);
    EXPECT_FALSE(ingest(0, true));
    // The final call joins the remaining ranges, 10 and 3 bytes, into segment 2 of 13 bytes.
    EXPECT_EQ(segment(2).size(), 13u);
    EXPECT_EQ(session->job_next, 3u);
    EXPECT_TRUE(output.pending.empty());
}

TEST_F(IngestFixture, OneSegmentMediaWaitsForTheFinalCall)
{
    // 5 s is a single segment, which is also the last, so only the final call stores it.
    open(5);
    announce({ 10 });
    output.pending = std::string(10, 'q');
    EXPECT_FALSE(ingest(0, false));
    EXPECT_TRUE(session->segments.empty());
    EXPECT_FALSE(ingest(0, true));
    EXPECT_EQ(segment(0), std::string(10, 'q'));
}

TEST_F(IngestFixture, RunFromALaterSegment)
{
    // 60 s: ten segments; a run from 5 stores 5..8 as they complete, 9 at the end.
    open(60, 5);
    // Five ranges, numbered from job_start 5 onward.
    announce({ 4, 4, 4, 4, 4 });
    output.pending = std::string(20, 'r');
    EXPECT_FALSE(ingest(5, false));
    for (uint64_t n : { 5, 6, 7, 8 })
        EXPECT_TRUE(session->segments.contains(n)) << n;
    EXPECT_FALSE(session->segments.contains(9));
    EXPECT_FALSE(ingest(5, true));
    EXPECT_TRUE(session->segments.contains(9));
}

TEST_F(IngestFixture, Refusals)
{
    // 13.05 s needs three segments. Only 25 of the 30 announced bytes arrive, so the final call
    // cannot complete the tail and returns the incomplete-tail text.
    open(13.05);
    announce({ 10, 10, 10 });
    output.pending = std::string(25, 'x');
    EXPECT_FALSE(ingest(0, false));
    EXPECT_EQ(*ingest(0, true), "媒体尾段不完整");

}

TEST_F(IngestFixture, ARunThatNoLongerOwnsTheSessionStoresNothing)
{
    open(60);
    announce({ 10 });
    output.pending = std::string(10, 'x');
    {
        std::lock_guard guard(session->lock);
        // A stopped session makes ingest return the cancelled text and store nothing.
        session->stopped = true;
    }
    EXPECT_EQ(*ingest(0, false), "媒体预览已取消");
    EXPECT_TRUE(session->segments.empty());

    auto other = new_media_session("main");
    PendingOutput fresh;
    // A fresh session has no job of generation 1, so the run gets the not-ready text.
    EXPECT_EQ(*ingest_producer_playlist(fresh, *other, 1, 0, playlist, false, policy), "媒体预览尚未准备");
}

TEST_F(IngestFixture, OversizedOrInvalidPlaylist)
{
    open(60);
    MediaPolicy small = policy;
    // An 8-byte limit is below the size of the announced playlist file.
    small.maxPlaylistBytes = 8;
    announce({ 10 });
    EXPECT_EQ(*ingest_producer_playlist(output, *session, 1, 0, playlist, false, small), "媒体分段清单过大");
    // The playlist is rewritten with bytes that are not valid UTF-8. The reader's own text is
    // passed through.
    std::ofstream(playlist) << "\xff\xfe";
    EXPECT_EQ(*ingest(0, false), "stream did not contain valid UTF-8");
}

}
}
