#pragma once

#include <string>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/browser_pane_host.hpp>
#include <zerva/window/gtk/glib_handles.hpp>

namespace zerva::window {

class GtkBrowserPane;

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
    // Shown once ready-to-show gave the popup its size (popups only).
    bool popup_sized { false };
    // WebKitGTK announces a load's start before the view's address becomes
    // the new one: the start is reported once the address is known (its
    // change, or the commit when it stays the same, as on a reload).
    bool start_unreported { false };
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
