// Gate + dispatch + resolve of a trivial synchronous command on the headless
// backend, and the allocation count of the name match.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>

#include "app/app_identity.hpp"
#include "app/command_families.hpp"
#include "app/setup_app.hpp"
#include <zerva/window/headless/headless_backend.hpp>
#include <zerva/window/invoke_router.hpp>

using namespace zerva;

// Counts every call to the global operator new below, process-wide; relaxed ordering is enough
// because only the running total is read, before and after a timed loop.
static std::atomic<uint64_t> g_allocations { 0 };

// Replaces the global operator new so each allocation bumps g_allocations; a zero-byte request
// becomes malloc(1) so a non-null pointer comes back, and a failed malloc throws std::bad_alloc.
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both deletes release with std::free to match the malloc above; the sized form ignores its size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Picks the command to time: "servicehost_paths" when the table has it, otherwise the first row
// whose runs is RunPlace::EventLoop, and null when neither exists.
desktop::CommandRow const* trivial_row()
{
    if (auto const* row = desktop::application_commands().find("servicehost_paths"))
        return row;
    for (auto const& row : desktop::application_commands().rows()) {
        if (row.runs == desktop::RunPlace::EventLoop)
            return &row;
    }
    return nullptr;
}

void BM_FindCommand(benchmark::State& state)
{
    auto rows = desktop::application_commands().rows();
    if (rows.empty()) {
        state.SkipWithError("no commands in the table");
        return;
    }
    (void)desktop::application_commands().find("warm-up");
    uint64_t before = g_allocations.load();
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps with modulo, so with 40 rows iteration 41 looks up the first row again;
        // each iteration also looks up the fixed name "read_File".
        auto const* row = desktop::application_commands().find(rows[i++ % rows.size()].name);
        benchmark::DoNotOptimize(row);
        benchmark::DoNotOptimize(desktop::application_commands().find("read_File"));
    }
    // Total allocations over all iterations, not per iteration: 0 means no lookup in the loop
    // allocated.
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}
BENCHMARK(BM_FindCommand);

void BM_GateDispatchResolve(benchmark::State& state)
{
    auto const* row = trivial_row();
    if (!row) {
        state.SkipWithError("no synchronous command in the table");
        return;
    }
    window::HeadlessBackend backend;
    window::App app(desktop::app_identity(), os::PathServices::system(), backend);
    (void)desktop::setup_app(app);
    auto sink = backend.channel_sink("main");
    uint64_t answered = 0;
    for (auto _ : state) {
        window::InvokeCall call;
        call.app = &app;
        call.label = "main";
        call.command = std::string(row->name);
        call.channels = sink;
        // The resolver only counts answers, so a call whose resolver never runs adds nothing to
        // the rate below.
        call.resolver = window::Resolver([&](window::InvokeAnswer) { ++answered; });
        window::route_invoke(std::move(call), [](window::InvokeCall& c) { return desktop::invoke_application(c); });
    }
    // kIsRate divides the answer count by the elapsed time, giving answers per second.
    state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(row->name));
}
BENCHMARK(BM_GateDispatchResolve);

}

BENCHMARK_MAIN();
