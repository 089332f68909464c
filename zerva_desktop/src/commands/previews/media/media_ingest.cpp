/*
 * Turns an encoder's growing single-file output into numbered cached segments. Each call reads the
 * playlist the encoder writes, parses its byte ranges, and cuts every complete range off the front
 * of PendingOutput into the session cache through store_cached_segment, under the session lock.
 * PendingOutput keeps the ranges and bytes already consumed, so every call resumes where the
 * previous one stopped. Threads waiting on the session's changed condition are notified after each
 * stored segment.
 */
#include "commands/previews/media/media_ingest.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/base/decimal.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/unique_fd.hpp>
#include <zerva/os/files.hpp>

namespace zerva::desktop {

namespace {

constexpr std::string_view BYTERANGE_TAG = "#EXT-X-BYTERANGE:";
constexpr std::string_view PLAYLIST_TOO_LARGE = "媒体分段清单过大";
constexpr std::string_view PLAYLIST_INVALID = "媒体分段清单无效";

// Missing means "not written yet": nothing to do.
Result<std::optional<std::string>, std::string> read_playlist(std::string const& path, MediaPolicy const& policy)
{
    // Any stat failure reads as no playlist yet, so the run simply tries again on a later call.
    auto info = os::stat_path(path);
    if (!info)
        return std::optional<std::string>();
    // The size is checked here, to refuse before reading, and again after the read, since the
    // encoder may have grown the file in between.
    if (static_cast<uint64_t>(info->st_size) > policy.maxPlaylistBytes)
        return fail(std::string(PLAYLIST_TOO_LARGE));
    // O_NONBLOCK keeps the open from waiting when a FIFO stands at the path.
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return fail(os::IoError::last().display());
    auto text = os::read_to_end(fd.get());
    if (!text)
        return fail(text.error().without_call().display());
    if (!is_valid_utf8(*text))
        return fail(std::string("stream did not contain valid UTF-8"));
    if (text->size() > policy.maxPlaylistBytes)
        return fail(std::string(PLAYLIST_TOO_LARGE));
    return std::optional<std::string>(std::move(*text));
}

}

// Ranges must start at 0 and follow each other without gaps, because expected_offset is the sum of
// the lengths so far. So ':100@0' then ':50@100' pass (0, 100, 150), while ':50@120' fails. Zero
// lengths and lengths above maxSegmentBytes fail too; text without tag lines gives an empty list.
Result<std::vector<ByteRange>, std::string> parse_playlist_ranges(std::string_view text, MediaPolicy const& policy)
{
    std::vector<ByteRange> ranges;
    uint64_t expected_offset = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        // When the last line has no newline, start becomes size + 1 and the loop ends.
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with(BYTERANGE_TAG))
            continue;
        auto rest = line.substr(BYTERANGE_TAG.size());
        auto at = rest.find('@');
        if (at == std::string_view::npos)
            return fail(std::string(PLAYLIST_INVALID));
        auto length = parse_decimal(rest.substr(0, at), LeadingPlus::Allowed);
        if (!length)
            return fail(std::string("媒体分段大小无效"));
        auto offset = parse_decimal(rest.substr(at + 1), LeadingPlus::Allowed);
        if (!offset)
            return fail(std::string("媒体分段偏移无效"));
        if (*length == 0 || *offset != expected_offset || *length > policy.maxSegmentBytes)
            return fail(std::string(PLAYLIST_INVALID));
        if (expected_offset > UINT64_MAX - *length)
            return fail(std::string("媒体分段偏移溢出"));
        expected_offset += *length;
        ranges.push_back(ByteRange { *offset, *length });
    }
    return ranges;
}

