/*
 * Keeps the app's web views in a list that is searched in order, by view pointer or by label, and
 * its windows in a map keyed by label. The window labels are also copied into a set guarded by
 * m_labels_lock, so has_window takes that lock while the map and the view list take none.
 */
#include <zerva/window/gtk/gtk_view_registry.hpp>

namespace zerva::window {

AppView* ViewRegistry::find(WebKitWebView* view)
{
    for (auto& record : m_views) {
        if (record.view == view)
            return &record;
    }
    return nullptr;
}

AppView const* ViewRegistry::find(std::string const& label) const
{
    for (auto const& record : m_views) {
        if (record.label == label)
            return &record;
    }
    return nullptr;
}

// Moves the record out, so the caller can still reach its channels and label. An unknown view
// gives nullopt.
std::optional<AppView> ViewRegistry::forget(WebKitWebView* view)
{
    for (auto it = m_views.begin(); it != m_views.end(); ++it) {
        if (it->view == view) {
            AppView gone = std::move(*it);
            m_views.erase(it);
            return gone;
        }
    }
    return std::nullopt;
}

std::optional<CallSender> ViewRegistry::sender_of(WebKitWebView* view, std::string origin) const
{
    for (auto const& record : m_views) {
        if (record.view == view)
            return CallSender { record.label, record.window_label, std::move(origin) };
    }
    return std::nullopt;
}

void ViewRegistry::add_window(std::string const& label, GtkWindow* window)
{
    // operator[] replaces a window already stored under the same label.
    m_windows[label] = window;
    std::lock_guard guard(m_labels_lock);
    m_window_labels.insert(label);
}

void ViewRegistry::remove_window(std::string const& label)
{
    m_windows.erase(label);
    std::lock_guard guard(m_labels_lock);
    m_window_labels.erase(label);
}

GtkWindow* ViewRegistry::window(std::string const& label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

bool ViewRegistry::has_window(std::string const& label) const
{
    std::lock_guard guard(m_labels_lock);
    return m_window_labels.contains(label);
}

}
