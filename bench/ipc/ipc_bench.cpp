// The page road against the floor of WebKitGTK.
//
//   bench_ipc              runs everything and prints the figures
//   bench_ipc --shell      (child) the real shell; prints "mark" when its page's
//                          first invoke was answered, then idles
//   bench_ipc --bare       (child) a bare WebKitGTK window on the same page;
//                          prints "mark" after its first answered fetch
//   bench_ipc --throughput (child) passes of sequential calls, in turns: the
//                          shell page invokes a trivial command, a bare view
//                          fetches from a scheme handler that answers at once,
//                          and the bare view fetches as the shell's page does
//                          (another origin, a JSON body, a key header)
//
// Start-up and memory: the shell and the bare view alternate STARTS times,
// each child in a fresh scratch home (profiles and caches, Mesa's shader
// cache among them, start cold on both sides); medians are printed. The
// call rate: PASSES passes of each side, alternating; medians and spreads.
//
// Run it under a display (xvfb-run -a bench_ipc).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "bare_view.hpp"
#include "app/config.hpp"
#include "app/command_families.hpp"
#include "app/main_window_events.hpp"
#include "app/setup_app.hpp"
#include <zerva/window/gtk/gtk_shell.hpp>
#include <zerva/window/invoke_key.hpp>

using namespace zerva;

namespace {

constexpr int CALLS = 2000;  // per pass
constexpr int PASSES = 5;    // per side
constexpr int STARTS = 5;    // per side

std::unique_ptr<window::GtkShell> make_shell(bool mark_first_command)
{
    auto context = desktop::build_host_context();
    window::ShellRegistrations registrations;
    registrations.invoke_key = *window::generate_invoke_key();
    registrations.plugins = { window::Plugin::Dialog, window::Plugin::Clipboard };
    registrations.setup = [](window::App& app) -> Result<void, std::string> {
        if (auto done = desktop::setup_app(app); !done)
            return fail(done.error().display());
        return {};
    };
    registrations.window_listeners = { desktop::on_main_window_event };
    registrations.invoke_handler = [mark_first_command, marked = false](window::InvokeCall& call) mutable {
        // The stand-in page calls its first shell command once its first
        // built-in invokes were answered.
        if (mark_first_command && !marked) {
            marked = true;
            std::printf("mark\n");
            std::fflush(stdout);
        }
        if (call.command == "bench_echo") {
            window::InvokeCall owned = std::move(call);
            owned.resolver.resolve(nullptr);
            return true;
        }
        return desktop::invoke_application(call);
    };
    return std::make_unique<window::GtkShell>(std::move(*context), std::move(registrations));
}

int run_shell_child()
{
    auto shell = make_shell(true);
    return shell->run([](window::App&, window::RunEvent) {});
}

int run_bare_child()
{
    auto* application = gtk_application_new("app.zerva.bench", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer) {
        zerva::bench::open_bare_view(app, "fetch('bare://localhost/echo', {method: 'POST', body: '{}'}).then(() => fetch('bare://localhost/mark', {method: 'POST'}));");
    }), nullptr);
    int code = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return code;
}

std::string const LOOP_SHELL = R"(
    await zerva.invoke('bench_echo');
    const start = performance.now();
    for (let i = 0; i < )" + std::to_string(CALLS) + R"(; ++i) await zerva.invoke('bench_echo');
    return performance.now() - start;)";
std::string const LOOP_BARE = R"(
    await fetch('bare://localhost/echo', {method: 'POST', body: '{}'});
    const start = performance.now();
    for (let i = 0; i < )" + std::to_string(CALLS) + R"(; ++i) { const r = await fetch('bare://localhost/echo', {method: 'POST', body: '{}'}); await r.json(); }
    return performance.now() - start;)";