// Evicts in insertion order: segment_order lists numbers oldest first, and a number stored again
// moves to the back. Example: budget 100, order [3, 4] holding 50 and 30 bytes; storing 40 evicts
// 3 (80 + 40 > 100), leaving 30 + 40 = 70.
std::optional<std::string> store_cached_segment(MediaSession& session, uint64_t number, SegmentBytes bytes, uint64_t budget)
{
    uint64_t size = bytes->size();
    // A segment above the whole budget is refused before anything is evicted.
    if (size > budget)
        return std::string("媒体片段超过缓存限制");
    if (auto old = session.segments.find(number); old != session.segments.end()) {
        session.cached_bytes -= old->second->size();
        session.segments.erase(old);
        std::erase(session.segment_order, number);
    }
    while (session.cached_bytes + size > budget) {
        // Stops instead of looping when bytes remain counted but no number is left to evict.
        if (session.segment_order.empty())
            return std::string("媒体缓存索引无效");
        auto oldest = session.segment_order.front();
        session.segment_order.pop_front();
        if (auto evicted = session.segments.find(oldest); evicted != session.segments.end()) {
            session.cached_bytes -= evicted->second->size();
            session.segments.erase(evicted);
        }
    }
    session.cached_bytes += size;
    session.segment_order.push_back(number);
    session.segments.emplace(number, std::move(bytes));
    return std::nullopt;
}

// Returning nullopt without storing means there are not enough bytes yet, and the next call
// resumes at the same range. Example: start 10, count 13, ranges 100, 100, 80 and 280 pending
// bytes. Segments 10 and 11 take 100 each, and 12, the last, waits for the final call and then
// takes the 80 left.
std::optional<std::string> ingest_producer_playlist(PendingOutput& output, MediaSession& session, uint64_t generation,
    uint64_t start_segment, std::string const& playlist_path, bool final, MediaPolicy const& policy)
{
    auto text = read_playlist(playlist_path, policy);
    if (!text)
        return text.error();
    if (!*text)
        return std::nullopt;
    auto ranges = parse_playlist_ranges(**text, policy);
    if (!ranges)
        return ranges.error();
    if (!session.has_source())
        return std::string("媒体预览尚未准备");
    auto count = media_segment_count(session.source().probe.duration, policy);
    if (!count)
        return count.error();

    for (uint64_t index = output.consumed_ranges; index < ranges->size(); ++index) {
        auto const& range = (*ranges)[index];
        if (range.offset != output.consumed_offset)
            return std::string("媒体片段偏移无效");
        uint64_t number = start_segment + index;
        // The last segment takes every remaining byte, whatever ranges still follow, and the
        // pending size must equal their summed lengths.
        bool last = number == *count - 1;
        std::string segment;
        if (last) {
            if (!final)
                return std::nullopt;
            uint64_t rest = 0;
            for (uint64_t later = index; later < ranges->size(); ++later)
                rest += (*ranges)[later].length;
            if (rest != output.pending.size())
                return std::string("媒体尾段不完整");
            segment = std::move(output.pending);
            output.pending.clear();
        } else if (number >= *count) {
            return std::string("媒体实际时长与轨道信息不一致");
        } else {
            if (output.pending.size() < range.length)
                return std::nullopt;
            // The segment keeps the buffer; only the remainder is copied.
            std::string remainder = output.pending.substr(range.length);
            segment = std::move(output.pending);
            segment.resize(range.length);
            output.pending = std::move(remainder);
        }
        uint64_t size = segment.size();
        {
            std::lock_guard guard(session.lock);
            // Checked under the lock right before storing, so a stopped session, or one now owned
            // by another generation's run, never receives this run's bytes.
            if (session.stopped || !session.job || session.job_generation != generation)
                return std::string("媒体预览已取消");
            if (auto refused = store_cached_segment(session, number, std::make_shared<std::string const>(std::move(segment)), policy.session_cache_bytes()))
                return refused;
            session.job_next = number + 1;
            output.consumed_offset += size;
            output.consumed_ranges = last ? ranges->size() : index + 1;
        }
        session.changed.notify_all();
        if (last)
            break;
    }
    return std::nullopt;
}

}
