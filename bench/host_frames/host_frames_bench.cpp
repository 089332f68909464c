// The service host's line path under load: the fake host writes N lines on
// stdout and N on stderr, once with the shell reading them (frames and
// diagnostics events through the headless backend) and once writing to
// /dev/null. Prints both run times and their ratio.
//
//   bench_host_frames [lines]   (default 1000000)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <zerva/os/child_process.hpp>
#include <zerva/os/signals.hpp>

#include "commands/servicehost/servicehost_spawn.hpp"
#include "commands/servicehost/servicehost_state.hpp"
#include "app/app_identity.hpp"
#include "app/setup_app.hpp"
#include <zerva/window/app.hpp>
#include <zerva/window/headless/headless_backend.hpp>

using namespace zerva;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times the fake host run directly under node, from spawn to exit; the whole process exits when
// node cannot start or wait reports failure.
double run_baseline()
{
    auto start = Clock::now();
    auto child = os::spawn({ .program = "node", .args = { ZERVA_FAKE_HOST } });
    if (!child || !child->wait()) {
        std::fprintf(stderr, "baseline: node did not run\n");
        std::exit(1);
    }
    return seconds_since(start);
}

// Shared between the backend's event observer and the thread waiting in run_under_shell. The mutex
// guards all three fields, and changed is signalled once exited is set.
struct Counts {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t frames { 0 };
    uint64_t diagnostics { 0 };
    bool exited { false };
};

double run_under_shell(std::string const& resources, Counts& counts)
{
    window::HeadlessBackend backend;
    backend.set_observers({
        .on_channel = {},
        .on_event = [&](std::string const&, std::string const& name, OrderedJson const&) {
            std::lock_guard guard(counts.lock);
            if (name == "servicehost://frame")
                ++counts.frames;
            else if (name == "servicehost://diagnostics")
                ++counts.diagnostics;
            else if (name == "servicehost://exit") {
                counts.exited = true;
                counts.changed.notify_all();
            }
        },
    });
    // Started before the app is built and the host spawned, so events are delivered while this
    // thread blocks on the condition variable.
    backend.start_loop_thread();
    auto paths = os::PathServices::system();
    // Points resource lookups at the folder main prepared, where
    // desktop-services/dist/host.bundle.mjs links to the fake host.
    paths.resource_dir = [resources] { return os::IoResult<std::string>(resources); };
    window::App app(desktop::app_identity(), paths, backend);
    if (!desktop::setup_app(app)) {
        std::fprintf(stderr, "setup failed\n");
        std::exit(1);
    }
    auto state = app.states().try_get<desktop::ServiceHostState>();
    auto start = Clock::now();
    auto reply = desktop::start_service_host(app, state, {});
    if (!reply) {
        std::fprintf(stderr, "spawn failed: %s\n", reply.error().display().c_str());
        std::exit(1);
    }
    {
        std::unique_lock guard(counts.lock);
        // The predicate covers both a spurious wake-up and an exit event that arrives before this
        // wait begins.
        counts.changed.wait(guard, [&] { return counts.exited; });
    }
    // Measured at the exit event, before the waits below, so draining is not timed.
    double elapsed = seconds_since(start);
    (void)state->threads->wait_idle(std::chrono::seconds(30));
    backend.drain();
    return elapsed;
}

}

int main(int argc, char** argv)
{
    // A write to a closed pipe then fails with an error instead of ending the process.
    os::ignore_sigpipe();
    // The count is passed to the fake host as text, unchecked.
    std::string lines = argc > 1 ? argv[1] : "1000000";
    ::setenv("ZERVA_FAKE_HOST_MODE", "flood", 1);
    ::setenv("ZERVA_FAKE_HOST_LINES", lines.c_str(), 1);
    // The run is longer than the default pong time-out of a silent host.
    ::setenv("ZERVA_SERVICEHOST_PONG_TIMEOUT_MS", "600000", 1);

    // The pid in the name keeps concurrent runs from sharing one folder.
    auto resources = std::filesystem::temp_directory_path() / ("zerva-host-frames-" + std::to_string(::getpid()));
    std::filesystem::create_directories(resources / "desktop-services/dist");
    // create_symlink throws if the link already exists.
    std::filesystem::create_symlink(ZERVA_FAKE_HOST, resources / "desktop-services/dist/host.bundle.mjs");

    // The baseline runs first, so both runs use the environment set above.
    double baseline = run_baseline();
    Counts counts;
    double shell = run_under_shell(resources.string(), counts);
    std::filesystem::remove_all(resources);

    std::printf("lines per stream: %s\n", lines.c_str());
    std::printf("host writing to /dev/null: %.3f s\n", baseline);
    std::printf("host under the shell:      %.3f s (frames %llu, diagnostics events %llu)\n", shell,
        static_cast<unsigned long long>(counts.frames), static_cast<unsigned long long>(counts.diagnostics));
    std::printf("ratio: %.2f\n", shell / baseline);
    return 0;
}
