// The page road against the floor of WebKitGTK.
//
//   bench_ipc              runs everything and prints the figures
//   bench_ipc --shell      (child) the real shell; prints "mark" when its page's
//                          first invoke was answered, then idles
//   bench_ipc --bare       (child) a bare WebKitGTK window on the same page;
//                          prints "mark" after its first answered fetch
//   bench_ipc --throughput (child) passes of sequential calls, alternating: the
//                          shell page invokes a trivial command, a bare view
//                          fetches from a scheme handler that answers at once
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
#include <map>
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

int run_throughput_child()
{
    auto shell = make_shell(false);
    WebKitWebView* bare = nullptr;
    std::vector<double> shell_rates;
    std::vector<double> bare_rates;
    std::function<void()> next_pass;
    auto report = [&] {
        auto ours = spread_of(shell_rates);
        auto theirs = spread_of(bare_rates);
        std::printf("invoke through the shell: median %.0f calls/s (%.0f to %.0f over %d passes of %d)\n", ours.median, ours.low,
            ours.high, PASSES, CALLS);
        std::printf("fetch to a bare scheme:   median %.0f calls/s (%.0f to %.0f)\n", theirs.median, theirs.low, theirs.high);
        std::printf("ratio shell/bare (medians): %.2f\n", ours.median / theirs.median);
        shell->request_exit(0);
    };
    // Shell and bare take turns, one pass each, so a slow spell of the
    // machine hits both sides alike.
    next_pass = [&] {
        if (static_cast<int>(bare_rates.size()) == PASSES)
            return report();
        if (shell_rates.size() == bare_rates.size()) {
            shell->call_in_page("main", LOOP_SHELL, [&](Result<std::string> ms) {
                shell_rates.push_back(ms ? CALLS / (std::stod(*ms) / 1000.0) : 0);
                next_pass();
            });
            return;
        }
        webkit_web_view_call_async_javascript_function(bare, LOOP_BARE.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                auto* self = static_cast<std::pair<std::vector<double>*, std::function<void()>*>*>(data);
                self->first->push_back(value ? CALLS / (jsc_value_to_double(value) / 1000.0) : 0);
                if (value)
                    g_object_unref(value);
                (*self->second)();
            },
            new std::pair<std::vector<double>*, std::function<void()>*>(&bare_rates, &next_pass));
    };
    return shell->run([&](window::App&, window::RunEvent event) {
        if (event != window::RunEvent::Ready)
            return;
        bare = zerva::bench::open_bare_view(gtk_window_get_application(shell->window("main")), "");
        // Give both pages time to load; the passes run one at a time so the
        // two never compete for the main loop.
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
