/*
 * Provides an in-memory BrowserPaneHost for the browser command tests, and a PaneFixture that
 * wires a real BrowserPane to it. The host keeps pages in a map keyed by label and appends one log
 * line per successful operation through record. Tests can queue failures, lose pages, add popup
 * pages, or hold history callbacks until they release them. One mutex guards pages, log, queued
 * failures and held callbacks. PaneFixture supplies the pane's services: events for the main
 * window and blocking work are captured under the fixture's own lock, and profiles go in a
 * temporary directory. Its destructor joins every spawned thread before stopping the pane's
 * devtools.
 */
#pragma once

#include <deque>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <zerva/window/browser_pane_host.hpp>

#include "commands/browser/browser_pane.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace zerva::test {

// Pages in memory. Every operation is logged as one line ("hide L",
// "rect L x y w h", ...); `fail_next` makes the next operation of a kind
// fail with a message.
class FakePaneHost final : public window::BrowserPaneHost {
public:
    enum class HistoryMode { Answer, Hold, Drop };

    // window is "main" for pages added through add_page, and the page's own label for popups.
    struct Page {
        std::string window;
        window::PaneViewSpec spec;
        bool visible { true };
        window::PaneRect rect;
        double zoom { 1.0 };
        std::string uri;
        std::string title;
    };

    void set_listener(std::shared_ptr<window::PaneViewListener> listener) override { m_listener = std::move(listener); }
    std::shared_ptr<window::PaneViewListener> listener() const { return m_listener; }
    bool main_window_open() const override { return main_open; }
    std::string engine_version() const override { return "FakeEngine/1.0"; }

    std::optional<std::string> page_window(std::string const& label) const override
    {
        std::lock_guard guard(m_lock);
        auto found = m_pages.find(label);
        return found == m_pages.end() ? std::nullopt : std::optional(found->second.window);
    }
    std::optional<window::PanePageInfo> page_info(std::string const& label) const override
    {
        std::lock_guard guard(m_lock);
        auto found = m_pages.find(label);
        if (found == m_pages.end())
            return std::nullopt;
        return window::PanePageInfo { found->second.uri, found->second.title };
    }

