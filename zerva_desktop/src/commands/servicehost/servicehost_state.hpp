#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <zerva/os/interruptible_writer.hpp>

#include "commands/servicehost/diagnostics_ring.hpp"
#include "commands/servicehost/host_terminator.hpp"
#include "commands/servicehost/spawn_lock.hpp"

namespace zerva::desktop {

// Milliseconds on the monotonic clock. Silence is measured on it so a step of
// the wall clock never kills a healthy host.
[[nodiscard]] uint64_t monotonic_now_ms();

// What the start, the stdout monitor and the watchdog of one host share
// without a lock.
struct HostLiveness {
    // Time of the last pong (monotonic ms); the spawn time until one comes.
    std::atomic<uint64_t> last_pong_ms { monotonic_now_ms() };
    std::atomic<bool> stop_requested { false };
    // Set only by the watchdog, once, when it kills the host.
    std::atomic<bool> terminating { false };
    // Set by the stdout monitor once the host process has ended.
    std::atomic<bool> exited { false };
};

[[nodiscard]] std::shared_ptr<HostLiveness> new_heartbeat_clock();

// The host that answered ready and has not been stopped. Dropping it releases
// references only; it never ends the process.
struct RunningHost {
    std::shared_ptr<os::InterruptibleWriter> input;
    HostStopGuard stop_guard;
    std::shared_ptr<HostLiveness> liveness;
    uint64_t generation { 0 };
    uint32_t pid { 0 };
};

// Time limits of the service host. The defaults are the product's; tests
// shorten them instead of sleeping through them.
struct ServiceHostTimings {
    std::chrono::milliseconds watchdog_tick { 1000 };
    std::chrono::milliseconds ready_poll { 50 };
    std::chrono::milliseconds shutdown_pause { 150 };
    // Longest wait for the host's input pipe to take more bytes (frames, pings).
    std::chrono::milliseconds input_stall_limit { 1000 };
    // The shutdown line runs on the event-loop thread at window close: it
    // gives up sooner, and the tree is killed regardless.
    std::chrono::milliseconds shutdown_write_limit { 250 };
};

// Counts the running threads of all hosts so an orderly exit (and a test) can
// wait until none touches the application any more.
class HostThreadTracker {
public:
    class Ticket {
    public:
        explicit Ticket(std::shared_ptr<HostThreadTracker> tracker);
        Ticket(Ticket&&) noexcept = default;
        Ticket& operator=(Ticket&&) noexcept = default;
        ~Ticket();

    private:
        std::shared_ptr<HostThreadTracker> m_tracker;
    };

    // False when threads still run after `timeout`.
    [[nodiscard]] bool wait_idle(std::chrono::milliseconds timeout);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_running { 0 };
};

// The service host: at most one running host, its spawn lock, generation.
struct ServiceHostState {
    // Guards `record`. Order where locks nest: record, input, terminator.
    std::mutex record_lock;
    std::optional<RunningHost> record;
    SpawnLock spawn_lock;
    std::atomic<uint64_t> generation_counter { 0 };
    std::shared_ptr<DiagnosticsRing> diagnostics { std::make_shared<DiagnosticsRing>() };
    std::shared_ptr<HostThreadTracker> threads { std::make_shared<HostThreadTracker>() };
    ServiceHostTimings timings;
};

// Drops the record when it still holds `generation` (setting its
// stop_requested). True when this call removed it; each host is removed once.
bool clear_host_if_generation(ServiceHostState& state, uint64_t generation);

// Shutdown request line, a short pause, then the host's tree is ended.
// Never fails; does nothing when no host runs.
void shutdown_service_host(ServiceHostState& state);

}
