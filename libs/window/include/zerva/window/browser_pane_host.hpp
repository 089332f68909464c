#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>

namespace zerva::window {

// Logical pixels, relative to the client area of "main".
struct PaneRect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

// Everything a page of the browser pane is built with. The pane decides all
// of it; the host only builds what it is given.
struct PaneViewSpec {
    std::string label;
    std::string scope;
    // The first address the view loads.
    std::string first_uri;
    // Data and cache folders of the scope's persistent network session live
    // under it; every page and popup of a scope shares it.
    std::string profile_dir;
    // Run at document start in the main frame only.
    std::string identity_script;
    PaneRect geometry;
    double zoom { 1.0 };
};

enum class PaneLoadStage {
    Started,
    Committed,
    Finished,
};

enum class PaneHistoryAction {
    Back,
    Forward,
    Reload,
};

enum class PaneImageFormat {
    Png,
    Jpeg,
};

struct PaneHistoryEntry {
    std::string uri;
    std::string title;
};

struct PaneHistory {
    std::vector<PaneHistoryEntry> entries;
    size_t current { 0 };
};

// The last address and title a page reported.
struct PanePageInfo {
    std::string uri;
    std::string title;
};

// What the pages report. Called on the event-loop thread.
class PaneViewListener {
public:
    virtual ~PaneViewListener() = default;
    virtual void page_load(std::string const& label, std::string const& scope, PaneLoadStage stage, std::string const& uri) = 0;
    virtual void title_changed(std::string const& label, std::string const& scope, std::string const& title) = 0;
    virtual void source_changed(std::string const& label, std::string const& scope) = 0;
    virtual void zoom_changed(std::string const& label, std::string const& scope, double zoom) = 0;
    // Press, repeat and release alike.
    virtual void escape_key(std::string const& label, std::string const& scope) = 0;
    virtual void handlers_failed(std::string const& label, std::string const& scope) = 0;
    // A pane page (never a popup) asks for a new window: the popup to build,
    // or nothing to refuse. The host places and sizes it from the page's
    // window features; `geometry` is not used.
    [[nodiscard]] virtual std::optional<PaneViewSpec> popup_spec(std::string const& opener_label, std::string const& scope) = 0;
    virtual void popup_failed(std::string const& scope, std::string const& error) = 0;
    // The popup was built (hidden) and its handlers attached.
    virtual void popup_opened(PaneViewSpec const& popup) = 0;
};

template<typename T>
using PaneCallback = std::function<void(Result<T, std::string>)>;

// The browser pane's pages as the window framework carries them out. Every
// operation runs on the event-loop thread: at once when called there, queued
// in call order otherwise (a failure is then only "cannot be delivered").
// Lookups are answered from a registry the event-loop thread keeps, so they
// are cheap from any thread. Callbacks run on the event-loop thread; a
// callback dropped without being called means the page went away.
class BrowserPaneHost {
public:
    virtual ~BrowserPaneHost() = default;

    virtual void set_listener(std::shared_ptr<PaneViewListener> listener) = 0;

    [[nodiscard]] virtual bool main_window_open() const = 0;
    // The web engine and its version, for the DevTools endpoint's version.
    [[nodiscard]] virtual std::string engine_version() const = 0;
    // The label of the window a page lives in ("main" for a pane page, its
    // own window's label for a popup); nothing once the view is gone.
    [[nodiscard]] virtual std::optional<std::string> page_window(std::string const& label) const = 0;
    [[nodiscard]] virtual std::optional<PanePageInfo> page_info(std::string const& label) const = 0;

    // Adds a child view of "main". Waits for the event loop when called off it.
    [[nodiscard]] virtual Result<void, std::string> add_page(PaneViewSpec const& spec) = 0;
    [[nodiscard]] virtual Result<void, std::string> attach_page_handlers(std::string const& label, std::string const& scope) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_page_visible(std::string const& label, bool visible) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_page_rect(std::string const& label, PaneRect rect) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_page_zoom(std::string const& label, double zoom) = 0;
    [[nodiscard]] virtual Result<void, std::string> navigate_page(std::string const& label, std::string const& uri) = 0;
    [[nodiscard]] virtual Result<void, std::string> focus_page(std::string const& label) = 0;
    [[nodiscard]] virtual Result<void, std::string> close_page(std::string const& label) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_window_visible(std::string const& window_label, bool visible) = 0;
    [[nodiscard]] virtual Result<void, std::string> focus_window(std::string const& window_label) = 0;
    [[nodiscard]] virtual Result<void, std::string> close_window(std::string const& window_label) = 0;

    // Runs `task` after the operations already queued for the page.
    [[nodiscard]] virtual Result<void, std::string> run_after_page_operations(std::string const& label, std::function<void()> task) = 0;
    [[nodiscard]] virtual Result<void, std::string> run_history_action(std::string const& label, PaneHistoryAction action, PaneCallback<void> done) = 0;
    // Nothing when the factor cannot be read.
    [[nodiscard]] virtual Result<void, std::string> read_page_zoom(std::string const& label, std::function<void(std::optional<double>)> done) = 0;

    // For the DevTools-protocol endpoint.
    [[nodiscard]] virtual Result<void, std::string> read_history(std::string const& label, PaneCallback<PaneHistory> done) = 0;
    [[nodiscard]] virtual Result<void, std::string> go_to_history_entry(std::string const& label, size_t index, PaneCallback<void> done) = 0;
    // Runs `body` as the body of an async function in the page's main world;
    // answers the JSON text of its settled result, or the exception's text.
    [[nodiscard]] virtual Result<void, std::string> call_page_function(std::string const& label, std::string const& body, PaneCallback<std::string> done) = 0;
    [[nodiscard]] virtual Result<void, std::string> snapshot_page(std::string const& label, PaneImageFormat format, int quality, PaneCallback<std::vector<uint8_t>> done) = 0;
    // The editing command: as if typed into the focused element.
    [[nodiscard]] virtual Result<void, std::string> insert_text(std::string const& label, std::string const& text, PaneCallback<void> done) = 0;
};

}
