#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include "commands/previews/media/media_policy.hpp"
#include "commands/workspace_files/path_policy.hpp"

namespace zerva::desktop {

// What the probe found: the duration and the streams to play (at least one).
struct ProbeInfo {
    double duration { 0 };
    std::optional<uint32_t> videoIndex;
    std::optional<uint32_t> audioIndex;
};

// A file's last-write time as the file system keeps it (st_mtim).
struct MediaFileTime {
    int64_t seconds { 0 };
    int64_t nanoseconds { 0 };
    friend bool operator==(MediaFileTime const&, MediaFileTime const&) = default;
};

// The probed file: its canonical path, size and last-write time when it was
// opened, and what the probe found.
struct MediaSource {
    std::string path;
    uint64_t size { 0 };
    std::optional<MediaFileTime> modified;
    ProbeInfo probe;
    // How the path was allowed: the tools get the file through its pinned
    // root, never again by name.
    AllowedPath allowed;
};

// One tool run's shared record: the registered process (the slot another
// thread kills through) and the cancel flag, which once set stays set.
struct MediaProducerJob {
    std::mutex slot_lock;
    std::optional<os::SharedProcessHandle> process;
    std::atomic<bool> cancelled { false };
};

// Immutable, shared bytes of one cached segment.
using SegmentBytes = std::shared_ptr<std::string const>;

// One open media preview. The fields after `lock` are guarded by it; every
// change of them is followed by a notify_all on `changed`.
struct MediaSession {
    explicit MediaSession(std::string owner)
        : owner_label(std::move(owner))
        , probe_job(std::make_shared<MediaProducerJob>())
    {
    }

    std::string const owner_label;
    std::shared_ptr<MediaProducerJob> const probe_job;

    // Set once under `lock`; once `has_source()` is true it never changes and
    // may be read without the lock.
    [[nodiscard]] bool has_source() const { return m_source_set.load(std::memory_order_acquire); }
    [[nodiscard]] MediaSource const& source() const { return *m_source; }
    // False when already set. Call with `lock` held.
    bool set_source(MediaSource source);

    std::mutex lock;
    std::condition_variable changed;
    std::map<uint64_t, SegmentBytes> segments;
    std::deque<uint64_t> segment_order;
    uint64_t cached_bytes { 0 };
    std::optional<std::string> last_error;
    uint64_t generation { 0 };
    std::shared_ptr<MediaProducerJob> job;
    uint64_t job_generation { 0 };
    uint64_t job_start { 0 };
    uint64_t job_next { 0 };
    uint64_t requested_max { 0 };
    uint64_t request_seq { 0 };
    uint64_t last_requested { 0 };
    bool stopped { false };

private:
    std::optional<MediaSource> m_source;
    std::atomic<bool> m_source_set { false };
};

// The two programs of a verified media engine.
struct MediaEngine {
    std::string encoder;
    std::string probe;
};

// The media previews of the program: roots, the engine outcome (computed on
// first use, kept until the state goes), the tool-run and request counters,
// and under `lock` the sessions, the tokens closed before their open and the
// shutting-down flag (once set, never cleared).
struct MediaState {
    MediaState(std::string engine_root, std::string cache_root);

    std::string const engine_root;
    std::string const cache_root;
    // The limits every step reads; the compiled policy unless a test sets
    // other values before first use.
    MediaPolicy const* policy;
    // The manifest the engine is checked against; the compiled one unless a
    // test sets another before first use.
    std::string engine_manifest;

    std::once_flag engine_once;
    std::optional<Result<MediaEngine, std::string>> engine;
    std::once_flag sweep_once;

    std::atomic<uint64_t> active_jobs { 0 };
    // Numbers the producer runs' folders.
    std::atomic<uint64_t> run_counter { 0 };
    std::atomic<uint64_t> pending_requests { 0 };

    std::mutex lock;
    std::deque<std::string> closed_tokens;
    std::map<std::string, std::shared_ptr<MediaSession>> sessions;
    bool shutting_down { false };
};

inline constexpr size_t CLOSED_TOKENS_MAX = 128;

// 32 to 64 bytes of A-Z, a-z, 0-9 and "-".
[[nodiscard]] bool is_media_token(std::string_view token);

// A new session owned by `owner_label`: fresh probe job, nothing set.
[[nodiscard]] std::shared_ptr<MediaSession> new_media_session(std::string owner_label);

// max(1, ceil((duration - mergeTail) / segmentSeconds)), or
// "媒体时长无法用于兼容播放" for a duration that is not finite, not above 0 or
// above the longest playable one.
[[nodiscard]] Result<uint64_t, std::string> media_segment_count(double duration, MediaPolicy const& policy);

// The allowed file as it is now, looked at through its root: its size and
// last-write time. Anything but a regular file is "媒体路径不是文件"; a
// failure to read its metadata is the system's error text, a link on the
// way the policy's refusal.
[[nodiscard]] Result<MediaSource, std::string> read_media_source(AllowedPath const& allowed);

// Whether the source file is still the one that was probed: same canonical
// path, a regular file, same size and last-write time.
[[nodiscard]] Result<void, std::string> check_media_source(MediaSource const& source);

// Takes one of `limit` slots of `counter` by compare-and-swap; false when
// all are taken. Never waits.
[[nodiscard]] bool take_counted_slot(std::atomic<uint64_t>& counter, uint64_t limit);

// A taken slot, released once on destruction.
class CountedSlot {
public:
    CountedSlot() = default;
    explicit CountedSlot(std::atomic<uint64_t>& counter)
        : m_counter(&counter)
    {
    }
    CountedSlot(CountedSlot&& other) noexcept
        : m_counter(std::exchange(other.m_counter, nullptr))
    {
    }
    CountedSlot& operator=(CountedSlot&&) = delete;
    ~CountedSlot()
    {
        if (m_counter)
            m_counter->fetch_sub(1);
    }

private:
    std::atomic<uint64_t>* m_counter { nullptr };
};

}
