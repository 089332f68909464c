#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/glib_handles.hpp>
#include <zerva/window/gtk/gtk_view_channels.hpp>
#include <zerva/window/page_call_road.hpp>

namespace zerva::window {

// One web view of an application page and the window it sits in.
struct AppView {
    std::string label;
    std::string window_label;
    WebKitWebView* view { nullptr };
    std::shared_ptr<ViewChannels> channels;
    // The view's handlers reach the shell: they end with the record.
    std::vector<SignalConnection> signals;
};

// The application's windows and web views by label. Main thread, except
// has_window, which any thread may ask.
class ViewRegistry {
public:
    void add_view(AppView view) { m_views.push_back(std::move(view)); }
    [[nodiscard]] AppView* find(WebKitWebView* view);
    [[nodiscard]] AppView const* find(std::string const& label) const;
    // Takes the record of a view that goes away.
    [[nodiscard]] std::optional<AppView> forget(WebKitWebView* view);
    void clear() { m_views.clear(); }

    // The sender of a request of `view` with that Origin; empty for a view
    // that is not one of the application's.
    [[nodiscard]] std::optional<CallSender> sender_of(WebKitWebView* view, std::string origin) const;

    void add_window(std::string const& label, GtkWindow* window);
    void remove_window(std::string const& label);
    [[nodiscard]] GtkWindow* window(std::string const& label) const;
    [[nodiscard]] bool has_window(std::string const& label) const;

private:
    std::vector<AppView> m_views;
    std::map<std::string, GtkWindow*> m_windows;
    mutable std::mutex m_labels_lock;
    std::set<std::string> m_window_labels;
};

}
