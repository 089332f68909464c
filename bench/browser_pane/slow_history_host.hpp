/*
 * Wraps a real page host so that history actions answer late. Every call except run_history_action
 * passes straight through to the wrapped host. For run_history_action, the real host's answer is
 * held on a one-shot main-loop timeout for the configured delay, then handed to the caller's
 * callback. The wrapper holds only a reference to the real host and keeps no state between calls,
 * so several history actions can be waiting at once, each on its own timer.
 */
#pragma once

#include <chrono>
#include <glib.h>
#include <zerva/window/browser_pane_host.hpp>

namespace zerva::bench {

// The real page host, except that a history action answers only after
// `delay`: a page that takes its time, on demand. The action itself runs at
// once; the answer waits on a main-loop timer (the loop keeps running).
class SlowHistoryHost final : public window::BrowserPaneHost {
public:
    // The delay applies to every history action. The real host is not owned and must outlive this
    // wrapper.
    SlowHistoryHost(window::BrowserPaneHost& real, std::chrono::milliseconds delay)
        : m_real(real)
        , m_delay(delay)
    {
    }

    void set_listener(std::shared_ptr<window::PaneViewListener> listener) override { m_real.set_listener(std::move(listener)); }
    bool main_window_open() const override { return m_real.main_window_open(); }
    std::string engine_version() const override { return m_real.engine_version(); }
    std::optional<std::string> page_window(std::string const& label) const override { return m_real.page_window(label); }
    std::optional<window::PanePageInfo> page_info(std::string const& label) const override { return m_real.page_info(label); }
    Result<void, std::string> add_page(window::PaneViewSpec const& spec) override { return m_real.add_page(spec); }
    Result<void, std::string> attach_page_handlers(std::string const& label, std::string const& scope) override { return m_real.attach_page_handlers(label, scope); }
    Result<void, std::string> set_page_visible(std::string const& label, bool visible) override { return m_real.set_page_visible(label, visible); }
    Result<void, std::string> set_page_rect(std::string const& label, window::PaneRect rect) override { return m_real.set_page_rect(label, rect); }
    Result<void, std::string> set_page_zoom(std::string const& label, double zoom) override { return m_real.set_page_zoom(label, zoom); }
    Result<void, std::string> navigate_page(std::string const& label, std::string const& uri) override { return m_real.navigate_page(label, uri); }
    Result<void, std::string> focus_page(std::string const& label) override { return m_real.focus_page(label); }
    Result<void, std::string> close_page(std::string const& label) override { return m_real.close_page(label); }
    Result<void, std::string> set_window_visible(std::string const& label, bool visible) override { return m_real.set_window_visible(label, visible); }
    Result<void, std::string> focus_window(std::string const& label) override { return m_real.focus_window(label); }
    Result<void, std::string> close_window(std::string const& label) override { return m_real.close_window(label); }
    Result<void, std::string> run_after_page_operations(std::string const& label, std::function<void()> task) override
    {
        return m_real.run_after_page_operations(label, std::move(task));
    }
    Result<void, std::string> run_history_action(std::string const& label, window::PaneHistoryAction action, window::PaneCallback<void> done) override
    {
        // g_timeout_add_full takes milliseconds, so a delay of 2000 ms becomes a 2000 ms timer.
        auto delay = static_cast<guint>(m_delay.count());
        // The Result returned here is the real host's own and comes back at once. Only the answer
        // passed to done is delayed, and it keeps its success or error unchanged.
        return m_real.run_history_action(label, action, [delay, done = std::move(done)](Result<void, std::string> result) {
            // Later carries the callback and the real result on the heap until the timer fires,
            // because the lambda that receives them returns before then.
            struct Later {
                window::PaneCallback<void> done;
                Result<void, std::string> result;
            };
            // The timer fires once: returning G_SOURCE_REMOVE drops the source, and GLib then
            // calls the destroy function given below, which deletes the Later. The Later is
            // therefore freed exactly once, whether or not done ran.
            g_timeout_add_full(G_PRIORITY_DEFAULT, delay, +[](gpointer data) -> gboolean {
                auto* later = static_cast<Later*>(data);
                later->done(std::move(later->result));
                return G_SOURCE_REMOVE;
            }, new Later { done, std::move(result) }, +[](gpointer data) { delete static_cast<Later*>(data); });
        });
    }
    Result<void, std::string> read_page_zoom(std::string const& label, std::function<void(std::optional<double>)> done) override
    {
        return m_real.read_page_zoom(label, std::move(done));
    }
    Result<void, std::string> read_history(std::string const& label, window::PaneCallback<window::PaneHistory> done) override
    {
        return m_real.read_history(label, std::move(done));
    }
    Result<void, std::string> go_to_history_entry(std::string const& label, size_t index, window::PaneCallback<void> done) override
    {
        return m_real.go_to_history_entry(label, index, std::move(done));
    }
    Result<void, std::string> call_page_function(std::string const& label, std::string const& body, window::PaneCallback<std::string> done) override
    {
        return m_real.call_page_function(label, body, std::move(done));
    }
    Result<void, std::string> snapshot_page(std::string const& label, window::PaneImageFormat format, int quality, window::PaneCallback<std::vector<uint8_t>> done) override
    {
        return m_real.snapshot_page(label, format, quality, std::move(done));
    }
    Result<void, std::string> insert_text(std::string const& label, std::string const& text, window::PaneCallback<void> done) override
    {
        return m_real.insert_text(label, text, std::move(done));
    }

private:
    // Held by reference: each forwarded call reaches the same host the shell uses, so pages added
    // through this wrapper are the shell's real pages.
    window::BrowserPaneHost& m_real;
    std::chrono::milliseconds m_delay;
};

}
