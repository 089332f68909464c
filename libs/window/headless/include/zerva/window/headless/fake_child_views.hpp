#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <zerva/window/backend.hpp>
#include <zerva/window/child_view_host.hpp>

namespace zerva::window {

// Child views without a display: each view is a record of what was asked of
// it. Calls run on the backend's loop thread and wait for it, as in the GTK
// backend. Loading a URL asks the view's navigation callback and, when it
// allows, reports the started, committed and finished stages of that URL, as
// a page that loads at once would. Only the window "main" exists at first.
class FakeChildViews final : public ChildViewHost {
public:
    struct View {
        ChildViewOptions options;
        ChildBounds bounds;
        Visibility visibility { Visibility::Shown };
        // What the view shows: about:blank until a load was allowed.
        std::string url { "about:blank" };
    };

    explicit FakeChildViews(Backend& backend)
        : m_backend(backend)
    {
    }

    bool window_exists(std::string const& window_label) override;
    [[nodiscard]] Result<void, std::string> create(ChildViewOptions options) override;
    bool exists(std::string const& label) override;
    [[nodiscard]] Result<void, std::string> set_bounds(std::string const& label, ChildBounds bounds) override;
    [[nodiscard]] Result<void, std::string> set_visibility(std::string const& label, Visibility visibility) override;
    [[nodiscard]] Result<void, std::string> load_url(std::string const& label, std::string const& url) override;
    [[nodiscard]] Result<void, std::string> close(std::string const& label) override;

    // What a test looks at and does; callable from any thread.
    void set_window_open(std::string const& window_label, bool open);
    // The next call of `operation` ("create", "set_bounds", "set_visibility",
    // "load_url", "close") fails with `message`.
    void fail_next(std::string const& operation, std::string message);
    [[nodiscard]] std::optional<View> view(std::string const& label) const;
    [[nodiscard]] std::vector<std::string> labels() const;
    // The page of the view navigates (a link, a script): the view's
    // navigation callback decides, and an allowed page loads.
    [[nodiscard]] std::optional<NavigationDecision> navigate(std::string const& label, std::string const& url);
    // The page asks for a new window (always refused).
    void request_new_window(std::string const& label, std::string const& url);

private:
    [[nodiscard]] Result<void, std::string> take_failure(std::string const& operation);
    NavigationDecision navigate_on_main(std::string const& label, std::string const& url);

    Backend& m_backend;
    mutable std::mutex m_lock;
    std::set<std::string> m_windows { "main" };
    std::map<std::string, View> m_views;
    std::map<std::string, std::string> m_failures;
};

}