// The request of the shell's shape, answered as plainly as the one above.
std::string const LOOP_BARE_SHAPED = R"(
    const call = () => fetch('bareipc://localhost/echo', {method: 'POST', body: JSON.stringify({}),
        headers: {'Content-Type': 'application/json', 'Bare-Key': 'k'}});
    await call();
    const start = performance.now();
    for (let i = 0; i < )" + std::to_string(CALLS) + R"(; ++i) { const r = await call(); if (!r.ok) throw r.status; await r.json(); }
    return performance.now() - start;)";

struct Spread {
    double median;
    double low;
    double high;
};

Spread spread_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values[values.size() / 2], values.front(), values.back() };
}

// One pass of a loop in a bare view; `done` gets calls per second, 0 when the
// pass failed.
void run_bare_pass(WebKitWebView* view, std::string const& loop, std::function<void(double)> done)
{
    webkit_web_view_call_async_javascript_function(view, loop.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(double)>> done(static_cast<std::function<void(double)>*>(data));
            auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            double rate = value ? CALLS / (jsc_value_to_double(value) / 1000.0) : 0;
            if (value)
                g_object_unref(value);
            (*done)(rate);
        },
        new std::function<void(double)>(std::move(done)));
}

int run_throughput_child()
{
    auto shell = make_shell(false);
    WebKitWebView* bare = nullptr;
    // The three sides: the shell's invoke, a bare same-origin fetch, and a
    // bare fetch of the shell's request shape.
    std::vector<double> rates[3];
    std::function<void()> next_pass;
    auto report = [&] {
        auto ours = spread_of(rates[0]);
        auto plain = spread_of(rates[1]);
        auto shaped = spread_of(rates[2]);
        std::printf("invoke through the shell:          median %.0f calls/s (%.0f to %.0f over %d passes of %d)\n", ours.median,
            ours.low, ours.high, PASSES, CALLS);
        std::printf("fetch to a bare scheme:            median %.0f calls/s (%.0f to %.0f)\n", plain.median, plain.low, plain.high);
        std::printf("the same, cross-origin, JSON, key: median %.0f calls/s (%.0f to %.0f)\n", shaped.median, shaped.low,
            shaped.high);
        std::printf("ratio shell/bare (medians): %.2f; shell/bare of the same request shape: %.2f\n", ours.median / plain.median,
            ours.median / shaped.median);
        shell->request_exit(0);
    };
    // The sides take turns, one pass each, so a slow spell of the machine
    // hits all alike.
    size_t turn = 0;
    next_pass = [&] {
        if (static_cast<int>(rates[2].size()) == PASSES)
            return report();
        size_t side = turn++ % 3;
        auto record = [&, side](double rate) {
            rates[side].push_back(rate);
            next_pass();
        };
        if (side == 0) {
            shell->call_in_page("main", LOOP_SHELL, [record](Result<std::string> ms) { record(ms ? CALLS / (std::stod(*ms) / 1000.0) : 0); });
            return;
        }
        run_bare_pass(bare, side == 1 ? LOOP_BARE : LOOP_BARE_SHAPED, record);
    };
    return shell->run([&](window::App&, window::RunEvent event) {
        if (event != window::RunEvent::Ready)
            return;
        bare = zerva::bench::open_bare_view(gtk_window_get_application(shell->window("main")), "");
        // Give both pages time to load; the passes run one at a time so the
        // sides never compete for the main loop.
        g_timeout_add(2000, +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        }, &next_pass);
    });
}

// Resident memory of a process and all its descendants (the web and network
// processes of WebKit), in KiB.
long tree_rss_kib(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    if (auto* dir = opendir("/proc")) {
        while (auto* entry = readdir(dir)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("PPid:", 0) == 0)
                    parent[pid] = std::atoi(line.c_str() + 5);
                else if (line.rfind("VmRSS:", 0) == 0)
                    rss[pid] = std::atol(line.c_str() + 6);
            }
        }
        closedir(dir);
    }
    long total = 0;
    for (auto const& [pid, kib] : rss) {
        for (pid_t p = pid; p > 1; p = parent.contains(p) ? parent[p] : 0) {
            if (p == root) {
                total += kib;
                break;
            }
        }
    }
    return total;
}

