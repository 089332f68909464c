#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

#include "commands/previews/media/media_records.hpp"

namespace zerva::desktop {

// The encoder's output not yet cut into segments, owned by the run's thread.
struct PendingOutput {
    std::string pending;
    // Stream offset of the first pending byte.
    uint64_t consumed_offset { 0 };
    // Announced ranges already turned into segments.
    uint64_t consumed_ranges { 0 };
};

struct ByteRange {
    uint64_t offset { 0 };
    uint64_t length { 0 };
};

// The "#EXT-X-BYTERANGE:<length>@<offset>" lines of a single-file playlist,
// checked to start at 0 and follow each other without gaps.
[[nodiscard]] Result<std::vector<ByteRange>, std::string> parse_playlist_ranges(std::string_view text, MediaPolicy const& policy);

// Stores segment `number` in the session's cache, evicting the least recently
// used ones to stay within the per-session budget. Call with the session's
// lock held.
[[nodiscard]] std::optional<std::string> store_cached_segment(MediaSession& session, uint64_t number, SegmentBytes bytes, uint64_t budget);

// Reads the run's playlist and cuts every complete announced range off the
// front of the pending output into the session's cache as segment
// start + index, for as long as the run (generation) still owns the session.
// The media's last segment is taken only at the final call, made once after
// the encoder ended cleanly, and then holds all remaining bytes.
[[nodiscard]] std::optional<std::string> ingest_producer_playlist(PendingOutput& output, MediaSession& session, uint64_t generation,
    uint64_t start_segment, std::string const& playlist_path, bool final, MediaPolicy const& policy);

}
