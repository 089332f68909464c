/*
 * Runs one segment-producer run for a media session. A thread started by start_segment_producer
 * takes a concurrency slot, creates a private stream folder under the cache root and spawns the
 * encoder with HLS arguments. It then feeds the encoder's stdout chunks and its playlist into the
 * session's segment cache until the tool ends, fails, is cancelled or waits too long ahead of the
 * player. RunHold collects what a run acquires, so run_segment_producer can release the encoder,
 * the folder and the slot in that order before publishing the outcome under the session lock. The
 * job pointer and the generation tie a run to its session: once either no longer matches, the run
 * stops and leaves the session's state alone.
 */
#include "commands/previews/media/media_producer.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/base/log.hpp>
#include <zerva/os/detached_thread.hpp>
#include <zerva/os/directory_fd.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

#include "commands/previews/media/media_engine.hpp"
#include "commands/previews/media/media_ingest.hpp"
#include "commands/previews/media/media_process.hpp"

namespace zerva::desktop {

namespace {

using Clock = std::chrono::steady_clock;
// Each receive waits at most 30 ms, so the cancel flag, the silence limit and the pacing are
// checked at least that often even while the encoder writes nothing.
constexpr auto OUTPUT_POLL = std::chrono::milliseconds(30);
// Once the output has ended, the encoder has 3 seconds to exit before media_exit_error reports a
// timeout and leaves the tool for close_producer_job to kill.
constexpr auto EXIT_GRACE = std::chrono::seconds(3);
// make_run_folder names folders "stream-<pid>-<nanos>-<counter>", so the sweep can read the owning
// pid back from the part after this prefix.
constexpr std::string_view STREAM_PREFIX = "stream-";

// Owns a run's folder: removes the playlist, its temporary file and the
// folder (not recursively) when released; failures are ignored.
class OutputDirGuard {
public:
    OutputDirGuard(std::string folder, std::string playlist)
        : m_folder(std::move(folder))
        , m_playlist(std::move(playlist))
    {
    }
    OutputDirGuard(OutputDirGuard const&) = delete;
    OutputDirGuard& operator=(OutputDirGuard const&) = delete;
    // rmdir fails on a folder that is not empty, so anything else left inside keeps the folder in
    // place.
    ~OutputDirGuard()
    {
        ::unlink(m_playlist.c_str());
        ::unlink((m_playlist + ".tmp").c_str());
        ::rmdir(m_folder.c_str());
    }
    [[nodiscard]] std::string const& folder() const { return m_folder; }
    [[nodiscard]] std::string const& playlist() const { return m_playlist; }

private:
    std::string m_folder;
    std::string m_playlist;
};

// What a run holds, released in this order at its end: the encoder, the
// folder, the tool slot.
struct RunHold {
    // Members are declared in reverse release order, so plain destruction also drops the encoder
    // first, then the folder, then the slot.
    std::optional<CountedSlot> slot;
    std::unique_ptr<OutputDirGuard> folder;
    std::optional<MediaProcess> encoder;

