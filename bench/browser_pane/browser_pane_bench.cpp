// The browser pane on real WebKitGTK pages in the real shell, against plain
// WebKitGTK views in the same run. Pages come from the browser tests' local
// fixture server.
//
//   layouts    50 "layout" commands a second for 10 s on one scope, through
//              the command's own road (event loop first, blocking pool when
//              the lock is busy): alone, and for 10 s more while another
//              scope's "back" or "forward" waits 2 s for its answer (its
//              page host answers history actions late); as the floor, a bare
//              view of the same layer given the same bounds from the main
//              loop. The three take turns in 2 s chunks. p50/p95/max latency
//              and the ratios.
//   creates    time per "create" from 2 up to 32 tabs, against a bare view
//              built, laid hidden in the same layer and loaded the same way.
//   evaluate   Runtime.evaluate round trips a second over the scope's
//              DevTools endpoint, against webkit_web_view_evaluate_javascript
//              called directly on the same view, one call after the other,
//              and the endpoint's own page call (its bridge script) made
//              directly, which tells the page's share from the hops'; the
//              three alternate in blocks. The ratio.
//
// Run it under a display (scripts/bench browser_pane).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <fmt/format.h>
#include <vector>

#include "app/command_families.hpp"
#include "common/program_shell.hpp"
#include "bare_views.hpp"
#include "browser/devtools_client.hpp"
#include "commands/browser/browser_pane.hpp"
#include "commands/browser/devtools/runtime_bridge.hpp"
#include "commands/browser/native_browser_command.hpp"
#include "history_load.hpp"
#include "slow_history_host.hpp"
#include "support/eventually.hpp"
#include "support/fixture_page_server.hpp"
#include <zerva/window/gtk/gtk_shell.hpp>

using namespace zerva;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int LAYOUTS_PER_SECOND = 50;
constexpr int LAYOUT_SECONDS = 10;
constexpr int LAYOUT_CHUNK_SECONDS = 2;
constexpr auto SLOW_HISTORY = std::chrono::milliseconds(2000);
constexpr int EVALUATION_BLOCKS = 4;
constexpr int EVALUATIONS_PER_BLOCK = 250;
constexpr int TABS = 32;
constexpr char const* BARE_LAYOUT_VIEW = "bench-bare-layout";

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

double mean(std::vector<double> const& values)
{
    double total = 0;
    for (auto value : values)
        total += value;
    return values.empty() ? 0 : total / static_cast<double>(values.size());
}

// Runs `work` on the main loop and waits for its value.
template<typename F>
auto on_main(window::GtkShell& shell, F work) -> decltype(work())
{
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto future = task->get_future();
    shell.post_to_main([task] { (*task)(); });
    return future.get();
}

struct Answer {
    double ms { 0 };
    bool ok { false };
    std::string error;
};

// One command through the command's road; the time until its answer.
Answer timed_command(desktop::BrowserPane& pane, window::Backend& backend, desktop::NativeCommand command)
{
    auto answered = std::make_shared<std::promise<window::InvokeAnswer>>();
    auto future = answered->get_future();
    auto start = Clock::now();
    desktop::route_browser_command(pane, backend, std::move(command), window::Resolver([answered](window::InvokeAnswer answer) { answered->set_value(std::move(answer)); }));
    auto answer = future.get();
    Answer timed { .ms = ms_since(start), .ok = !std::holds_alternative<window::Rejected>(answer), .error = {} };
    if (auto const* rejected = std::get_if<window::Rejected>(&answer))
        timed.error = rejected->value.dump();
    return timed;
}

desktop::Bounds layout_bounds(int step)
{
    // Every layout changes the bounds, so every one waits for the viewport.
    return { 0, 0, 600.0 + step % 2, 400 };
}

struct Latencies {
    std::vector<double> ms;
    int failed { 0 };
    std::string first_error;

    void add(Answer const& answer)
    {
        ms.push_back(answer.ms);
        if (!answer.ok && failed++ == 0)
            first_error = answer.error;
    }
};

void print_latencies(char const* name, Latencies const& figures)
{
    std::printf("%-44s p50 %6.2f ms  p95 %6.2f ms  max %7.2f ms  (%zu, %d failed)\n", name, percentile(figures.ms, 0.5), percentile(figures.ms, 0.95),
        percentile(figures.ms, 1.0), figures.ms.size(), figures.failed);
    if (figures.failed)
        std::printf("  first failure: %s\n", figures.first_error.c_str());
}

