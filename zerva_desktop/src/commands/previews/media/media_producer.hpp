#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/previews/media/media_records.hpp"

namespace zerva::desktop {

// A number in its shortest decimal form that reads back the same, without an
// exponent or a trailing ".0" (6 -> "6", 6.5 -> "6.5").
[[nodiscard]] std::string shortest_decimal(double value);

// The encoder's arguments for a run from `start_segment`: seek, H.264/AAC,
// single-file HLS on standard output with the playlist at `playlist_path`.
[[nodiscard]] std::vector<std::string> ffmpeg_hls_args(uint64_t start_segment, ProbeInfo const& probe, std::string const& playlist_path,
    MediaPolicy const& policy);

// Starts a producer run from `start_segment` on a thread of its own and
// answers its generation. Call with the session's lock held and no run in
// `job`; notify `changed` afterwards.
uint64_t start_segment_producer(std::shared_ptr<MediaState> const& state, std::shared_ptr<MediaSession> const& session, uint64_t start_segment);

// The body of a run's thread. Takes a tool slot, makes the run's folder,
// starts the encoder, cuts its output into the session's cache, pauses when
// ahead of the player, and on its end closes the encoder, removes the folder,
// releases the slot and, while it is still the session's run, clears `job`
// and publishes a failure that was not a cancel.
void run_segment_producer(std::shared_ptr<MediaSession> session, std::shared_ptr<MediaProducerJob> job, std::shared_ptr<MediaState> state,
    uint64_t generation, uint64_t start_segment);

// Removes the "stream-*" folders under `cache_root` left by a program run that
// ended while producing: those named by this process or by another live
// instance of this program are kept. Only the files directly inside a folder
// are removed, then the folder.
void sweep_stale_stream_folders(std::string const& cache_root);

}
