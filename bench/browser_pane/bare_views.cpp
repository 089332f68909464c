/*
 * Builds plain WebKit views that share one web context and network session, made on the first
 * create under the profile folder, and lays each in the child-view layer under its label. Only
 * labels the layer accepted are recorded. place, hide and view act through the layer by label, and
 * remove_all, also run on destruction, removes every recorded label.
 */
#include "bare_views.hpp"

#include <algorithm>

namespace zerva::bench {

BareViews::BareViews(window::ChildViewLayer& layer, std::string profile_dir)
    : m_layer(layer)
    , m_profile_dir(std::move(profile_dir))
{
}

BareViews::~BareViews()
{
    remove_all();
}

bool BareViews::create(std::string const& label, double width, double height)
{
    if (!m_context) {
        m_context = window::GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
        auto data = m_profile_dir + "/data";
        auto cache = m_profile_dir + "/cache";
        m_session = window::GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
    }
    // Every view uses the shared context and session. It starts hidden at -10000,-10000, so
    // nothing shows until place moves it and makes it visible.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "network-session", m_session.get(), nullptr));
    gtk_widget_set_visible(GTK_WIDGET(view), FALSE);
    auto added = m_layer.add({ .label = label, .window_label = "main", .widget = GTK_WIDGET(view), .bounds = { -10000, -10000, width, height }, .on_gone = {} });
    if (!added) {
        // The layer refused the view, so the view has no owner: sinking its floating reference and
        // dropping it frees the view.
        g_object_unref(g_object_ref_sink(view));
        return false;
    }
    m_labels.push_back(label);
    webkit_web_view_load_uri(view, "about:blank");
    return true;
}

bool BareViews::place(std::string const& label, window::ChildBounds bounds)
{
    // If set_bounds fails, visibility is left as it was.
    return m_layer.set_bounds(label, bounds) && m_layer.set_visible(label, window::Visibility::Shown);
}

bool BareViews::hide(std::string const& label)
{
    return m_layer.set_visible(label, window::Visibility::Hidden).has_value();
}

void BareViews::remove_all()
{
    for (auto const& label : m_labels)
        m_layer.remove(label);
    m_labels.clear();
}

WebKitWebView* BareViews::view(std::string const& label) const
{
    // A widget the layer holds under a label this object never added yields null.
    if (std::find(m_labels.begin(), m_labels.end(), label) == m_labels.end())
        return nullptr;
    return WEBKIT_WEB_VIEW(m_layer.widget(label));
}

}