// The three kinds of layout take turns in chunks of LAYOUT_CHUNK_SECONDS,
// so the machine's drift over the run (its load, the views settling) falls
// on all three alike.
void report_layouts(desktop::BrowserPane& pane, window::GtkShell& shell, bench::BareViews& bare)
{
    auto pane_layout = [&](int step) {
        return timed_command(pane, shell, { .operation = "layout", .scope = "fast", .bounds = layout_bounds(step), .visible = true });
    };
    auto bare_layout = [&](int step) {
        auto start = Clock::now();
        auto bounds = layout_bounds(step);
        bool placed = on_main(shell, [&] { return bare.place(BARE_LAYOUT_VIEW, { bounds.x, bounds.y, bounds.width, bounds.height }); });
        return Answer { .ms = ms_since(start), .ok = placed, .error = placed ? "" : "the bare view was not placed" };
    };
    // Each answer comes SLOW_HISTORY late.
    bench::HistoryLoad history([&](int step) {
        return timed_command(pane, shell, { .operation = step % 2 == 0 ? "back" : "forward", .scope = "slow" }).ok;
    });

    Latencies bare_figures, alone, contended;
    auto period = std::chrono::microseconds(1'000'000 / LAYOUTS_PER_SECOND);
    auto paced = [&](Latencies& into, auto layout) {
        auto next = Clock::now();
        for (int step = 0; step < LAYOUTS_PER_SECOND * LAYOUT_CHUNK_SECONDS; ++step) {
            into.add(layout(step));
            next += period;
            std::this_thread::sleep_until(next);
        }
    };
    for (int chunk = 0; chunk < LAYOUT_SECONDS / LAYOUT_CHUNK_SECONDS; ++chunk) {
        paced(bare_figures, bare_layout);
        on_main(shell, [&] { return bare.hide(BARE_LAYOUT_VIEW); });
        paced(alone, pane_layout);
        history.start();
        paced(contended, pane_layout);
        history.settle();
    }

    print_latencies("layout, bare view of the layer:", bare_figures);
    print_latencies("layout alone:", alone);
    print_latencies("layout while another scope's history waits:", contended);
    std::printf("  (%d history answers, %d failed, each %lld ms late)\n", history.answered(), history.failed(),
        static_cast<long long>(SLOW_HISTORY.count()));
    std::printf("ratio contended/alone:    p50 %.2f  p95 %.2f\n", percentile(contended.ms, 0.5) / percentile(alone.ms, 0.5),
        percentile(contended.ms, 0.95) / percentile(alone.ms, 0.95));
    std::printf("ratio contended/bare:     p50 %.2f  p95 %.2f\n", percentile(contended.ms, 0.5) / percentile(bare_figures.ms, 0.5),
        percentile(contended.ms, 0.95) / percentile(bare_figures.ms, 0.95));
}

void print_creates(char const* name, std::vector<double> const& ms)
{
    std::printf("%-44s mean %6.2f ms  p50 %6.2f ms  max %7.2f ms  tab 2 %6.2f ms  tab %d %6.2f ms\n", name, mean(ms), percentile(ms, 0.5),
        percentile(ms, 1.0), ms.front(), TABS, ms.back());
}

void report_creates(desktop::BrowserPane& pane, window::GtkShell& shell, bench::BareViews& bare)
{
    std::vector<double> ours;
    std::vector<double> bare_ms;
    // The scope's first tab came with its "ensure".
    for (int tab = 2; tab <= TABS; ++tab) {
        auto created = timed_command(pane, shell, { .operation = "create", .scope = "many" });
        if (!created.ok) {
            std::printf("create of tab %d failed: %s\n", tab, created.error.c_str());
            return;
        }
        ours.push_back(created.ms);
        auto start = Clock::now();
        auto label = "bench-bare-" + std::to_string(tab);
        if (!on_main(shell, [&] { return bare.create(label, 480, 640); })) {
            std::printf("bare view %d was not built\n", tab);
            return;
        }
        bare_ms.push_back(ms_since(start));
    }
    print_creates("create, bare view (tabs 2..32):", bare_ms);
    print_creates("create (tabs 2..32):", ours);
    std::printf("ratio create/bare:        mean %.2f  p50 %.2f\n", mean(ours) / mean(bare_ms), percentile(ours, 0.5) / percentile(bare_ms, 0.5));
}

