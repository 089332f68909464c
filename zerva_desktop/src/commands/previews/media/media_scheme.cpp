/*
 * Serves the media scheme's HTTP-style requests for the main view. Paths of the form
 * <token>/index.m3u8 get a VOD playlist, and <token>/segments/<n>.ts get a segment's bytes. A
 * segment comes from the session's cache, or the request waits on the session's condition variable
 * for a producer run that it joins, starts or restarts. The state's lock guards only the token
 * map. The session's lock guards the cache, the request sequence, the last requested number and
 * the run fields. fetch_media_segment records each request before it waits, so that older waiters
 * can find they have been overtaken.
 */
#include "commands/previews/media/media_scheme.hpp"

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <zerva/base/decimal.hpp>

#include "commands/previews/media/media_producer.hpp"
#include "commands/previews/media/media_sessions.hpp"

namespace zerva::desktop {

namespace {

using Clock = std::chrono::steady_clock;
// These messages are shared by the playlist path, the segment path and the wait loop, so each
// failure of one kind reads the same wherever it arises.
constexpr std::string_view REPOSITIONED = "媒体播放位置已改变";
constexpr std::string_view CLOSED = "媒体预览已关闭";
constexpr std::string_view NOT_READY = "媒体预览尚未准备";
constexpr std::string_view NO_SEGMENT = "媒体片段不存在";

// Every answer, whether success or error, carries the same four headers in this order. It is never
// cached, is readable from any origin and is not type-sniffed.
MediaResponse respond(int status, std::string_view content_type, std::string body)
{
    MediaResponse response;
    response.status = status;
    response.headers = {
        { "Content-Type", std::string(content_type) },
        { "Cache-Control", "no-store" },
        { "Access-Control-Allow-Origin", "*" },
        { "X-Content-Type-Options", "nosniff" },
    };
    response.body = std::move(body);
    return response;
}

MediaResponse text_response(int status, std::string_view message)
{
    return respond(status, "text/plain; charset=utf-8", std::string(message));
}

// All leading slashes are stripped, but empty pieces are kept. For example, "/abc//x.ts" gives
// ["abc", "", "x.ts"], and a trailing slash yields a trailing empty piece. Such paths then fail
// the exact size and name checks of the router.
std::vector<std::string_view> split_path(std::string_view path)
{
    while (path.starts_with('/'))
        path.remove_prefix(1);
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            pieces.push_back(path.substr(start));
            return pieces;
        }
        pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

// Only the "main" label may reach a session, and the session must be registered under the token by
// that same owner. The shared pointer keeps the session alive even if a close removes it from the
// map later.
Result<std::shared_ptr<MediaSession>, std::string> media_session_for_request(MediaState& state, std::string const& label, std::string const& token)
{
    if (label != "main")
        return fail(std::string("网页无权访问媒体预览"));
    std::lock_guard guard(state.lock);
    auto found = state.sessions.find(token);
    if (found == state.sessions.end() || found->second->owner_label != label)
        return fail(std::string(CLOSED));
    return found->second;
}

// A hit moves the segment to the newest end and, while a run is on, counts as
// requested so the run keeps its window.
SegmentBytes cached_segment(MediaSession& session, uint64_t number)
{
    auto found = session.segments.find(number);
    if (found == session.segments.end())
        return nullptr;
    // segment_order runs from oldest to newest, so this erase-and-append keeps a recently used
    // segment last. The erase walks the whole order.
    std::erase(session.segment_order, number);
    session.segment_order.push_back(number);
    if (session.job)
        session.requested_max = std::max(session.requested_max, number);
    return found->second;
}

uint64_t distance(uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

// A request is abandoned only when a later request exists and the newest requested number lies
// more than prefetchSegments away. With prefetch 3 and last_requested 10, number 5 (distance 5) is
// superseded, but number 8 (distance 2) keeps waiting.
bool superseded(MediaSession const& session, uint64_t sequence, uint64_t number, MediaPolicy const& policy)
{
    return sequence < session.request_seq && distance(session.last_requested, number) > policy.prefetchSegments;
}

// Waits for a segment with the session's lock held in `guard`.
Result<SegmentBytes, std::string> await_segment(std::shared_ptr<MediaState> const& state, std::shared_ptr<MediaSession> const& session,
    std::unique_lock<std::mutex>& guard, uint64_t sequence, uint64_t number, Clock::time_point deadline)
{
    auto const& policy = *state->policy;
    // This is the generation of the run this request ends up waiting on. The second loop compares
    // it to tell its own run from a replacement.
    uint64_t generation = 0;
    for (;;) {
        if (session->stopped)
            return fail(std::string(CLOSED));
        if (superseded(*session, sequence, number, policy))
            return fail(std::string(REPOSITIONED));
        if (auto hit = cached_segment(*session, number)) {
            session->changed.notify_all();
            return hit;
        }
        // With no run at all, a run starts at the requested number while the lock is still held,
        // so no other request can start a second one.
        if (!session->job) {
            generation = start_segment_producer(state, session, number);
            break;
        }
        auto& job = *session->job;
        // The current run cannot serve this number when it is cancelled, or the number lies before
        // where it started. Nor can it when the run has already passed the number (which must then
        // have been evicted, since the cache missed), or the number lies beyond its window. With
        // job_next 20 and prefetch 3, numbers 20 to 23 join the run and 24 restarts it.
        bool restart = job.cancelled.load() || number < session->job_start || number < session->job_next
            || number > session->job_next + policy.prefetchSegments;
        if (!restart) {
            generation = session->job_generation;
            // Raising requested_max lets the run produce up to this number.
            session->requested_max = std::max(session->requested_max, number);
            break;
        }
        auto old_job = session->job;
        auto old_generation = session->job_generation;
        // The lock is dropped while the old run is stopped, because stopping a process tree can
        // block and the producer needs the lock to finish. The wait then holds until that run has
        // cleared or been replaced. The loop rechecks everything, because another request may have
        // acted meanwhile.
        guard.unlock();
        stop_owned_process(*old_job);
        session->changed.notify_all();
        guard.lock();
        bool ended = session->changed.wait_until(guard, deadline, [&] { return !(session->job && session->job_generation == old_generation); });
        if (!ended)
            return fail(std::string("媒体位置切换超时"));
    }
    // A run held back by its window may go on.
    session->changed.notify_all();

    // A run is now chosen; the loop waits for the segment, a newer request, a closed session, a
    // replaced run, an error or the deadline.
    for (;;) {
        if (superseded(*session, sequence, number, policy)) {
            // The run is stopped only if it is still the one this request joined; a run started
            // since belongs to another request.
            auto to_stop = session->job && session->job_generation == generation ? session->job : nullptr;
            guard.unlock();
            if (to_stop)
                stop_owned_process(*to_stop);
            session->changed.notify_all();
            return fail(std::string(REPOSITIONED));
        }
        if (auto hit = cached_segment(*session, number)) {
            session->changed.notify_all();
            return hit;
        }
        if (session->stopped)
            return fail(std::string(CLOSED));
        // A different generation means the run this request waited on was replaced, so its segment
        // will not come from here.
        if (session->generation != generation)
            return fail(std::string(REPOSITIONED));
        if (session->last_error)
            return fail(*session->last_error);
        // The run ended with no error and without caching this segment.
        if (!session->job)
            return fail(std::string("媒体文件没有所需的片段"));
        if (session->job->cancelled.load())
            return fail(std::string("媒体预览已取消"));
        // The clock check guards against a timeout status that arrives before the deadline. At the
        // deadline the current run is stopped, so a stuck tool does not hold the session.
        if (session->changed.wait_until(guard, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            auto to_stop = session->job;
            guard.unlock();
            if (to_stop)
                stop_owned_process(*to_stop);
            session->changed.notify_all();
            return fail(std::string("媒体片段准备超时，请重试"));
        }
    }
}

}

// The last segment takes whatever remains of the duration. For example, with duration 25,
// segmentSeconds 6 and a count of 5, last is 25 - 24 = 1 and the target is ceil(6) = 6. Segments 0
// to 3 get 6.000000 and segment 4 gets 1.000000.
Result<std::string, std::string> media_playlist(double duration, MediaPolicy const& policy)
{
    auto count = TRY(media_segment_count(duration, policy));
    double last = duration - policy.segmentSeconds * static_cast<double>(count - 1);
    double longest = std::max(policy.segmentSeconds, last);
    // HLS requires an integer target duration no smaller than any segment, so the longest length
    // is rounded up.
    double target = std::isnan(longest) ? policy.segmentSeconds : std::ceil(longest);
    std::string text = fmt::format("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n",
        shortest_decimal(target));
    for (uint64_t i = 0; i < count; ++i) {
        double length = i + 1 < count ? policy.segmentSeconds : last;
        // The URIs are relative to the playlist, so they resolve to <token>/segments/<i>.ts, which
        // is the route serve_media_request hands to fetch_media_segment.
        text += fmt::format("#EXTINF:{:.6f},\nsegments/{}.ts\n", length, i);
    }
    text += "#EXT-X-ENDLIST\n";
    return text;
}

std::optional<uint64_t> parse_segment_number(std::string_view name)
{
    if (!name.ends_with(".ts"))
        return std::nullopt;
    return parse_decimal(name.substr(0, name.size() - 3));
}

// The steps run in this order: find the session, require a probed source, check the number against
// the segment count, take a slot from the shared pending-request counter, record the request,
// recheck the source file, then wait. A number at or past the count fails before any slot is
// taken.
Result<SegmentBytes, std::string> fetch_media_segment(std::shared_ptr<MediaState> const& state, std::string const& label,
    std::string const& token, uint64_t number)
{
    auto const& policy = *state->policy;
    auto session = TRY(media_session_for_request(*state, label, token));
    if (!session->has_source())
        return fail(std::string(NOT_READY));
    auto count = TRY(media_segment_count(session->source().probe.duration, policy));
    if (number >= count)
        return fail(std::string(NO_SEGMENT));
    // The pending counter is shared by every session, so at most maxQueuedJobs segment requests
    // wait at once. Once taken, the slot is handed to pending.
    if (!take_counted_slot(state->pending_requests, policy.maxQueuedJobs))
        return fail(std::string("待加载的媒体片段过多"));
    CountedSlot pending(state->pending_requests);
    uint64_t sequence = 0;
    {
        std::lock_guard guard(session->lock);
        // The sequence is bumped and last_requested set before waiting. This is what lets earlier
        // waiters for distant numbers find themselves superseded.
        sequence = ++session->request_seq;
        session->last_requested = number;
    }
    // The source check runs without the session lock held, so other requests are not blocked
    // meanwhile.
    TRY_VOID(check_media_source(session->source()));
    auto deadline = Clock::now() + std::chrono::milliseconds(policy.segmentTimeoutMs);
    // await_segment gets the guard itself because it unlocks and relocks it around process stops
    // and waits.
    std::unique_lock guard(session->lock);
    return await_segment(state, session, guard, sequence, number, deadline);
}

// The label is checked first (403), then the method (405). A path that is malformed, or has no
// registered session, gets 404. A playlist or segment that cannot be produced gets 422.
MediaResponse serve_media_request(std::shared_ptr<MediaState> const& state, std::string const& label, MediaRequest const& request)
{
    auto response = [&]() -> MediaResponse {
        if (label != "main")
            return text_response(403, "网页无权访问媒体预览");
        if (request.method != "GET" && request.method != "HEAD")
            return text_response(405, "请求方式无效");
        auto pieces = split_path(request.path);
        if (pieces.size() < 2 || !is_media_token(pieces[0]))
            return text_response(404, "媒体预览不存在");
        std::string token(pieces[0]);
        auto session = media_session_for_request(*state, label, token);
        if (!session)
            return text_response(404, session.error());
        if (pieces.size() == 2 && pieces[1] == "index.m3u8") {
            if (!(*session)->has_source())
                return text_response(422, NOT_READY);
            auto playlist = media_playlist((*session)->source().probe.duration, *state->policy);
            if (!playlist)
                return text_response(422, playlist.error());
            return respond(200, "application/vnd.apple.mpegurl", std::move(*playlist));
        }
        if (pieces.size() == 3 && pieces[1] == "segments") {
            auto number = parse_segment_number(pieces[2]);
            if (!number)
                return text_response(404, NO_SEGMENT);
            auto segment = fetch_media_segment(state, label, token, *number);
            if (!segment)
                return text_response(422, segment.error());
            return respond(200, "video/mp2t", std::string(**segment));
        }
        return text_response(404, "媒体资源不存在");
    }();
    // A HEAD request runs the full route, including fetching the segment, and keeps the status and
    // headers but sends no body.
    if (request.method == "HEAD")
        response.body.clear();
    return response;
}

}
