#pragma once

#include <memory>
#include <string>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include "commands/previews/media/media_records.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// The origin under which the main view reaches the media scheme.
inline constexpr std::string_view MEDIA_SCHEME_ORIGIN = "zerva-media://localhost";

// Opens a media preview under the caller's token: admits a session (visible
// and closable from then on), verifies the engine, probes the file and
// answers {"url", "duration", "videoIndex"?, "audioIndex"?}. A failed open
// leaves no session registered. Blocks; runs on the blocking pool.
[[nodiscard]] CommandResult<OrderedJson> preview_media_open(std::shared_ptr<MediaState> const& state, std::string const& label,
    std::string const& token, std::string const& file_path, std::string const& allowed_root);

// Closes the caller's preview under `token`; a token with no session yet is
// remembered (up to 128) so its open, when it comes, is refused once. Bad
// labels and tokens are ignored.
void close_media_session(MediaState& state, std::string const& token, std::string const& label);

// Marks the session stopped, drops its cache, and ends its probe and its
// producer run; waiting requests see `stopped`.
void stop_media_session(MediaSession& session);

// Cancels the job (first caller only) and ends its registered process tree.
void stop_owned_process(MediaProducerJob& job);

// The media step of the teardown: no more opens, every session stopped, and
// a short bounded wait for the tool runs to end so their folders are gone.
// Answers the number of sessions stopped.
uint64_t stop_all_media_sessions(MediaState& state);

}
