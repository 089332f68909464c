// Snapshots relayed from "main" to the observer window, against the floor of
// WebKitGTK.
//
// The real shell opens the real observer window on its page, which
// subscribes. For each size (2 MB and 10 MB of screenshot) two phases of
// PUBLISHES publishes at 5 Hz run one after the other:
//   shell: the snapshot's JSON text is parsed and handed to the real gate as
//          "main"'s computer_preview_publish (check, store, serialise, the
//          channel's delivery to the page);
//   bare:  the same text is pushed into the same page with one
//          webkit_web_view_evaluate_javascript call.
// A 1 ms probe on the main loop records the longest gap between its ticks
// in the 200 ms after each publish: the main loop's longest stall per
// publish. The page stamps each arrival (the observer's drawing for the
// shell, a bare callback for the push) with its wall clock; the latency is
// the arrival minus the publish's start. Medians and maxima are printed,
// with the ratios shell/bare.
//
// Run it under a display (xvfb-run -a bench_snapshots).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/command_families.hpp"
#include "common/program_shell.hpp"
#include "commands/observer/observer_window.hpp"
#include <zerva/window/gtk/gtk_shell.hpp>
#include <zerva/window/invoke_router.hpp>

using namespace zerva;

namespace {

constexpr int PUBLISHES = 100;  // per phase: 20 s at 5 Hz
constexpr int PERIOD_MS = 200;
constexpr size_t SIZES[] = { 2 * 1000 * 1000, 10 * 1000 * 1000 };

double wall_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double steady_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string snapshot_text(std::string const& title, size_t bytes)
{
    std::string data_url = "data:image/png;base64,";
    data_url.append(bytes - data_url.size(), 'A');
    return R"({"title":")" + title + R"(","status":"running","detail":"bench","dataUrl":")" + data_url + R"(","scope":"bench"})";
}

struct Phase {
    std::string name;
    size_t bytes { 0 };
    bool through_shell { true };
};

struct Figures {
    std::vector<double> stalls;
    std::map<std::string, double> sent;  // title -> wall ms at publish start
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(std::vector<double> const& values)
{
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

constexpr auto STAMP_ARRIVALS = R"(
    window.benchArrivals = [];
    const stamp = (title) => window.benchArrivals.push([title, performance.timeOrigin + performance.now()]);
    new MutationObserver(() => stamp(document.getElementById("title").textContent))
        .observe(document.documentElement, { attributes: true, attributeFilter: ["data-drawn"] });
    window.benchDeliver = (snapshot) => stamp(snapshot.title);
    return true;)";

class Bench {
public:
    Bench()
    {
        for (auto bytes : SIZES) {
            auto mb = std::to_string(bytes / 1000000);
            m_phases.push_back({ "shell-" + mb, bytes, true });
            m_phases.push_back({ "bare-" + mb, bytes, false });
        }
    }

    int run()
    {
        m_shell = bench::build_program_shell();
        if (!m_shell)
            return 1;
        return m_shell->run([this](window::App&, window::RunEvent event) {
            if (event == window::RunEvent::Ready)
                start();
        });
    }

private:
    void start()
    {
        if (auto opened = desktop::show_computer_preview_window(*m_shell, false); !opened) {
            std::fprintf(stderr, "the observer window did not open: %s\n", opened.error().display().c_str());
            m_shell->request_exit(1);
            return;
        }
        wait_for_subscription();
    }

    void wait_for_subscription()
    {
        m_shell->call_in_page("computer-preview", "return document.documentElement.dataset.subscribed === 'true';", [this](Result<std::string> ready) {
            if (!ready || *ready != "true") {
                g_timeout_add(100, +[](gpointer self) -> gboolean {
                    static_cast<Bench*>(self)->wait_for_subscription();
                    return G_SOURCE_REMOVE; }, this);
                return;
            }
            m_shell->call_in_page("computer-preview", STAMP_ARRIVALS, [this](Result<std::string>) { begin(); });
        });
    }

    void begin()
    {
        m_last_tick = steady_ms();
        g_timeout_add(1, +[](gpointer self) -> gboolean {
            static_cast<Bench*>(self)->probe();
            return G_SOURCE_CONTINUE; }, this);
        g_timeout_add(PERIOD_MS, +[](gpointer self) -> gboolean {
            return static_cast<Bench*>(self)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }, this);
    }

    void probe()
    {
        double now = steady_ms();
        m_window_stall = std::max(m_window_stall, now - m_last_tick);
        m_last_tick = now;
    }

