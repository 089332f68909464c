/*
 * Keeps an in-memory record of child views and of the windows that may hold them, so the
 * child-view host can be driven without a display. Each request runs its work through call_on_main
 * on the backend with WINDOW_REQUEST_DEADLINE: it first consumes any failure queued by fail_next
 * for its operation, then checks and changes the maps under m_lock. Windows exist only after
 * set_window_open, and closing a window drops its views. Navigation asks the view's callbacks with
 * the lock released, and stores the URL only when the navigation is allowed.
 */
#include <zerva/window/headless/fake_child_views.hpp>

#include <zerva/window/main_call.hpp>

namespace zerva::window {

namespace {

Result<void, std::string> no_such_view(std::string const& label)
{
    return fail("no child view " + label);
}

}

// One-shot: the queued message is erased as it is returned, so only the next call of this
// operation fails; with none queued the result is success.
Result<void, std::string> FakeChildViews::take_failure(std::string const& operation)
{
    std::lock_guard guard(m_lock);
    auto found = m_failures.find(operation);
    if (found == m_failures.end())
        return {};
    auto message = std::move(found->second);
    m_failures.erase(found);
    return fail(std::move(message));
}

bool FakeChildViews::window_exists(std::string const& window_label)
{
    std::lock_guard guard(m_lock);
    return m_windows.contains(window_label);
}

Result<void, std::string> FakeChildViews::create(ChildViewOptions options)
{
    // The options sit behind a shared_ptr so the task captures only a pointer.
    auto shared = std::make_shared<ChildViewOptions>(std::move(options));
    return call_on_main<void>(m_backend, [this, shared]() -> Result<void, std::string> {
        TRY_VOID(take_failure("create"));
        std::lock_guard guard(m_lock);
        if (!m_windows.contains(shared->window_label))
            return fail("no window " + shared->window_label);
        if (m_views.contains(shared->label))
            return fail("a child view labelled " + shared->label + " already exists");
        // Bounds and label are copied out first because the options are moved into the View in the
        // same emplace call, and unspecified argument order could otherwise read the key from
        // moved-from options.
        auto bounds = shared->bounds;
        auto label = shared->label;
        m_views.emplace(std::move(label), View { .options = std::move(*shared), .bounds = bounds, .visibility = Visibility::Shown, .url = "about:blank" });
        return {};
    }, WINDOW_REQUEST_DEADLINE);
}

bool FakeChildViews::exists(std::string const& label)
{
    std::lock_guard guard(m_lock);
    return m_views.contains(label);
}

Result<void, std::string> FakeChildViews::set_bounds(std::string const& label, ChildBounds bounds)
{
    return call_on_main<void>(m_backend, [this, label, bounds]() -> Result<void, std::string> {
        TRY_VOID(take_failure("set_bounds"));
        std::lock_guard guard(m_lock);
        auto found = m_views.find(label);
        if (found == m_views.end())
            return no_such_view(label);
        found->second.bounds = bounds;
        return {};
    }, WINDOW_REQUEST_DEADLINE);
}

Result<void, std::string> FakeChildViews::set_visibility(std::string const& label, Visibility visibility)
{
    return call_on_main<void>(m_backend, [this, label, visibility]() -> Result<void, std::string> {
        TRY_VOID(take_failure("set_visibility"));
        std::lock_guard guard(m_lock);
        auto found = m_views.find(label);
        if (found == m_views.end())
            return no_such_view(label);
        found->second.visibility = visibility;
        return {};
    }, WINDOW_REQUEST_DEADLINE);
}

Result<void, std::string> FakeChildViews::load_url(std::string const& label, std::string const& url)
{
    auto started = call_on_main<void>(m_backend, [this, label]() -> Result<void, std::string> {
        TRY_VOID(take_failure("load_url"));
        std::lock_guard guard(m_lock);
        if (!m_views.contains(label))
            return no_such_view(label);
        return {};
    }, WINDOW_REQUEST_DEADLINE);
    // A queued failure or a missing view ends here; otherwise success is returned before the page
    // loads, so a later Deny or a close in between leaves the URL unchanged with no error for the
    // caller.
    if (!started)
        return started;
    // The page loads later, from the loop, as a real one would.
    m_backend.post_to_main([this, label, url] { navigate_on_main(label, url); });
    return {};
}

Result<void, std::string> FakeChildViews::close(std::string const& label)
{
    return call_on_main<void>(m_backend, [this, label]() -> Result<void, std::string> {
        TRY_VOID(take_failure("close"));
        std::lock_guard guard(m_lock);
        // Closing an unknown label is not an error, unlike set_bounds and set_visibility.
        m_views.erase(label);
        return {};
    }, WINDOW_REQUEST_DEADLINE);
}

// Runs directly under the lock rather than through the backend loop, so it takes effect at once.
void FakeChildViews::set_window_open(std::string const& window_label, bool open)
{
    std::lock_guard guard(m_lock);
    if (open) {
        m_windows.insert(window_label);
        return;
    }
    m_windows.erase(window_label);
    // Child views go with their window.
    std::erase_if(m_views, [&](auto const& entry) { return entry.second.options.window_label == window_label; });
}

void FakeChildViews::fail_next(std::string const& operation, std::string message)
{
    std::lock_guard guard(m_lock);
    // Assignment replaces a message already queued for this operation instead of queuing a second
    // one.
    m_failures[operation] = std::move(message);
}

std::optional<FakeChildViews::View> FakeChildViews::view(std::string const& label) const
{
    std::lock_guard guard(m_lock);
    auto found = m_views.find(label);
    if (found == m_views.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> FakeChildViews::labels() const
{
    std::lock_guard guard(m_lock);
    std::vector<std::string> labels;
    for (auto const& [label, view] : m_views)
        labels.push_back(label);
    return labels;
}

std::optional<NavigationDecision> FakeChildViews::navigate(std::string const& label, std::string const& url)
{
    auto decided = call_on_main<std::optional<NavigationDecision>>(m_backend, [this, label, url]() -> Result<std::optional<NavigationDecision>, std::string> {
        // An unknown view gives nullopt rather than Deny, so a missing view can be told from a
        // refused navigation.
        if (!exists(label))
            return std::optional<NavigationDecision>();
        return std::optional<NavigationDecision>(navigate_on_main(label, url));
    }, WINDOW_REQUEST_DEADLINE);
    // A failed call_on_main also reads as nullopt.
    return decided ? *decided : std::nullopt;
}

NavigationDecision FakeChildViews::navigate_on_main(std::string const& label, std::string const& url)
{
    ChildViewCallbacks callbacks;
    {
        std::lock_guard guard(m_lock);
        auto found = m_views.find(label);
        // A view closed before a posted navigation runs counts as denied.
        if (found == m_views.end())
            return NavigationDecision::Deny;
        callbacks = found->second.options.callbacks;
    }
    // The callbacks run without the lock: they may ask about the views.
    auto decision = callbacks.on_navigation ? callbacks.on_navigation(url) : NavigationDecision::Allow;
    // Without an on_navigation callback the decision is Allow; a Deny leaves the stored URL
    // unchanged and reports no load stages.
    if (decision == NavigationDecision::Deny)
        return decision;
    {
        std::lock_guard guard(m_lock);
        auto found = m_views.find(label);
        // If a callback closed the view, the decision stands but no URL is stored and no load
        // stages are reported.
        if (found == m_views.end())
            return decision;
        found->second.url = url;
    }
    if (callbacks.on_load) {
        // Each allowed navigation reports Started, Committed and Finished in that order,
        // synchronously, with the same URL.
        for (auto stage : { ChildLoadStage::Started, ChildLoadStage::Committed, ChildLoadStage::Finished })
            callbacks.on_load(stage, url);
    }
    return decision;
}

// Hands url to the view's on_new_window on the loop; an unknown view or a missing callback makes
// it a no-op, and no queued failure is consumed.
void FakeChildViews::request_new_window(std::string const& label, std::string const& url)
{
    (void)call_on_main<void>(m_backend, [this, label, url]() -> Result<void, std::string> {
        ChildViewCallbacks callbacks;
        {
            std::lock_guard guard(m_lock);
            auto found = m_views.find(label);
            if (found == m_views.end())
                return {};
            callbacks = found->second.options.callbacks;
        }
        if (callbacks.on_new_window)
            callbacks.on_new_window(url);
        return {};
    }, WINDOW_REQUEST_DEADLINE);
}

}
