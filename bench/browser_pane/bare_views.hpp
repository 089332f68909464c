#pragma once

#include <string>
#include <webkit/webkit.h>
#include <zerva/window/glib_handles.hpp>
#include <zerva/window/gtk/gtk_child_view_layer.hpp>

namespace zerva::bench {

// The floor the pane is measured against: plain WebKitGTK views laid in the
// same child-view layer of "main", with no records, no commands and no
// handlers. Main thread only.
class BareViews {
public:
    BareViews(window::ChildViewLayer& layer, std::string profile_dir);
    ~BareViews();
    BareViews(BareViews const&) = delete;
    BareViews& operator=(BareViews const&) = delete;

    // A new hidden view off-screen, loading about:blank: what a "create"
    // builds, without the pane.
    bool create(std::string const& label, double width, double height);
    // Shown at the bounds.
    bool place(std::string const& label, window::ChildBounds bounds);
    bool hide(std::string const& label);
    void remove_all();

    [[nodiscard]] WebKitWebView* view(std::string const& label) const;

private:
    window::ChildViewLayer& m_layer;
    std::string m_profile_dir;
    window::GObjectPtr<WebKitWebContext> m_context;
    window::GObjectPtr<WebKitNetworkSession> m_session;
    std::vector<std::string> m_labels;
};

}
