#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <zerva/base/result.hpp>

#include "commands/previews/media/media_records.hpp"

namespace zerva::desktop {

// One request of the media scheme as the handler sees it: the method and the
// URI's path (query, fragment and headers are not used).
struct MediaRequest {
    std::string method;
    std::string path;
};

// Headers in the order they are sent.
struct MediaResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Serves the playlist and the segments of the sessions of the main view.
// Blocks (a segment may wait for its producer run, at most the segment
// time-out); runs on the blocking pool, many at once.
[[nodiscard]] MediaResponse serve_media_request(std::shared_ptr<MediaState> const& state, std::string const& label, MediaRequest const& request);

// The VOD playlist of a media of `duration` seconds.
[[nodiscard]] Result<std::string, std::string> media_playlist(double duration, MediaPolicy const& policy);

// The number of a segment name "<digits>.ts" (64 bits, leading zeros allowed).
[[nodiscard]] std::optional<uint64_t> parse_segment_number(std::string_view name);

// Segment `number` of the session: from the cache, or from the running
// producer run, or from a run started (or restarted) for it.
[[nodiscard]] Result<SegmentBytes, std::string> fetch_media_segment(std::shared_ptr<MediaState> const& state, std::string const& label,
    std::string const& token, uint64_t number);

}