    // Closing the encoder first means the tool is reaped before its playlist is unlinked. The slot
    // goes last, so the concurrency count covers the tool until it is gone.
    void release()
    {
        if (encoder)
            close_producer_job(*encoder);
        encoder.reset();
        folder.reset();
        slot.reset();
    }
};

Result<std::string, std::string> make_run_folder(MediaState& state)
{
    std::error_code made;
    std::filesystem::create_directories(state.cache_root, made);
    if (made)
        return fail(os::IoError::from_errno(made.value()).display());
    // The canonical root is used both for the sweep and for the folder path, so both refer to the
    // resolved location.
    auto root = os::canonical_path(state.cache_root);
    if (!root)
        return fail(os::IoError::last().display());
    // The sweep runs once per MediaState, on the first run that gets this far.
    std::call_once(state.sweep_once, [&] { sweep_stale_stream_folders(*root); });
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return fail(std::string("second time provided was later than self"));
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // fetch_add returns the previous value, so the first run gets suffix 1. Example: pid 4242,
    // nanos 5000, counter 0 gives "<root>/stream-4242-5000-1".
    auto folder = fmt::format("{}/{}{}-{}-{}", *root, STREAM_PREFIX, ::getpid(), nanos, state.run_counter.fetch_add(1) + 1);
    // mkdir fails with EEXIST instead of reusing a folder, and mode 0700 limits the folder to its
    // owner.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return fail(os::IoError::last().display());
    return folder;
}

// Go keeps producing; QuietStop ends the run without an error.
enum class Pace { Go, QuietStop };

// Waits while the run is more than the prefetch window ahead of the player.
Result<Pace, std::string> hold_back(MediaSession& session, MediaProducerJob& job, uint64_t generation, uint64_t count,
    MediaPolicy const& policy, Clock::time_point& activity)
{
    // The session lock is held across the loop; wait_for releases it while sleeping, so the player
    // side can update requested_max and notify.
    std::unique_lock guard(session.lock);
    auto paused_at = Clock::now();
    auto limit = std::chrono::milliseconds(policy.segmentTimeoutMs);
    for (;;) {
        if (auto cancelled = media_cancelled_error(job))
            return fail(*cancelled);
        if (session.job.get() != &job || session.job_generation != generation)
            return fail(std::string("媒体播放位置已改变"));
        // The run may continue when it has reached the last segment, or when job_next is inside
        // the prefetch window. Example: requested_max 10 and prefetchSegments 3 allow job_next up
        // to 13; at 14 it waits.
        if (session.job_next >= count || session.job_next <= session.requested_max + policy.prefetchSegments)
            return Pace::Go;
        auto waited = Clock::now() - paused_at;
        // The paused time counts from entry into hold_back, not from the last wake, so repeated
        // notifications without progress still end in QuietStop after segmentTimeoutMs.
        if (waited >= limit)
            return Pace::QuietStop;
        session.changed.wait_for(guard, limit - waited);
        // Refreshing activity keeps the silence limit in produce from counting time spent waiting
        // for the player.
        activity = Clock::now();
    }
}

// The run up to its end; nothing on success and on the quiet stop.
std::optional<std::string> produce(MediaSession& session, std::shared_ptr<MediaProducerJob> const& job, MediaState& state,
    uint64_t generation, uint64_t start_segment, RunHold& hold)
{
    auto const& policy = *state.policy;
    // The slot check never waits: with all slots taken, the run fails at once.
    if (!take_counted_slot(state.active_jobs, policy.maxConcurrentJobs))
        return std::string("媒体兼容引擎繁忙，请稍后重试");
    // The slot is emplaced only after it was taken, so release decrements only what this run
    // holds.
    hold.slot.emplace(state.active_jobs);
    if (auto cancelled = media_cancelled_error(*job))
        return cancelled;
    auto engine = media_engine_paths(state);
    if (!engine)
        return engine.error();
    auto folder = make_run_folder(state);
    if (!folder)
        return folder.error();
    // The guard exists before the encoder starts, so any failure from here on still removes the
    // folder.
    hold.folder = std::make_unique<OutputDirGuard>(*folder, *folder + "/stream.m3u8");
    if (!session.has_source())
        return std::string("媒体预览尚未准备");
    auto const& source = session.source();
    // The file is checked again against what was probed, so the encoder never works on a file
    // whose size, mtime or path changed since then.
    if (auto changed = check_media_source(source); !changed)
        return changed.error();
    if (auto cancelled = media_cancelled_error(*job))
        return cancelled;
    auto args = ffmpeg_hls_args(start_segment, source.probe, hold.folder->playlist(), policy);
    // The tool is registered in the job, so a cancel from another thread can kill it. It reads the
    // source through the pinned root and runs in the run folder.
    auto encoder = spawn_media_process(engine->encoder, args, source.allowed, hold.folder->folder(), job);
    if (!encoder)
        return encoder.error();
    hold.encoder.emplace(std::move(*encoder));
    // The encoder is already in the hold, so a count failure still closes it on release.
    auto count = media_segment_count(source.probe.duration, policy);
    if (!count)
        return count.error();

    PendingOutput output;
    auto activity = Clock::now();
    auto silence_limit = std::chrono::milliseconds(policy.segmentTimeoutMs);
    auto& receiver = *hold.encoder->output();
    for (;;) {
        if (auto cancelled = media_cancelled_error(*job))
            return cancelled;
        // activity moves on each chunk and on each pacing wake, so this limit measures encoder
        // silence alone.
        if (Clock::now() - activity >= silence_limit)
            return std::string("媒体片段准备超时，请重试");
        auto received = receiver.receive(OUTPUT_POLL);
        if (std::holds_alternative<OutputEnded>(received))
            break;
        if (auto* item = std::get_if<OutputItem>(&received)) {
            if (auto* failure = std::get_if<OutputReadFailure>(item))
                return failure->text;
            auto& chunk = std::get<OutputChunk>(*item);
            activity = Clock::now();
            // Bytes build up in pending until the ingest cuts segments out of them. Example: with
            // a limit of 100, a pending size of 90 and a chunk of 20, the total of 110 fails the
            // run.
            if (output.pending.size() + chunk.bytes.size() > policy.maxSegmentBytes)
                return std::string("媒体片段超过 16 MB 限制");
            output.pending += chunk.bytes;
        }
        // The playlist is ingested on every pass, including passes that received nothing, because
        // the tool may have updated it without writing output.
        if (auto failed = ingest_producer_playlist(output, session, generation, start_segment, hold.folder->playlist(), false, policy))
            return failed;
        auto pace = hold_back(session, *job, generation, *count, policy, activity);
        if (!pace)
            return pace.error();
        if (*pace == Pace::QuietStop)
            return std::nullopt;
    }

    // A nonzero exit, a timeout or a cancel all end the run with that text, even though the output
    // had already ended.
    if (auto failed = media_exit_error(*hold.encoder, Clock::now() + EXIT_GRACE))
        return failed;
    // The final ingest passes true after the tool has exited, so the last entries of the playlist
    // are taken as well.
    if (auto failed = ingest_producer_playlist(output, session, generation, start_segment, hold.folder->playlist(), true, policy))
        return failed;
    std::lock_guard guard(session.lock);
    // A run that is no longer the session's counts as 0 produced segments. Its error text is then
    // dropped by run_segment_producer, which publishes only for the current run.
    uint64_t produced = session.job.get() == job.get() && session.job_generation == generation ? session.job_next : 0;
    // Success needs every expected segment to be ingested and no bytes left that were never cut
    // into a segment.
    if (produced < *count || !output.pending.empty())
        return std::string("媒体文件在预期结束位置之前中断");
    return std::nullopt;
}

// Compares resolved /proc executables. A pid that is gone or cannot be resolved gives false, so
// its folder counts as stale; a pid reused by another instance of this program keeps the folder.
bool is_our_program(pid_t pid)
{
    if (pid == ::getpid())
        return true;
    auto ours = os::canonical_path("/proc/self/exe");
    auto theirs = os::canonical_path(fmt::format("/proc/{}/exe", pid));
    return ours && theirs && *ours == *theirs;
}

void remove_stream_folder(int root_fd, char const* name)
{
    // O_NOFOLLOW keeps a symlink that happens to be named like a stream folder from being followed
    // into another directory.
    os::UniqueFd folder(::openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return;
    auto names = os::read_directory_names(folder.get(), SIZE_MAX);
    if (!names)
        return;
    // Files only: a folder inside is not something a run made.
    for (auto const& entry : *names)
        ::unlinkat(folder.get(), entry.c_str(), 0);
    ::unlinkat(root_fd, name, AT_REMOVEDIR);
}

}

std::string shortest_decimal(double value)
{
    // fmt's default "{}" gives the shortest form that reads back as the same double, but it may
    // use an exponent for very large or very small values.
    auto text = fmt::format("{}", value);
    if (text.find_first_of("eE") == std::string::npos)
        return text;
    // Fixed notation with 17 decimals, then trimmed. Example: 1e+16 becomes
    // "10000000000000000.00000000000000000", and the trimming leaves "10000000000000000".
    text = fmt::format("{:.17f}", value);
    while (text.ends_with('0'))
        text.pop_back();
    if (text.ends_with('.'))
        text.pop_back();
    return text;
}

std::vector<std::string> ffmpeg_hls_args(uint64_t start_segment, ProbeInfo const& probe, std::string const& playlist_path, MediaPolicy const& policy)
{
    // Example: start_segment 5 with segmentSeconds 6 seeks to 30 seconds ("-ss 30").
    double start_time = static_cast<double>(start_segment) * policy.segmentSeconds;
    std::vector<std::string> args {
        "-hide_banner", "-v", "error", "-nostdin",
        "-protocol_whitelist", policy.inputProtocols,
        "-format_whitelist", policy.inputFormats,
        "-ss", shortest_decimal(start_time),
        "-i", "file:/dev/stdin",
        "-sn", "-dn",
    };
    if (probe.videoIndex) {
        args.insert(args.end(), {
            "-map", fmt::format("0:{}", *probe.videoIndex),
            "-vf", "scale=w=min(1280\\,iw):h=min(720\\,ih):force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1,setpts=PTS-STARTPTS",
            // The system ffmpeg has no OpenH264; x264 at its veryfast preset
            // reaches the first segment sooner than at its default.
            "-c:v", "libx264", "-preset", "veryfast",
            "-b:v", "1600k", "-pix_fmt", "yuv420p", "-r", "30", "-g", "60",
        });
    } else {
        // With no video stream, the video output is switched off so that only the mapped audio is
        // encoded.
        args.emplace_back("-vn");
    }
    if (probe.audioIndex) {
        args.insert(args.end(), {
            "-map", fmt::format("0:{}", *probe.audioIndex),
            "-af", "asetpts=PTS-STARTPTS",
            "-c:a", "aac", "-b:a", "160k", "-ar", "48000", "-ac", "2",
        });
    } else {
        args.emplace_back("-an");
    }
    // The time-stamp offset is start_time + 1, so segment 5 at 6 s gives 31. single_file with
    // pipe:1 sends every segment's bytes to stdout, where produce reads them, while the playlist
    // itself goes to playlist_path.
    args.insert(args.end(), {
        "-avoid_negative_ts", "disabled", "-output_ts_offset", shortest_decimal(start_time + 1),
        "-f", "hls", "-hls_time", shortest_decimal(policy.segmentSeconds), "-hls_list_size", "0", "-hls_playlist_type", "event",
        "-hls_flags", "single_file+independent_segments", "-hls_segment_options", "mpegts_copyts=1", "-hls_segment_filename", "pipe:1",
        playlist_path,
    });
    return args;
}

uint64_t start_segment_producer(std::shared_ptr<MediaState> const& state, std::shared_ptr<MediaSession> const& session, uint64_t start_segment)
{
    // The new generation makes any older run's hold_back fail on its next pass, because
    // session.job and job_generation no longer match it.
    session->generation += 1;
    auto job = std::make_shared<MediaProducerJob>();
    session->last_error.reset();
    session->job = job;
    session->job_generation = session->generation;
    session->job_start = start_segment;
    session->job_next = start_segment;
    // The window counters restart at start_segment, so pacing and completeness are measured from
    // the seek point.
    session->requested_max = start_segment;
    uint64_t generation = session->generation;
    // The lambda keeps its own shared_ptrs, so the session, the job and the state stay alive for
    // the thread even after the session is dropped elsewhere.
    start_media_thread([session, job, state, generation, start_segment] {
        run_segment_producer(session, job, state, generation, start_segment);
    });
    return generation;
}

void run_segment_producer(std::shared_ptr<MediaSession> session, std::shared_ptr<MediaProducerJob> job, std::shared_ptr<MediaState> state,
    uint64_t generation, uint64_t start_segment)
{
    RunHold hold;
    auto failure = produce(*session, job, *state, generation, start_segment, hold);
    // Releasing before taking the lock means that, by the time waiters see job cleared, the tool
    // is reaped and the slot is free.
    hold.release();
    {
        std::lock_guard guard(session->lock);
        // Only the session's current run clears job or writes last_error. A failure is not
        // published when the job was cancelled or the session was stopped.
        if (session->job == job && session->job_generation == generation) {
            if (failure && !job->cancelled.load() && !session->stopped)
                session->last_error = std::move(failure);
            session->job.reset();
        }
    }
    // Notifying after the guard is released lets woken waiters take the lock at once.
    session->changed.notify_all();
}

void sweep_stale_stream_folders(std::string const& cache_root)
{
    os::UniqueFd root(::open(cache_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return;
    auto names = os::read_directory_names(root.get(), SIZE_MAX);
    if (!names)
        return;
    std::vector<std::string> stale;
    for (std::string_view name : *names) {
        if (!name.starts_with(STREAM_PREFIX))
            continue;
        auto rest = name.substr(STREAM_PREFIX.size());
        auto dash = rest.find('-');
        pid_t pid = 0;
        auto digits = rest.substr(0, dash);
        // At most 9 digits keeps std::stol and the cast to pid_t in range. Names without a valid
        // pid are skipped and left in place.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        pid = static_cast<pid_t>(std::stol(std::string(digits)));
        // The names are collected during the scan and the folders are removed only after it ends.
        if (!is_our_program(pid))
            stale.emplace_back(name);
    }
    for (auto const& name : stale)
        remove_stream_folder(root.get(), name.c_str());
}

}
