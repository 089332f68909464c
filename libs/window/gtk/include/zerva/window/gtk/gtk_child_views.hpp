#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/backend.hpp>
#include <zerva/window/child_view_host.hpp>
#include <zerva/window/glib_handles.hpp>
#include <zerva/window/gtk/gtk_child_view_layer.hpp>
#include <zerva/window/gtk/gtk_preview_web_context.hpp>

namespace zerva::window {

// The preview child views of the GTK shell: web views of the preview web
// context, placed in the shell's child-view layer. Calls from a worker run
// on the main thread and wait for it; the view's signals reach the view's
// callbacks on the main thread.
class GtkChildViews final : public ChildViewHost {
public:
    GtkChildViews(Backend& backend, ChildViewLayer& layer, PreviewWebContext& context);
    GtkChildViews(GtkChildViews const&) = delete;
    GtkChildViews& operator=(GtkChildViews const&) = delete;
    ~GtkChildViews() override;

    bool window_exists(std::string const& window_label) override;
    [[nodiscard]] Result<void, std::string> create(ChildViewOptions options) override;
    bool exists(std::string const& label) override;
    [[nodiscard]] Result<void, std::string> set_bounds(std::string const& label, ChildBounds bounds) override;
    [[nodiscard]] Result<void, std::string> set_visibility(std::string const& label, Visibility visibility) override;
    [[nodiscard]] Result<void, std::string> load_url(std::string const& label, std::string const& url) override;
    [[nodiscard]] Result<void, std::string> close(std::string const& label) override;

    // Main thread: the view of that label, or of that view the label.
    [[nodiscard]] WebKitWebView* web_view(std::string const& label) const;
    [[nodiscard]] std::string label_of(WebKitWebView* view) const;

private:
    struct View;
    [[nodiscard]] Result<void, std::string> create_on_main(ChildViewOptions options);
    [[nodiscard]] View* find(std::string const& label) const;
    void forget(std::string const& label);

    Backend& m_backend;
    ChildViewLayer& m_layer;
    PreviewWebContext& m_context;
    std::vector<std::unique_ptr<View>> m_views;
    // The labels of live views, for `exists` from any thread.
    mutable std::mutex m_labels_lock;
    std::set<std::string> m_labels;
};

}