    // One publish per call; false once every phase is done.
    bool tick()
    {
        if (m_published > 0)
            m_figures[m_phases[m_phase].name].stalls.push_back(m_window_stall);
        if (m_published == PUBLISHES) {
            m_published = 0;
            ++m_phase;
        }
        if (m_phase == m_phases.size()) {
            // The last deliveries land, then the page's stamps are read.
            g_timeout_add(3000, +[](gpointer self) -> gboolean {
                static_cast<Bench*>(self)->collect();
                return G_SOURCE_REMOVE; }, this);
            return false;
        }
        auto const& phase = m_phases[m_phase];
        auto title = phase.name + "-" + std::to_string(m_published++);
        auto text = snapshot_text(title, phase.bytes);
        m_window_stall = 0;
        m_figures[phase.name].sent[title] = wall_ms();
        if (phase.through_shell) {
            window::InvokeCall call;
            call.app = &m_shell->app();
            call.label = "main";
            call.origin = m_shell->context().frontend.app_origin;
            call.command = "computer_preview_publish";
            call.body = Json { { "snapshot", Json::parse(text, nullptr, false) } };
            call.resolver = window::Resolver([](window::InvokeAnswer) {});
            window::route_invoke(std::move(call), [](window::InvokeCall& c) { return desktop::invoke_application(c); });
        } else {
            auto script = "window.benchDeliver(" + text + ");";
            webkit_web_view_evaluate_javascript(m_shell->web_view("computer-preview"), script.data(), gssize(script.size()), nullptr, nullptr,
                nullptr, nullptr, nullptr);
        }
        return true;
    }

    void collect()
    {
        m_shell->call_in_page("computer-preview", "return window.benchArrivals;", [this](Result<std::string> text) {
            auto arrivals = text ? Json::parse(*text, nullptr, false) : Json();
            std::map<std::string, std::vector<double>> latencies;
            std::map<std::string, int> arrived;
            if (arrivals.is_array()) {
                for (auto const& entry : arrivals) {
                    auto title = entry[0].get<std::string>();
                    for (auto& [phase, figures] : m_figures) {
                        auto sent = figures.sent.find(title);
                        if (sent != figures.sent.end()) {
                            latencies[phase].push_back(entry[1].get<double>() - sent->second);
                            ++arrived[phase];
                        }
                    }
                }
            }
            report(latencies, arrived);
            m_shell->request_exit(0);
        });
    }

    void report(std::map<std::string, std::vector<double>> const& latencies, std::map<std::string, int>& arrived)
    {
        std::printf("%d publishes per phase at %d Hz\n", PUBLISHES, 1000 / PERIOD_MS);
        for (auto bytes : SIZES) {
            auto mb = std::to_string(bytes / 1000000);
            for (auto const* side : { "shell", "bare" }) {
                auto name = std::string(side) + "-" + mb;
                auto const& figures = m_figures[name];
                auto found = latencies.find(name);
                auto late = found == latencies.end() ? std::vector<double>() : found->second;
                std::printf("%-9s %2s MB: longest stall per publish median %6.1f ms, max %6.1f ms; latency median %6.1f ms, max %6.1f ms; %d/%d arrived\n",
                    side, mb.c_str(), median(figures.stalls), maximum(figures.stalls), median(late), maximum(late), arrived[name], PUBLISHES);
            }
            auto shell = "shell-" + mb;
            auto bare = "bare-" + mb;
            auto shell_latency = latencies.contains(shell) ? median(latencies.at(shell)) : -1;
            auto bare_latency = latencies.contains(bare) ? median(latencies.at(bare)) : -1;
            std::printf("ratio shell/bare %s MB (medians): stall %.2f, latency %.2f\n", mb.c_str(),
                median(m_figures[shell].stalls) / median(m_figures[bare].stalls), shell_latency / bare_latency);
        }
    }

    std::unique_ptr<window::GtkShell> m_shell;
    std::vector<Phase> m_phases;
    std::map<std::string, Figures> m_figures;
    size_t m_phase { 0 };
    int m_published { 0 };
    double m_last_tick { 0 };
    double m_window_stall { 0 };
};

}

int main()
{
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    // A scratch home for the web view's profile.
    char home[] = "/tmp/zerva-bench-snapshots-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    Bench bench;
    int code = bench.run();
    std::filesystem::remove_all(home);
    return code;
}