// The same script on the same view, straight from the main loop, one call
// after the other; the calls a second.
double direct_rate(window::GtkShell& shell, std::string const& label, int calls)
{
    struct Chain {
        WebKitWebView* view { nullptr };
        int left { 0 };
        bool missing { false };
        std::promise<void> done;
        static void next(Chain* chain)
        {
            if (chain->left-- == 0) {
                chain->done.set_value();
                return;
            }
            webkit_web_view_evaluate_javascript(chain->view, "1 + 1", -1, nullptr, nullptr, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                        g_object_unref(value);
                    next(static_cast<Chain*>(data));
                },
                chain);
        }
    };
    Chain chain;
    chain.left = calls;
    auto finished = chain.done.get_future();
    auto start = Clock::now();
    shell.post_to_main([&] {
        chain.view = shell.browser_pane().web_view(label);
        if (!chain.view) {
            chain.missing = true;
            chain.done.set_value();
            return;
        }
        Chain::next(&chain);
    });
    finished.wait();
    return chain.missing ? 0 : calls / (ms_since(start) / 1000.0);
}

// The endpoint's own page call for a Runtime.evaluate of "1 + 1" (the bridge
// script with the request), made straight from the main loop through the
// page host, one after the other; the calls a second. What the page costs,
// without the endpoint's socket and thread hops.
double page_call_rate(window::GtkShell& shell, std::string const& label, int calls)
{
    auto body = fmt::format("return await ({})({});", desktop::devtools::RUNTIME_BRIDGE_SCRIPT,
        R"({"kind":"evaluate","expression":"1 + 1","awaitPromise":false,"returnByValue":true})");
    struct Chain {
        window::GtkBrowserPane* host { nullptr };
        std::string label;
        std::string body;
        int left { 0 };
        bool failed { false };
        std::promise<void> done;
        void next()
        {
            if (left-- == 0) {
                done.set_value();
                return;
            }
            auto called = host->call_page_function(label, body, [this](Result<std::string, std::string> answer) {
                failed = failed || !answer || answer->find("\"value\":2") == std::string::npos;
                next();
            });
            if (!called) {
                failed = true;
                done.set_value();
            }
        }
    };
    Chain chain { .host = &shell.browser_pane(), .label = label, .body = body, .left = calls, .failed = false, .done = {} };
    auto finished = chain.done.get_future();
    auto start = Clock::now();
    shell.post_to_main([&] { chain.next(); });
    finished.wait();
    return chain.failed ? 0 : calls / (ms_since(start) / 1000.0);
}

