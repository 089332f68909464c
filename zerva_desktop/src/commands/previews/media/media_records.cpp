/*
 * Implements the record helpers for media previews: setting a session's source once, the token
 * format check, the segment-count arithmetic, reading and rechecking the source file, and the
 * lock-free slot counter that CountedSlot releases.
 */
#include "commands/previews/media/media_records.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <zerva/os/files.hpp>
#include <zerva/os/io_error.hpp>

#include "commands/previews/media/media_engine.hpp"
#include "commands/previews/reads/preview_target.hpp"

namespace zerva::desktop {

namespace {

constexpr std::string_view UNPLAYABLE_DURATION = "媒体时长无法用于兼容播放";
constexpr std::string_view SOURCE_UNAVAILABLE = "媒体文件不可用";
constexpr std::string_view SOURCE_CHANGED = "文件已更新，请重新加载预览";

}

bool MediaSession::set_source(MediaSource source)
{
    // This quick check may be relaxed because the caller holds the session lock; the release store
    // below pairs with the acquire load in has_source, so a reader that sees true also sees
    // m_source.
    if (m_source_set.load(std::memory_order_relaxed))
        return false;
    m_source = std::move(source);
    m_source_set.store(true, std::memory_order_release);
    return true;
}

// Takes the compiled policy and manifest at construction; the header leaves tests to replace them
// before first use.
MediaState::MediaState(std::string engine_root_, std::string cache_root_)
    : engine_root(std::move(engine_root_))
    , cache_root(std::move(cache_root_))
    , policy(&media_policy())
    , engine_manifest(media_engine_manifest())
{
}

bool is_media_token(std::string_view token)
{
    if (token.size() < 32 || token.size() > 64)
        return false;
    for (char c : token) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::shared_ptr<MediaSession> new_media_session(std::string owner_label)
{
    return std::make_shared<MediaSession>(std::move(owner_label));
}

Result<uint64_t, std::string> media_segment_count(double duration, MediaPolicy const& policy)
{
    if (!std::isfinite(duration) || duration <= 0 || duration > policy.maxDurationSeconds)
        return fail(std::string(UNPLAYABLE_DURATION));
    // Example: duration 61, mergeTailSeconds 1 and segmentSeconds 6 give ceil(60/6) = 10, while
    // 61.5 gives ceil(60.5/6) = 11.
    double count = std::ceil((duration - policy.mergeTailSeconds) / policy.segmentSeconds);
    // A duration at or below mergeTailSeconds gives a count of 0 or less, and a NaN fails the
    // comparison; both yield one segment.
    if (!(count >= 1))
        return uint64_t { 1 };
    // 2^64 and above cannot be converted to uint64_t, so the count is clamped.
    if (count >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(count);
}

Result<MediaSource, std::string> read_media_source(AllowedPath const& allowed)
{
    auto metadata = allowed_target_metadata(allowed);
    if (!metadata)
        return fail(metadata.error().display());
    auto const& info = *metadata;
    // Only a regular file: a FIFO or a device would block or never end.
    if (!S_ISREG(info.st_mode))
        return fail(std::string("媒体路径不是文件"));
    MediaSource source;
    source.path = allowed.target;
    source.size = static_cast<uint64_t>(info.st_size);
    // Nanoseconds are kept, so a rewrite within the same second still shows as a change.
    source.modified = MediaFileTime { info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
    source.allowed = allowed;
    return source;
}

Result<void, std::string> check_media_source(MediaSource const& source)
{
    auto fresh = os::canonical_path(source.path);
    if (!fresh)
        return fail(std::string(SOURCE_UNAVAILABLE));
    auto info = os::stat_path(*fresh);
    if (!info)
        return fail(std::string(SOURCE_UNAVAILABLE));
    // A source without a recorded mtime never matches, so it is always reported as changed.
    bool same = *fresh == source.path && S_ISREG(info->st_mode) && static_cast<uint64_t>(info->st_size) == source.size
        && source.modified && *source.modified == MediaFileTime { info->st_mtim.tv_sec, info->st_mtim.tv_nsec };
    if (!same)
        return fail(std::string(SOURCE_CHANGED));
    return {};
}

bool take_counted_slot(std::atomic<uint64_t>& counter, uint64_t limit)
{
    uint64_t current = counter.load();
    while (current < limit) {
        // On failure, compare_exchange_weak reloads current, and the loop stops once another
        // thread has raised it to the limit.
        if (counter.compare_exchange_weak(current, current + 1))
            return true;
    }
    return false;
}

}
