/*
 * Manages the life of media preview sessions. An open first admits a session under the caller's
 * token in the shared map, so a close can find it at once. It then probes the file, stores the
 * source, and answers the playlist URL. A failed open removes and stops its own session. A close
 * that finds no session remembers the token so the open that follows is refused once. Stopping
 * marks the session stopped, empties its cache and cancels its probe and producer jobs outside the
 * locks. The teardown blocks new admits and waits briefly for running jobs.
 */
#include "commands/previews/media/media_sessions.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <thread>
#include <zerva/base/log.hpp>
#include <zerva/os/process_tree.hpp>

#include "commands/workspace_files/path_policy.hpp"
#include "commands/previews/media/media_engine.hpp"
#include "commands/previews/media/media_probe.hpp"
#include "commands/previews/media/media_process.hpp"

namespace zerva::desktop {

namespace {

// How long the teardown lets stopped tool runs tidy up (kill, reap, remove
// their folder) before the program goes on closing.
constexpr auto TEARDOWN_RUN_WAIT = std::chrono::milliseconds(1000);

// The checks run in order: shutdown, token already in use, session cap, then a remembered close.
// The remembered token is consumed only when the earlier checks pass, so it refuses exactly one
// open.
Result<std::shared_ptr<MediaSession>, std::string> admit_session(MediaState& state, std::string const& token)
{
    std::lock_guard guard(state.lock);
    if (state.shutting_down)
        return fail(std::string("应用正在关闭"));
    if (state.sessions.contains(token))
        return fail(std::string("媒体预览标识已在使用"));
    if (state.sessions.size() >= state.policy->maxSessions)
        return fail(std::string("打开的媒体过多，请关闭部分预览"));
    if (std::find(state.closed_tokens.begin(), state.closed_tokens.end(), token) != state.closed_tokens.end()) {
        std::erase(state.closed_tokens, token);
        return fail(std::string(MEDIA_CANCELLED));
    }
    auto session = new_media_session("main");
    state.sessions.emplace(token, session);
    return session;
}

Result<MediaSource, std::string> open_media_session(MediaSession& session, MediaState& state, std::string const& file_path,
    std::string const& allowed_root)
{
    auto const& policy = *state.policy;
    // Cancellation is rechecked around each blocking step, so a close that stops the probe job
    // during an open ends the open early.
    if (auto cancelled = media_cancelled_error(*session.probe_job))
        return fail(*cancelled);
    // The engine slot bounds concurrent engine jobs across sessions and is held for the rest of
    // the open, covering the probe.
    if (!take_counted_slot(state.active_jobs, policy.maxConcurrentJobs))
        return fail(std::string("媒体兼容引擎繁忙，请稍后重试"));
    CountedSlot slot(state.active_jobs);
    auto engine = TRY(media_engine_paths(state));
    if (auto cancelled = media_cancelled_error(*session.probe_job))
        return fail(*cancelled);
    auto allowed = resolve_allowed_target(file_path, allowed_root);
    if (!allowed)
        return fail(allowed.error().display());
    auto source = TRY(read_media_source(*allowed));
    TRY_VOID(check_media_source(source));
    auto output = TRY(probe_media(engine.probe, ffprobe_args(policy), source.allowed, session.probe_job, policy));
    source.probe = TRY(parse_probe_output(output, policy));
    if (auto cancelled = media_cancelled_error(*session.probe_job))
        return fail(*cancelled);
    // A close may have stopped the session while it was probing. set_source refusing means a
    // source was already stored.
    std::lock_guard guard(session.lock);
    if (session.stopped)
        return fail(std::string("媒体预览已关闭"));
    if (!session.set_source(source))
        return fail(std::string("媒体预览重复初始化"));
    return source;
}

// The clean-up of a failed open: removes its own session if it is still
// registered (a close may have removed it, and another open may have taken
// the token since) and stops it. It records nothing: only a close from the
// front end that found no session remembers the token.
void discard_failed_open(MediaState& state, std::string const& token, std::shared_ptr<MediaSession> const& session)
{
    {
        std::lock_guard guard(state.lock);
        auto found = state.sessions.find(token);
        if (found != state.sessions.end() && found->second == session)
            state.sessions.erase(found);
    }
    stop_media_session(*session);
}

OrderedJson open_reply(std::string const& token, ProbeInfo const& probe)
{
    OrderedJson reply = OrderedJson::object();
    reply["url"] = fmt::format("{}/{}/index.m3u8", MEDIA_SCHEME_ORIGIN, token);
    reply["duration"] = probe.duration;
    if (probe.videoIndex)
        reply["videoIndex"] = *probe.videoIndex;
    if (probe.audioIndex)
        reply["audioIndex"] = *probe.audioIndex;
    return reply;
}

}

CommandResult<OrderedJson> preview_media_open(std::shared_ptr<MediaState> const& state, std::string const& label,
    std::string const& token, std::string const& file_path, std::string const& allowed_root)
{
    if (label != "main" || !is_media_token(token))
        return fail(CommandError::message("媒体预览请求无效"));
    auto session = admit_session(*state, token);
    if (!session)
        return fail(CommandError::message(std::move(session).error()));
    auto opened = open_media_session(**session, *state, file_path, allowed_root);
    if (!opened) {
        // Cleanup must precede the reply so that no half-opened session stays registered.
        discard_failed_open(*state, token, *session);
        return fail(CommandError::message(std::move(opened).error()));
    }
    return open_reply(token, opened->probe);
}

// The remembered tokens form a bounded queue: the oldest is dropped at CLOSED_TOKENS_MAX, and a
// token already present is not added twice. The session is stopped after the state lock is
// released.
void close_media_session(MediaState& state, std::string const& token, std::string const& label)
{
    if (label != "main" || !is_media_token(token))
        return;
    std::shared_ptr<MediaSession> removed;
    {
        std::lock_guard guard(state.lock);
        auto found = state.sessions.find(token);
        if (found != state.sessions.end()) {
            removed = found->second;
            state.sessions.erase(found);
        } else if (std::find(state.closed_tokens.begin(), state.closed_tokens.end(), token) == state.closed_tokens.end()) {
            if (state.closed_tokens.size() >= CLOSED_TOKENS_MAX)
                state.closed_tokens.pop_front();
            state.closed_tokens.push_back(token);
        }
    }
    if (removed)
        stop_media_session(*removed);
}

void stop_media_session(MediaSession& session)
{
    std::shared_ptr<MediaProducerJob> job;
    {
        std::lock_guard guard(session.lock);
        session.stopped = true;
        session.segments.clear();
        session.segment_order.clear();
        session.cached_bytes = 0;
        // The producer thread clears the field itself when it ends.
        job = session.job;
    }
    stop_owned_process(*session.probe_job);
    if (job)
        stop_owned_process(*job);
    // Waiters in await_segment wake and find stopped set.
    session.changed.notify_all();
}

void stop_owned_process(MediaProducerJob& job)
{
    // The exchange lets only the first caller go on; any later caller returns at once. With no
    // process registered yet, only the cancelled flag is set, so a run should check that flag
    // before and after registering.
    if (job.cancelled.exchange(true))
        return;
    std::optional<os::SharedProcessHandle> process;
    {
        std::lock_guard guard(job.slot_lock);
        process = job.process;
    }
    if (!process)
        return;
    if (auto ended = os::terminate_process_tree(*process); !ended)
        logf("[media-preview] owned process stop failed: {}", ended.error().display());
}

uint64_t stop_all_media_sessions(MediaState& state)
{
    std::map<std::string, std::shared_ptr<MediaSession>> taken;
    {
        std::lock_guard guard(state.lock);
        state.shutting_down = true;
        // Swapping empties the map under the lock while shutting_down blocks new admits, so no
        // session escapes being stopped.
        taken.swap(state.sessions);
    }
    for (auto& [token, session] : taken)
        stop_media_session(*session);
    // Each stopped run kills its tool, reaps it and removes its folder at
    // once; a short wait lets that finish before the program exits.
    auto deadline = std::chrono::steady_clock::now() + TEARDOWN_RUN_WAIT;
    // Active jobs are polled every 5 ms for at most a second; the program proceeds even if some
    // are still running.
    while (state.active_jobs.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return taken.size();
}

}
