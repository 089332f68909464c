// The playlist ingest: the encoder's playlist (fuzzed) read from its file
// and the encoder's output (a known byte pattern) cut into the session's
// segment cache, once while the encoder runs and once after it ended. While
// the run goes on no byte of the output is lost or made up: what is cached
// plus what is pending is the output (a refusal ends the run and drops its
// output); each cached segment is its announced range of the output;
// the cache stays within its budget and its books balance.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <fuzz_check.hpp>

#include "commands/previews/media/media_ingest.hpp"
#include "commands/previews/media/media_policy.hpp"
#include "commands/previews/media/media_records.hpp"

using namespace zerva::desktop;
namespace fs = std::filesystem;

namespace {

struct PlaylistFile {
    std::string folder;
    std::string path;

    PlaylistFile()
    {
        std::string pattern = (fs::temp_directory_path() / "zerva-fuzz-playlist-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        folder = pattern;
        path = folder + "/out.m3u8";
    }
    ~PlaylistFile()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void write(std::string_view text) const { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
};

char output_byte(uint64_t offset) { return static_cast<char>((offset * 131 + 7) % 251); }

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static PlaylistFile const file;
    static MediaPolicy const compiled = *parse_media_policy(media_policy_document());
    FuzzedDataProvider input(data, size);

    MediaPolicy policy = compiled;
    policy.maxSegmentBytes = input.ConsumeIntegralInRange<uint64_t>(1, 1 << 16);
    policy.maxCacheBytes = policy.maxSessions * input.ConsumeIntegralInRange<uint64_t>(1, 1 << 18);
    double duration = input.ConsumeFloatingPointInRange<double>(0.01, 600);
    uint64_t start_segment = input.ConsumeIntegralInRange<uint64_t>(0, 4);
    size_t total = input.ConsumeIntegralInRange<size_t>(0, 1 << 16);
    size_t written_before_end = input.ConsumeIntegralInRange<size_t>(0, total);
    auto playlist = input.ConsumeRemainingBytesAsString();
    file.write(playlist);

    auto session = std::make_shared<MediaSession>("main");
    {
        std::lock_guard guard(session->lock);
        session->set_source(MediaSource { .path = file.path, .size = total, .modified = {}, .probe = ProbeInfo { .duration = duration } });
        session->job = std::make_shared<MediaProducerJob>();
        session->job_generation = 1;
    }
    PendingOutput output;
    for (size_t offset = 0; offset < written_before_end; ++offset)
        output.pending.push_back(output_byte(offset));

    auto running = ingest_producer_playlist(output, *session, 1, start_segment, file.path, false, policy);
    bool failed = running.has_value();
    if (!failed) {
        FUZZ_CHECK(output.consumed_offset + output.pending.size() == written_before_end);
        for (size_t offset = written_before_end; offset < total; ++offset)
            output.pending.push_back(output_byte(output.consumed_offset + output.pending.size()));
        failed = ingest_producer_playlist(output, *session, 1, start_segment, file.path, true, policy).has_value();
        if (!failed)
            FUZZ_CHECK(output.consumed_offset + output.pending.size() == total);
    }

    auto ranges = parse_playlist_ranges(playlist, policy);
    auto count = media_segment_count(duration, policy);
    FUZZ_CHECK(count || session->segments.empty());
    std::lock_guard guard(session->lock);
    uint64_t cached = 0;
    for (auto const& [number, bytes] : session->segments) {
        FUZZ_CHECK(ranges && number >= start_segment && number - start_segment < ranges->size());
        auto const& range = (*ranges)[number - start_segment];
        // The media's last segment holds every byte after its offset.
        bool last = number == *count - 1;
        FUZZ_CHECK(bytes->size() == range.length || last);
        for (size_t i = 0; i < bytes->size(); ++i)
            FUZZ_CHECK((*bytes)[i] == output_byte(range.offset + i));
        cached += bytes->size();
    }
    FUZZ_CHECK(cached == session->cached_bytes);
    FUZZ_CHECK(cached <= policy.session_cache_bytes());
    FUZZ_CHECK(session->segment_order.size() == session->segments.size());
    return 0;
}