    // record runs first, so a queued "add" failure leaves no page behind. The page then starts
    // visible with the spec's geometry, zoom and first URI.
    Result<void, std::string> add_page(window::PaneViewSpec const& spec) override
    {
        TRY_VOID(record("add", spec.label));
        std::lock_guard guard(m_lock);
        m_pages[spec.label] = Page { .window = "main", .spec = spec, .visible = true, .rect = spec.geometry, .zoom = spec.zoom, .uri = spec.first_uri, .title = "" };
        return {};
    }
    // Logged only; it changes no page state.
    Result<void, std::string> attach_page_handlers(std::string const& label, std::string const&) override { return record("attach", label); }
    Result<void, std::string> set_page_visible(std::string const& label, bool visible) override
    {
        TRY_VOID(record(visible ? "show" : "hide", label));
        // For a lost page the log line is already written when with_page fails with "no such web
        // view".
        return with_page(label, [&](Page& page) { page.visible = visible; });
    }
    Result<void, std::string> set_page_rect(std::string const& label, window::PaneRect rect) override
    {
        TRY_VOID(record("rect", fmt::format("{} {} {} {} {}", label, rect.x, rect.y, rect.width, rect.height)));
        return with_page(label, [&](Page& page) { page.rect = rect; });
    }
    Result<void, std::string> set_page_zoom(std::string const& label, double zoom) override
    {
        TRY_VOID(record("zoom", fmt::format("{} {}", label, zoom)));
        return with_page(label, [&](Page& page) { page.zoom = zoom; });
    }
    Result<void, std::string> navigate_page(std::string const& label, std::string const& uri) override
    {
        TRY_VOID(record("navigate", label + " " + uri));
        return with_page(label, [&](Page& page) { page.uri = uri; });
    }
    Result<void, std::string> focus_page(std::string const& label) override { return record("focus", label); }
    Result<void, std::string> close_page(std::string const& label) override
    {
        TRY_VOID(record("close", label));
        std::lock_guard guard(m_lock);
        m_pages.erase(label);
        return {};
    }
    // Window operations only log, except close_window, which also erases every page in that
    // window.
    Result<void, std::string> set_window_visible(std::string const& window, bool visible) override { return record(visible ? "show_window" : "hide_window", window); }
    Result<void, std::string> focus_window(std::string const& window) override { return record("focus_window", window); }
    Result<void, std::string> close_window(std::string const& window) override
    {
        TRY_VOID(record("close_window", window));
        std::lock_guard guard(m_lock);
        std::erase_if(m_pages, [&](auto const& entry) { return entry.second.window == window; });
        return {};
    }
    // The task runs at once on the caller's thread, after the log line.
    Result<void, std::string> run_after_page_operations(std::string const& label, std::function<void()> task) override
    {
        TRY_VOID(record("viewport", label));
        task();
        return {};
    }
    // In Answer mode done runs while m_lock is held, so it must not call back into this host. Hold
    // stores the callback, and Drop lets it be destroyed without being called.
    Result<void, std::string> run_history_action(std::string const& label, window::PaneHistoryAction action, window::PaneCallback<void> done) override
    {
        auto name = action == window::PaneHistoryAction::Back ? "back" : action == window::PaneHistoryAction::Forward ? "forward" : "reload";
        TRY_VOID(record(name, label));
        std::lock_guard guard(m_lock);
        if (history_mode == HistoryMode::Answer)
            done({});
        else if (history_mode == HistoryMode::Hold)
            m_held_history.push_back(std::move(done));
        return {};
    }
    // For a lost page, done gets nullopt while the call itself still succeeds, because with_page's
    // error is ignored.
    Result<void, std::string> read_page_zoom(std::string const& label, std::function<void(std::optional<double>)> done) override
    {
        TRY_VOID(record("read_zoom", label));
        std::optional<double> zoom;
        with_page(label, [&](Page& page) { zoom = page.zoom; });
        done(zoom);
        return {};
    }
    Result<void, std::string> read_history(std::string const& label, window::PaneCallback<window::PaneHistory> done) override
    {
        TRY_VOID(record("read_history", label));
        // Always a single blank entry, current at index 0.
        done(window::PaneHistory { { { "about:blank", "" } }, 0 });
        return {};
    }
    Result<void, std::string> go_to_history_entry(std::string const& label, size_t, window::PaneCallback<void> done) override
    {
        TRY_VOID(record("history_entry", label));
        done({});
        return {};
    }
    Result<void, std::string> call_page_function(std::string const& label, std::string const& body, window::PaneCallback<std::string> done) override
    {
        TRY_VOID(record("call", label));
        // Without a script_answer hook every call answers "{}".
        done(script_answer ? script_answer(body) : std::string("{}"));
        return {};
    }
    Result<void, std::string> snapshot_page(std::string const& label, window::PaneImageFormat, int, window::PaneCallback<std::vector<uint8_t>> done) override
    {
        TRY_VOID(record("snapshot", label));
        done(std::vector<uint8_t> { 0x89, 'P', 'N', 'G' });
        return {};
    }
    Result<void, std::string> insert_text(std::string const& label, std::string const& text, window::PaneCallback<void> done) override
    {
        TRY_VOID(record("insert_text", label + " " + text));
        done({});
        return {};
    }

