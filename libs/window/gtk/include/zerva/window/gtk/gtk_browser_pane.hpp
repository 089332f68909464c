#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <webkit/webkit.h>

#include <zerva/window/backend.hpp>
#include <zerva/window/browser_pane_host.hpp>
#include <zerva/window/glib_handles.hpp>
#include <zerva/window/gtk/gtk_child_view_layer.hpp>

namespace zerva::window {

struct GtkPanePage;

// The browser pane's pages on WebKitGTK. Pages and popups live in a web
// context of their own, with no custom scheme and no page interface, so a
// pane page can reach nothing of the application; each profile folder has
// one persistent network session, shared by a scope's pages and popups.
//
// Operations run on the main thread: at once there, posted in call order
// from any other thread. Lookups answer from a table any thread may read.
class GtkBrowserPane final : public BrowserPaneHost {
public:
    // Pages go in the child-view layer of "main".
    GtkBrowserPane(Backend& backend, ChildViewLayer& layer);
    ~GtkBrowserPane() override;
    GtkBrowserPane(GtkBrowserPane const&) = delete;
    GtkBrowserPane& operator=(GtkBrowserPane const&) = delete;

    void set_listener(std::shared_ptr<PaneViewListener> listener) override;
    // "main" is open once the shell marked it so.
    void set_main_window_open(bool open);

    bool main_window_open() const override;
    std::string engine_version() const override;
    [[nodiscard]] std::optional<std::string> page_window(std::string const& label) const override;
    [[nodiscard]] std::optional<PanePageInfo> page_info(std::string const& label) const override;

    [[nodiscard]] Result<void, std::string> add_page(PaneViewSpec const& spec) override;
    [[nodiscard]] Result<void, std::string> attach_page_handlers(std::string const& label, std::string const& scope) override;
    [[nodiscard]] Result<void, std::string> set_page_visible(std::string const& label, bool visible) override;
    [[nodiscard]] Result<void, std::string> set_page_rect(std::string const& label, PaneRect rect) override;
    [[nodiscard]] Result<void, std::string> set_page_zoom(std::string const& label, double zoom) override;
    [[nodiscard]] Result<void, std::string> navigate_page(std::string const& label, std::string const& uri) override;
    [[nodiscard]] Result<void, std::string> focus_page(std::string const& label) override;
    [[nodiscard]] Result<void, std::string> close_page(std::string const& label) override;
    [[nodiscard]] Result<void, std::string> set_window_visible(std::string const& window_label, bool visible) override;
    [[nodiscard]] Result<void, std::string> focus_window(std::string const& window_label) override;
    [[nodiscard]] Result<void, std::string> close_window(std::string const& window_label) override;
    [[nodiscard]] Result<void, std::string> run_after_page_operations(std::string const& label, std::function<void()> task) override;
    [[nodiscard]] Result<void, std::string> run_history_action(std::string const& label, PaneHistoryAction action, PaneCallback<void> done) override;
    [[nodiscard]] Result<void, std::string> read_page_zoom(std::string const& label, std::function<void(std::optional<double>)> done) override;
    [[nodiscard]] Result<void, std::string> read_history(std::string const& label, PaneCallback<PaneHistory> done) override;
    [[nodiscard]] Result<void, std::string> go_to_history_entry(std::string const& label, size_t index, PaneCallback<void> done) override;
    [[nodiscard]] Result<void, std::string> call_page_function(std::string const& label, std::string const& body, PaneCallback<std::string> done) override;
    [[nodiscard]] Result<void, std::string> snapshot_page(std::string const& label, PaneImageFormat format, int quality, PaneCallback<std::vector<uint8_t>> done) override;
    [[nodiscard]] Result<void, std::string> insert_text(std::string const& label, std::string const& text, PaneCallback<void> done) override;

    // Closes every page and popup (main thread; the shell's teardown).
    void close_all();

    // Main thread: the view of a page or popup, for tests.
    [[nodiscard]] WebKitWebView* web_view(std::string const& label) const;

    // For the page records' handlers (main thread): the listener to report
    // to, and the page's address and title made readable from any thread.
    [[nodiscard]] std::shared_ptr<PaneViewListener> listener() const;
    void publish(GtkPanePage const& page);

private:
    friend void connect_page_reports(GtkPanePage& page);
    friend void connect_page_handlers(GtkPanePage& page);

    using PageOperation = std::function<Result<void, std::string>(GtkPanePage&)>;
    // Runs `operation` on the page: at once on the main thread (its result),
    // posted otherwise (a page gone by then is skipped).
    [[nodiscard]] Result<void, std::string> on_page(std::string const& label, PageOperation operation);
    [[nodiscard]] Result<void, std::string> on_main(std::function<Result<void, std::string>()> operation);

    [[nodiscard]] GtkPanePage* find(std::string const& label) const;
    [[nodiscard]] GtkPanePage* find_by_window(std::string const& window_label) const;

    [[nodiscard]] Result<void, std::string> build_page(PaneViewSpec const& spec);
    // The "create" signal of a page: the popup's view, or null to refuse.
    GtkWidget* open_popup(GtkPanePage& opener);
    void page_destroyed(std::string const& label);
    [[nodiscard]] WebKitWebContext* web_context();
    [[nodiscard]] WebKitNetworkSession* network_session(std::string const& profile_dir);

    Backend& m_backend;
    ChildViewLayer& m_layer;

    // Main thread only.
    GObjectPtr<WebKitWebContext> m_context;
    std::map<std::string, GObjectPtr<WebKitNetworkSession>> m_sessions;
    std::map<std::string, std::unique_ptr<GtkPanePage>> m_pages;

    struct Published {
        std::string window;
        PanePageInfo info;
    };
    mutable std::mutex m_lock;
    std::map<std::string, Published> m_published;
    std::shared_ptr<PaneViewListener> m_listener;
    bool m_main_open { false };
};

}
