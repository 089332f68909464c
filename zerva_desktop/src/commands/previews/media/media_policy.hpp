#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

namespace zerva::desktop {

// Every limit, time-out and tool option of the media previews. Read-only,
// one per process.
struct MediaPolicy {
    double segmentSeconds { 0 };
    double maxDurationSeconds { 0 };
    uint64_t maxSegmentBytes { 0 };
    uint64_t maxProbeBytes { 0 };
    uint64_t maxPlaylistBytes { 0 };
    uint64_t prefetchSegments { 0 };
    double mergeTailSeconds { 0 };
    uint64_t maxConcurrentJobs { 0 };
    uint64_t maxQueuedJobs { 0 };
    uint64_t maxSessions { 0 };
    uint64_t maxCacheBytes { 0 };
    uint64_t probeTimeoutMs { 0 };
    uint64_t segmentTimeoutMs { 0 };
    std::string inputProtocols;
    std::string inputFormats;

    // The segment cache share of one session.
    [[nodiscard]] uint64_t session_cache_bytes() const { return maxSessions ? maxCacheBytes / maxSessions : 0; }
};

// The policy document compiled into the program.
[[nodiscard]] std::string_view media_policy_document();

// Parses a policy document: keys other than the fifteen are skipped; a
// duplicate key, a missing key, a value of the wrong kind or trailing text is
// an error naming it.
[[nodiscard]] Result<MediaPolicy, std::string> parse_media_policy(std::string_view document);

// The process's policy, parsed from the compiled document on the first call
// (any thread; concurrent first callers wait for the one parse). A document
// that does not parse stops the program: it is a defect of the build.
[[nodiscard]] MediaPolicy const& media_policy();

}