    // A popup window of its own, as the engine would have built it.
    void add_popup(window::PaneViewSpec const& spec)
    {
        std::lock_guard guard(m_lock);
        // A popup starts hidden, with an empty rect, in a window named after its own label.
        m_pages[spec.label] = Page { .window = spec.label, .spec = spec, .visible = false, .rect = {}, .zoom = 1.0, .uri = spec.first_uri, .title = "" };
    }
    // The user closed it, or its process went away.
    void lose_page(std::string const& label)
    {
        std::lock_guard guard(m_lock);
        m_pages.erase(label);
    }
    std::optional<Page> page(std::string const& label) const
    {
        std::lock_guard guard(m_lock);
        auto found = m_pages.find(label);
        return found == m_pages.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<std::string> log() const
    {
        std::lock_guard guard(m_lock);
        return m_log;
    }
    void clear_log()
    {
        std::lock_guard guard(m_lock);
        m_log.clear();
    }
    void fail_next(std::string op, std::string message)
    {
        std::lock_guard guard(m_lock);
        m_failures.emplace_back(std::move(op), std::move(message));
    }
    size_t held_history() const
    {
        std::lock_guard guard(m_lock);
        return m_held_history.size();
    }
    void release_history()
    {
        // Callbacks are moved out under the lock and run after it is released, so they may call
        // back into the host.
        std::vector<window::PaneCallback<void>> held;
        {
            std::lock_guard guard(m_lock);
            held.swap(m_held_history);
        }
        for (auto& done : held)
            done({});
    }

    bool main_open { true };
    HistoryMode history_mode { HistoryMode::Answer };
    // Set by tests to shape call_page_function answers from the script body.
    std::function<std::string(std::string const&)> script_answer;

private:
    // Only the first queued failure for this op is consumed, so several queued failures of one
    // kind fail successive calls in order. A failed op writes no log line.
    Result<void, std::string> record(std::string op, std::string const& what)
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
            if (it->first == op) {
                auto message = it->second;
                m_failures.erase(it);
                return fail(message);
            }
        }
        m_log.push_back(op + " " + what);
        return {};
    }
    template<typename F>
    Result<void, std::string> with_page(std::string const& label, F change)
    {
        std::lock_guard guard(m_lock);
        auto found = m_pages.find(label);
        if (found == m_pages.end())
            return fail(std::string("no such web view"));
        change(found->second);
        return {};
    }

    // Mutable so the const readers can lock it.
    mutable std::mutex m_lock;
    std::map<std::string, Page> m_pages;
    std::vector<std::string> m_log;
    std::vector<std::pair<std::string, std::string>> m_failures;
    std::vector<window::PaneCallback<void>> m_held_history;
    std::shared_ptr<window::PaneViewListener> m_listener;
};

// A pane over the fake host with its events and blocking tasks captured.
struct PaneFixture {
    struct Emitted {
        std::string event;
        OrderedJson payload;
    };

    explicit PaneFixture(desktop::BrowserPaneLimits limits = {})
    {
        desktop::BrowserPaneServices services {
            .host = &host,
            .emit_to_main = [this](std::string const& event, OrderedJson payload) {
                std::lock_guard guard(lock);
                emitted.push_back({ event, std::move(payload) });
            },
            .spawn_blocking = [this](std::function<void()> work) {
                // The thread starts as soon as it is emplaced; its handle is kept only so the
                // destructor can join it.
                std::lock_guard guard(lock);
                threads.emplace_back(std::move(work));
            },
            .profile_root = [this]() -> desktop::CommandResult<std::string> { return profiles.path(); },
            .limits = limits,
        };
        pane = std::make_shared<desktop::BrowserPane>(state, std::move(services));
        pane->listen_to_host();
    }
    ~PaneFixture()
    {
        // Joined before the pane goes: a task may still be using it.
        while (true) {
            // Each swap takes the current threads, and destroying them at the end of the pass
            // joins them outside the lock. A finishing task may spawn more, so passes repeat until
            // a swap finds none.
            std::vector<std::jthread> running;
            {
                std::lock_guard guard(lock);
                running.swap(threads);
            }
            if (running.empty())
                break;
        }
        pane->stop_devtools();
    }
    std::vector<Emitted> events() const
    {
        std::lock_guard guard(lock);
        return emitted;
    }

    TempDir profiles;
    FakePaneHost host;
    desktop::NativeBrowserState state;
    // Declared after profiles, host and state, so it is destroyed before them. Members are
    // destroyed in reverse order.
    std::shared_ptr<desktop::BrowserPane> pane;
    mutable std::mutex lock;
    std::vector<Emitted> emitted;
    std::vector<std::jthread> threads;
};


}
