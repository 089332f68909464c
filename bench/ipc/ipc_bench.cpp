// The page road against the floor of WebKitGTK.
//
//   bench_ipc              runs everything and prints the figures
//   bench_ipc --shell      (child) the real shell; prints "mark" when its page's
//                          first invoke was answered, then idles
//   bench_ipc --bare       (child) a bare WebKitGTK window on the same page;
//                          prints "mark" after its first answered fetch
//   bench_ipc --throughput (child) the shell page makes 10 000 sequential
//                          invokes of a trivial command, a bare view 10 000
//                          fetches of a scheme handler that answers at once
//
// Run it under a display (xvfb-run -a bench_ipc).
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
#include <zerva/os/process.hpp>

#include "bare_view.hpp"
#include "app/config.hpp"
#include "app/command_families.hpp"
#include "app/main_window_events.hpp"
#include "app/setup_app.hpp"
#include <zerva/window/gtk/gtk_shell.hpp>
#include <zerva/window/invoke_key.hpp>

using namespace zerva;

namespace {

constexpr int CALLS = 10000;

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

int run_throughput_child()
{
    auto shell = make_shell(false);
    WebKitWebView* bare = nullptr;
    std::map<std::string, double> results;
    auto report_when_done = [&] {
        if (results.size() < 2)
            return;
        double shell_rate = CALLS / (results["shell"] / 1000.0);
        double bare_rate = CALLS / (results["bare"] / 1000.0);
        std::printf("invoke through the shell: %.0f calls/s\nfetch to a bare scheme:   %.0f calls/s\nratio shell/bare:         %.2f\n", shell_rate, bare_rate, shell_rate / bare_rate);
        shell->request_exit(0);
    };
    return shell->run([&](window::App&, window::RunEvent event) {
        if (event != window::RunEvent::Ready)
            return;
        bare = zerva::bench::open_bare_view(gtk_window_get_application(shell->window("main")), "");
        // Give both pages time to load, then measure one after the other so
        // they never compete for the main loop.
        g_timeout_add(2000, +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        }, new std::function<void()>([&] {
            shell->call_in_page("main", LOOP_SHELL, [&](Result<std::string> ms) {
                results["shell"] = ms ? std::stod(*ms) : 1e12;
                webkit_web_view_call_async_javascript_function(bare, LOOP_BARE.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                    +[](GObject* source, GAsyncResult* result, gpointer data) {
                        auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                        (*static_cast<std::function<void(double)>*>(data))(value ? jsc_value_to_double(value) : 1e12);
                        if (value)
                            g_object_unref(value);
                    },
                    new std::function<void(double)>([&](double bare_ms) {
                        results["bare"] = bare_ms;
                        report_when_done();
                    }));
            });
        }));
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
    auto started = std::chrono::steady_clock::now();
    auto child = os::spawn({ .program = self, .args = { mode }, .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return {};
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

    // Profiles and the default workspace of the runs go to a scratch home.
    char home[] = "/tmp/zerva-bench-ipc-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);

    auto shell = measure_start(argv[0], "--shell");
    auto bare = measure_start(argv[0], "--bare");
    std::printf("exec to first answered call: shell %.0f ms, bare WebKitGTK %.0f ms\n", shell.first_answer_ms, bare.first_answer_ms);
    std::printf("resident memory once idle:   shell %ld KiB, bare WebKitGTK %ld KiB (process trees)\n", shell.idle_rss_kib, bare.idle_rss_kib);
    std::fflush(stdout);
    auto throughput = os::spawn({ .program = argv[0], .args = { "--throughput" }, .stdout_mode = os::Stdio::Inherit });
    if (throughput)
        (void)throughput->wait();
    std::filesystem::remove_all(home);
    return 0;
}
