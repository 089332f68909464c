#pragma once

#include <deque>
#include <string>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/browser_pane_host.hpp>
#include <zerva/window/glib_handles.hpp>

namespace zerva::window {

class GtkBrowserPane;

// The key presses a page has reported. WebKit handles keys asynchronously:
// a press the page leaves unhandled comes back from the web process and is
// queued to GTK again, the same event, so the capture-phase controller sees
// it twice. Each press is held by a reference, so no later event can reuse
// its address while it is remembered.
class ReportedKeyPresses {
public:
    ReportedKeyPresses() = default;
    ReportedKeyPresses(ReportedKeyPresses&& other) noexcept;
    ReportedKeyPresses& operator=(ReportedKeyPresses&& other) noexcept;
    ReportedKeyPresses(ReportedKeyPresses const&) = delete;
    ReportedKeyPresses& operator=(ReportedKeyPresses const&) = delete;
    ~ReportedKeyPresses();

    // True the first time `event` is seen; false when WebKit hands it back.
    [[nodiscard]] bool first_sighting(GdkEvent* event);

private:
    void clear();
    // A page that handles a key never sends it back: its entry stays until
    // this many later presses push it out. More than one, since a second
    // press may go out before the first comes back.
    static constexpr size_t REMEMBERED = 16;
    std::deque<GdkEvent*> m_events;
};

// One page or popup of the browser pane: its view and, for a popup, the
// top-level window of its own. The record lives exactly as long as the view
// (the view's "destroy" takes it away). Main thread.
struct GtkPanePage {
    GtkBrowserPane& pane;
    std::string label;
    std::string scope;
    std::string profile_dir;
    // Owned by its parent (the child-view layer or the popup's window).
    WebKitWebView* view { nullptr };
    // Popups only; the window goes with its view.
    GtkWindow* popup_window { nullptr };
    bool handlers_attached { false };
    // The window took the size the popup's window features ask for
    // (popups only).
    bool popup_sized { false };
    // WebKitGTK announces a load's start before the view's address becomes
    // the new one: the start is reported once the address is known (its
    // change, or the commit when it stays the same, as on a reload).
    bool start_unreported { false };
    ReportedKeyPresses escape_presses;
    std::vector<SignalConnection> signals;

    [[nodiscard]] std::string window_label() const { return popup_window ? label : std::string("main"); }
};

// Builds the view of a page (no related view) or of a popup (related to
// its opener, so the engine loads the requested address into it): the
// identity script at document start of the main frame, the zoom keys, and
// the load and title reports. Not yet placed anywhere; floating.
[[nodiscard]] WebKitWebView* build_pane_view(PaneViewSpec const& spec, WebKitWebContext* context, WebKitNetworkSession* session, WebKitWebView* related);

// The load, title and (pages only) new-window handlers every page carries
// from its creation.
void connect_page_reports(GtkPanePage& page);
// Source, zoom and Escape: the handlers attached after creation.
void connect_page_handlers(GtkPanePage& page);

}
