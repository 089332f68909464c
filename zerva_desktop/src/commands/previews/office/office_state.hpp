#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <zerva/os/shared_process_handle.hpp>

#include "commands/previews/office/conversion_slot.hpp"
#include "commands/previews/office/converter_sandbox.hpp"
#include "commands/previews/office/watch_value.hpp"

namespace zerva::desktop {

inline constexpr size_t OFFICE_MAX_JOBS = 8;
inline constexpr size_t OFFICE_PRECANCEL_LIMIT = 128;
inline constexpr std::chrono::milliseconds CONVERSION_TIMEOUT { 60000 };

// A job's cancel signal: starts false (or true for a pre-cancelled id) and
// only ever turns true.
using CancelSignal = WatchValue<bool>;

// The converter that runs now: a second share of its process, so the
// teardown can end it without the conversion's help.
struct RunningConversion {
    std::string job_id;
    os::SharedProcessHandle process;
};

// The job registry. Every field is under `lock`, which is held only for
// short sections and never while waiting on anything; a cancel signal's own
// lock is taken inside it, never the other way round.
struct OfficeJobs {
    std::mutex lock;
    // Ids cancelled while no job of theirs was registered; oldest first, no
    // id twice, at most OFFICE_PRECANCEL_LIMIT.
    std::deque<std::string> pre_cancelled;
    std::optional<RunningConversion> running;
    std::map<std::string, CancelSignal::Sender> jobs;
    bool shutting_down { false };
    // Conversions that own a run folder right now; the teardown waits a
    // little for them so their run folders (a copy of the user's document)
    // do not outlive the shell.
    size_t live_conversions { 0 };
    std::condition_variable conversions_changed;
};

struct OfficeEngineStatus {
    enum class Kind { Pending, Ready, Failed };
    Kind kind { Kind::Pending };
    // The converter path when ready, the message when failed.
    std::string text;
    // When ready: the release record the engine was proved against.
    std::string release_record;
};

// A proved engine: its converter, and the release record whose build
// identity the extension cache must carry.
struct OfficeEngine {
    std::string converter;
    std::string release_record;
};
using EngineSignal = WatchValue<OfficeEngineStatus>;

// One file of the converter's extension folder, below "user/extensions".
struct ExtensionCacheEntry {
    std::string relative_path;
    std::string bytes;
};
using ExtensionCache = std::vector<ExtensionCacheEntry>;

// Filled at most once; readers see no list or the whole list.
class ExtensionCacheSlot {
public:
    [[nodiscard]] std::shared_ptr<ExtensionCache const> get() const
    {
        std::lock_guard guard(m_lock);
        return m_cache;
    }
    // False (and the list dropped) when a list was stored before.
    bool set_once(ExtensionCache cache)
    {
        std::lock_guard guard(m_lock);
        if (m_cache)
            return false;
        m_cache = std::make_shared<ExtensionCache const>(std::move(cache));
        return true;
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<ExtensionCache const> m_cache;
};

// What the engine check compares the installed converter with.
struct OfficeEngineLayout {
    // The release record (JSON) built into the program, for an engine dpkg
    // does not record; empty in a build for a dpkg system.
    std::string release_record;
    // Manifest paths that must be listed and present, in order.
    std::vector<std::string> required;
    // The required files whose digests are compared (members of the
    // record's criticalFiles).
    std::vector<std::string> critical;
    // The converter, relative to the engine root.
    std::string entry;
};

struct OfficePreviewSettings {
    std::string cache_root;
    // The converter's installation; none: look for an installed one.
    std::optional<std::string> engine_root;
    // The generated manifest of that installation.
    std::string manifest_path;
    OfficeEngineLayout layout;
    // Where to look when no engine root is set, in order; a "*" in the last
    // path component matches as in a shell glob.
    std::vector<std::string> installed_candidates;
    std::chrono::milliseconds conversion_timeout { CONVERSION_TIMEOUT };
    // dpkg's database, where the installed engine's version and checksums
    // are read.
    std::string dpkg_folder { "/var/lib/dpkg" };
    ConverterSandboxSettings sandbox {};
};

// All the office previews share: folders, the engine check's result, the
// extension cache, the one conversion slot and the job registry.
struct OfficePreviewState {
    explicit OfficePreviewState(OfficePreviewSettings settings)
        : cache_root(std::move(settings.cache_root))
        , engine_root(std::move(settings.engine_root))
        , manifest_path(std::move(settings.manifest_path))
        , layout(std::move(settings.layout))
        , installed_candidates(std::move(settings.installed_candidates))
        , conversion_timeout(settings.conversion_timeout)
        , dpkg_folder(std::move(settings.dpkg_folder))
        , confinement(std::move(settings.sandbox))
    {
    }

    std::string const cache_root;
    std::optional<std::string> const engine_root;
    std::string const manifest_path;
    OfficeEngineLayout const layout;
    std::vector<std::string> const installed_candidates;
    std::chrono::milliseconds const conversion_timeout;
    std::string const dpkg_folder;
    ConverterConfinement confinement;

    std::once_flag engine_once;
    EngineSignal::Receiver engine_status;
    ExtensionCacheSlot extension_cache;
    ConversionSlot conversion_slot;
    std::shared_ptr<OfficeJobs> const jobs { std::make_shared<OfficeJobs>() };
    // Numbers the default job ids and the run folders alike, so neither
    // repeats within the process.
    std::atomic<uint64_t> counter { 0 };
    std::once_flag stale_sweep_once;

    [[nodiscard]] uint64_t next_number() { return counter.fetch_add(1); }
};

}