void report_evaluate(window::GtkShell& shell, uint16_t port, std::string const& label)
{
    test::RawClient client(port);
    auto upgraded = client.upgrade("/devtools/page/" + label, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n");
    if (!upgraded || upgraded->status != 101) {
        std::printf("evaluate: the page socket was refused\n");
        return;
    }
    Json params { { "expression", "1 + 1" }, { "returnByValue", true } };
    int id = 0;
    auto first = client.call(++id, "Runtime.evaluate", params);
    if (!first || (*first)["result"]["result"].value("value", 0) != 2) {
        std::printf("evaluate: the endpoint answered %s\n", first ? first->dump().c_str() : "nothing");
        return;
    }
    // The views the creates just built are still starting: one block of
    // each side first, not counted.
    for (int i = 0; i < EVALUATIONS_PER_BLOCK; ++i)
        (void)client.call(++id, "Runtime.evaluate", params);
    (void)page_call_rate(shell, label, EVALUATIONS_PER_BLOCK);
    (void)direct_rate(shell, label, EVALUATIONS_PER_BLOCK);

    std::vector<double> endpoint;
    std::vector<double> page_calls;
    std::vector<double> direct;
    int wrong = 0;
    for (int block = 0; block < EVALUATION_BLOCKS; ++block) {
        auto start = Clock::now();
        for (int i = 0; i < EVALUATIONS_PER_BLOCK; ++i) {
            auto answer = client.call(++id, "Runtime.evaluate", params);
            if (!answer || (*answer)["result"]["result"].value("value", 0) != 2)
                ++wrong;
        }
        endpoint.push_back(EVALUATIONS_PER_BLOCK / (ms_since(start) / 1000.0));
        page_calls.push_back(page_call_rate(shell, label, EVALUATIONS_PER_BLOCK));
        direct.push_back(direct_rate(shell, label, EVALUATIONS_PER_BLOCK));
    }
    auto ours = percentile(endpoint, 0.5);
    auto bare_rate = percentile(direct, 0.5);
    std::printf("Runtime.evaluate over the endpoint:          %6.0f round trips/s  (median of %d blocks of %d, %d wrong answers)\n", ours,
        EVALUATION_BLOCKS, EVALUATIONS_PER_BLOCK, wrong);
    std::printf("  its page call made directly (bridge script): %6.0f calls/s\n", percentile(page_calls, 0.5));
    std::printf("evaluate_javascript called directly:         %6.0f calls/s\n", bare_rate);
    std::printf("ratio endpoint/direct:    %.2f\n", ours / bare_rate);
}

// Loads `url` into the scope's active page and waits for it to be the
// page's address.
bool load(desktop::BrowserPane& pane, window::Backend& backend, std::string const& scope, std::string const& url)
{
    auto navigated = timed_command(pane, backend, { .operation = "navigate", .scope = scope, .url = url });
    if (!navigated.ok) {
        std::printf("navigate %s failed: %s\n", scope.c_str(), navigated.error.c_str());
        return false;
    }
    auto session = desktop::run_browser_command_blocking(pane, { .operation = "ensure", .scope = scope });
    return session && test::eventually([&] {
        auto info = pane.host().page_info(session->activeLabel);
        return info && info->uri == url;
    }, std::chrono::seconds(20));
}

class Bench {
public:
    explicit Bench(std::filesystem::path home)
        : m_home(std::move(home))
    {
    }

    int run()
    {
        if (m_server.port() == 0) {
            std::fprintf(stderr, "the fixture page server did not start (node missing?)\n");
            return 1;
        }
        m_shell = bench::build_program_shell();
        if (!m_shell)
            return 1;
        int code = m_shell->run([this](window::App& app, window::RunEvent event) {
            if (event == window::RunEvent::Ready)
                m_driver = std::thread([this, &app] { drive(app); });
        });
        if (m_driver.joinable())
            m_driver.join();
        return code;
    }

private:
    void drive(window::App& app)
    {
        auto code = measure(app) ? 0 : 1;
        if (m_pane)
            m_pane->stop_devtools();
        on_main(*m_shell, [this] {
            m_bare.reset();
            // The pages go before the pane that knows them.
            m_shell->browser_pane().close_all();
            return true;
        });
        m_shell->request_exit(code);
    }

    bool measure(window::App& app)
    {
        // A pane of the bench's own over the shell's real page host, its
        // history answers made late.
        m_slow_host = std::make_unique<bench::SlowHistoryHost>(m_shell->browser_pane(), SLOW_HISTORY);
        m_pane = std::make_shared<desktop::BrowserPane>(m_state, desktop::BrowserPaneServices {
            .host = m_slow_host.get(),
            .emit_to_main = {},
            .spawn_blocking = [&app](std::function<void()> work) { app.runtime().spawn_blocking(std::move(work)); },
            .profile_root = [this]() -> desktop::CommandResult<std::string> { return (m_home / "native-browser").string(); },
            .limits = { .viewport_wait = std::chrono::seconds(5), .history_wait = std::chrono::seconds(5) },
        });
        m_pane->listen_to_host();
        for (char const* scope : { "fast", "slow", "many" }) {
            if (auto made = desktop::run_browser_command_blocking(*m_pane, { .operation = "ensure", .scope = scope }); !made) {
                std::printf("ensure %s failed: %s\n", scope, made.error().display().c_str());
                return false;
            }
        }
        // The slow scope gets a history to go back and forward in.
        if (!load(*m_pane, *m_shell, "fast", m_server.url("/one.html")) || !load(*m_pane, *m_shell, "slow", m_server.url("/one.html"))
            || !load(*m_pane, *m_shell, "slow", m_server.url("/two.html")))
            return false;
        if (!on_main(*m_shell, [this] {
                m_bare = std::make_unique<bench::BareViews>(m_shell->child_view_layer(), (m_home / "bare").string());
                return m_bare->create(BARE_LAYOUT_VIEW, 600, 400);
            }))
            return false;

        report_layouts(*m_pane, *m_shell, *m_bare);
        report_creates(*m_pane, *m_shell, *m_bare);
        auto fast = desktop::run_browser_command_blocking(*m_pane, { .operation = "ensure", .scope = "fast" });
        if (!fast)
            return false;
        report_evaluate(*m_shell, fast->cdpPort, fast->activeLabel);
        return true;
    }

    std::filesystem::path m_home;
    test::FixturePageServer m_server;
    std::unique_ptr<window::GtkShell> m_shell;
    // The pane's records outlive the pane's machinery, as in the application.
    desktop::NativeBrowserState m_state;
    std::unique_ptr<bench::SlowHistoryHost> m_slow_host;
    std::shared_ptr<desktop::BrowserPane> m_pane;
    std::unique_ptr<bench::BareViews> m_bare;
    std::thread m_driver;
};

}

int main()
{
    auto home = std::filesystem::temp_directory_path() / ("bench-browser-pane-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    int code = Bench(home).run();
    std::filesystem::remove_all(home);
    return code;
}