struct StartFigures {
    double first_answer_ms { -1 };
    long idle_rss_kib { 0 };
};

StartFigures measure_start(char const* self, char const* mode)
{
    // A fresh home: no profile, no cache, no shader cache from a run before.
    char home[] = "/tmp/zerva-bench-ipc-XXXXXX";
    if (!mkdtemp(home))
        return {};
    std::string root = home;
    auto started = std::chrono::steady_clock::now();
    auto child = os::spawn({ .program = self,
        .args = { mode },
        .env = { { "HOME", root }, { "XDG_DATA_HOME", root + "/data" }, { "XDG_CACHE_HOME", root + "/cache" },
            { "XDG_CONFIG_HOME", root + "/config" }, { "XDG_STATE_HOME", root + "/state" } },
        .stdout_mode = os::Stdio::Pipe });
    if (!child) {
        std::filesystem::remove_all(root);
        return {};
    }
    StartFigures figures;
    char buffer[64];
    std::string seen;
    while (seen.find("mark") == std::string::npos) {
        auto got = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, got);
    }
    if (seen.find("mark") != std::string::npos)
        figures.first_answer_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    figures.idle_rss_kib = tree_rss_kib(child->pid());
    (void)child->kill(SIGTERM);
    (void)child->wait_for(std::chrono::seconds(10));
    std::filesystem::remove_all(root);
    return figures;
}

}

int main(int argc, char** argv)
{
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--shell")
        return run_shell_child();
    if (mode == "--bare")
        return run_bare_child();
    if (mode == "--throughput")
        return run_throughput_child();

    std::vector<double> shell_ms, bare_ms, shell_kib, bare_kib;
    for (int i = 0; i < STARTS; ++i) {
        auto shell = measure_start(argv[0], "--shell");
        auto bare = measure_start(argv[0], "--bare");
        shell_ms.push_back(shell.first_answer_ms);
        bare_ms.push_back(bare.first_answer_ms);
        shell_kib.push_back(static_cast<double>(shell.idle_rss_kib));
        bare_kib.push_back(static_cast<double>(bare.idle_rss_kib));
    }
    auto start_shell = spread_of(shell_ms), start_bare = spread_of(bare_ms);
    auto rss_shell = spread_of(shell_kib), rss_bare = spread_of(bare_kib);
    std::printf("exec to first answered call, cold homes, median of %d alternating starts:\n"
                "  shell %.0f ms (%.0f to %.0f), bare WebKitGTK %.0f ms (%.0f to %.0f), ratio %.2f\n",
        STARTS, start_shell.median, start_shell.low, start_shell.high, start_bare.median, start_bare.low, start_bare.high,
        start_shell.median / start_bare.median);
    std::printf("resident memory once idle (process trees), medians:\n"
                "  shell %.0f KiB (%.0f to %.0f), bare WebKitGTK %.0f KiB (%.0f to %.0f), ratio %.2f\n",
        rss_shell.median, rss_shell.low, rss_shell.high, rss_bare.median, rss_bare.low, rss_bare.high,
        rss_shell.median / rss_bare.median);
    std::fflush(stdout);

    // The call rate in a scratch home of its own.
    char home[] = "/tmp/zerva-bench-ipc-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    std::string root = home;
    auto throughput = os::spawn({ .program = argv[0],
        .args = { "--throughput" },
        .env = { { "HOME", root }, { "XDG_DATA_HOME", root + "/data" }, { "XDG_CACHE_HOME", root + "/cache" },
            { "XDG_CONFIG_HOME", root + "/config" } },
        .stdout_mode = os::Stdio::Inherit });
    if (throughput)
        (void)throughput->wait();
    std::filesystem::remove_all(root);
    return 0;
}
