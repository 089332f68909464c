/*
 * Carries out the page work behind the browser sessions on the pane's host. It makes a tab's page,
 * shows and hides tabs to match the session, waits for viewport and history work that the event
 * loop finishes, reads zoom, and builds and files popups. The two waiting calls receive the
 * records' map lock and release it only for the wait when they run on the pool. A popup arrives in
 * two steps: open_browser_popup answers the host's request, and once the view exists
 * register_browser_popup adds it as the active tab and syncs visibility.
 */
#include "commands/browser/browser_pages.hpp"

#include "commands/browser/absolute_url.hpp"
#include "commands/browser/browser_error.hpp"
#include "commands/browser/browser_events.hpp"
#include "commands/browser/browser_records.hpp"
#include "commands/browser/browser_texts.hpp"
#include "commands/browser/devtools/devtools_endpoint.hpp"
#include "commands/browser/one_shot.hpp"

namespace zerva::desktop {

namespace {

// Runs `wait` with the map lock released when waiting off the event loop.
template<typename Wait>
auto unlocked_while(std::unique_lock<std::mutex>& held, WaitPlace place, Wait wait)
{
    if (place == WaitPlace::EventLoop)
        return wait();
    // The caller's lock is always taken again before returning, whatever `wait` yields. Records
    // read before the wait may have changed by then.
    held.unlock();
    auto result = wait();
    held.lock();
    return result;
}

}

CommandResult<std::string> find_page_webview(BrowserPane& pane, std::string const& label)
{
    auto window = pane.host().page_window(label);
    if (!window)
        return fail(browser_error(browser_text::PAGE_CLOSED));
    return *window;
}

CommandResult<BrowserTab> create_browser_page(BrowserPane& pane, BrowserSession& session, std::optional<std::string> const& url)
{
    if (session.tabs.size() >= BROWSER_TAB_LIMIT)
        return fail(browser_error(browser_text::TAB_LIMIT));
    auto hash = browser_scope_hash(session.scope);
    auto label = browser_page_label(hash, session.nextPage);
    // The counter advances before any check can fail, so a number is never reused, even for a page
    // that was never made.
    session.nextPage += 1;
    auto marker = browser_page_marker(label);
    // The marker is checked before anything is created, so a label that does not parse stops the
    // call with nothing to undo.
    if (auto parsed = parse_absolute_url(marker); !parsed)
        return fail(browser_error(url_error_text(parsed.error())));
    auto profile = TRY(pane.ensure_profile_folder(hash));

    window::PaneViewSpec spec {
        .label = label,
        .scope = session.scope,
        .first_uri = marker,
        .profile_dir = profile,
        .identity_script = browser_identity_script(label),
        .geometry = { OFFSCREEN_POSITION, OFFSCREEN_POSITION, session.bounds.width, session.bounds.height },
        .zoom = session.zoom,
    };
    auto& host = pane.host();
    if (!host.main_window_open())
        return fail(browser_error(browser_text::MAIN_WINDOW_CLOSED));
    if (auto added = host.add_page(spec); !added)
        return fail(browser_error(window_error_text(added.error())));

    // This runs only after add_page succeeded, so any failure here has to close the page. The
    // steps hide the page, connect its reports to the scope, then apply the session zoom.
    auto set_up = [&]() -> CommandResult<void> {
        TRY_VOID(from_host(host.set_page_visible(label, false)));
        TRY_VOID(from_host(host.attach_page_handlers(label, session.scope)));
        TRY_VOID(from_host(host.set_page_zoom(label, session.zoom)));
        return {};
    };
    if (auto ready = set_up(); !ready) {
        // A page that is no tab would sit inside "main", unseen and
        // unreachable, until exit.
        (void)host.close_page(label);
        return fail(std::move(ready).error());
    }

    // The tab is recorded, made active and announced to DevTools before navigation. A `url` that
    // does not parse, or a failed navigation, returns an error while the new tab stays in the
    // session.
    BrowserTab tab { .label = label, .marker = marker, .popup = false };
    session.tabs.push_back(tab);
    session.activeLabel = label;
    if (session.devtools)
        session.devtools->targets_changed();

    if (url) {
        auto parsed = parse_absolute_url(*url);
        if (!parsed)
            return fail(browser_error(url_error_text(parsed.error())));
        if (auto navigated = host.navigate_page(label, parsed->text); !navigated)
            return fail(browser_error(window_error_text(navigated.error())));
    }
    return tab;
}

CommandResult<void> sync_page_visibility(BrowserPane& pane, BrowserSession const& session, BrowserSession const* before)
{
    auto& host = pane.host();
    window::PaneRect rect { session.bounds.x, session.bounds.y, session.bounds.width, session.bounds.height };
    for (auto const& tab : session.tabs) {
        bool shown_now = session.visible && tab.label == session.activeLabel;
        bool set_bounds = false;
        bool toggle = false;
        // Example with a before-copy and equal bounds: the tab that was active and shown now loses
        // that place, so shown_before is true, shown_now is false, toggle is true and set_bounds
        // is false, and the tab is only hidden. The newly active tab gets both a rect and a show.
        // When the bounds differ, every non-popup tab gets the new rect, shown or not. A tab
        // absent from the before-copy, or any tab when there is no before-copy, is placed (unless
        // it is a popup) and set to shown_now.
        if (!before || !has_tab(*before, tab.label)) {
            set_bounds = !tab.popup;
            toggle = true;
        } else {
            bool shown_before = before->visible && tab.label == before->activeLabel;
            toggle = shown_before != shown_now;
            if (!tab.popup)
                set_bounds = session.bounds == before->bounds ? (shown_now && !shown_before) : true;
        }
        if (!set_bounds && !toggle)
            continue;
        auto window = TRY(find_page_webview(pane, tab.label));
        // A popup lives in its own window, so only that window's visibility is set; it never gets
        // a rect.
        if (tab.popup) {
            TRY_VOID(from_host(host.set_window_visible(window, shown_now)));
            continue;
        }
        if (set_bounds)
            TRY_VOID(from_host(host.set_page_rect(tab.label, rect)));
        if (toggle)
            TRY_VOID(from_host(host.set_page_visible(tab.label, shown_now)));
    }
    return {};
}

CommandResult<void> await_viewport_update(BrowserPane& pane, std::string const& label, std::unique_lock<std::mutex>& held, WaitPlace place)
{
    OneShot<bool> signal;
    auto sender = signal.sender();
    TRY_VOID(from_host(pane.host().run_after_page_operations(label, [sender] { sender->send(true); })));
    // Dropping this sender leaves the host's callback as the only one, so a callback destroyed
    // without running can end the wait before the limit. Any outcome other than Answered is
    // reported as a viewport timeout.
    sender.reset();
    auto waited = unlocked_while(held, place, [&] { return signal.wait_for(pane.limits().viewport_wait); });
    if (waited != OneShotWait::Answered)
        return fail(browser_error(browser_text::VIEWPORT_TIMEOUT));
    return {};
}

CommandResult<void> run_history_action(BrowserPane& pane, std::string const& label, std::string const& operation, std::unique_lock<std::mutex>& held, WaitPlace place)
{
    // Any operation other than "forward" or "back", including an empty string, reloads.
    auto action = operation == "forward" ? window::PaneHistoryAction::Forward
        : operation == "back"            ? window::PaneHistoryAction::Back
                                         : window::PaneHistoryAction::Reload;
    OneShot<Result<void, std::string>> answer;
    auto sender = answer.sender();
    TRY_VOID(from_host(pane.host().run_history_action(label, action, [sender](Result<void, std::string> result) { sender->send(std::move(result)); })));
    sender.reset();
    auto waited = unlocked_while(held, place, [&] { return answer.wait_for(pane.limits().history_wait); });
    if (waited == OneShotWait::TimedOut)
        return fail(browser_error(browser_text::HISTORY_TIMEOUT));
    if (waited == OneShotWait::Dropped)
        return fail(browser_error(browser_text::HISTORY_DROPPED));
    return from_host(answer.take());
}

void report_page_zoom(BrowserPane& pane, std::string const& label, std::string const& scope)
{
    // The callback may run after the pane is gone, so it holds a weak pointer and its own copies
    // of label and scope. A request the host refuses, or an empty zoom, reports nothing.
    auto weak = pane.weak_from_this();
    (void)pane.host().read_page_zoom(label, [weak, label, scope](std::optional<double> zoom) {
        auto alive = weak.lock();
        if (!alive || !zoom)
            return;
        alive->emit_to_main(std::string(browser_text::CONTROLS_EVENT), controls_zoom_payload(label, scope, zoom));
    });
}

std::optional<window::PaneViewSpec> open_browser_popup(BrowserPane& pane, std::string const& scope)
{
    auto hash = browser_scope_hash(scope);
    // The counter sits in the shared state and is advanced atomically, so popups of any scope get
    // distinct numbers.
    auto number = pane.state().next_popup.fetch_add(1);
    auto label = browser_popup_label(hash, number);
    auto marker = browser_page_marker(label);
    if (!parse_absolute_url(marker))
        return std::nullopt;
    // The opener's page made this folder already.
    auto profile = pane.profile_folder(hash);
    if (!profile)
        return std::nullopt;
    // Geometry is left empty and zoom is 1.0, not the session's zoom.
    return window::PaneViewSpec {
        .label = label,
        .scope = scope,
        .first_uri = marker,
        .profile_dir = *profile,
        .identity_script = browser_identity_script(label),
        .geometry = {},
        .zoom = 1.0,
    };
}

void register_browser_popup(BrowserPane& pane, std::string const& scope, std::string const& label, std::string const& marker)
{
    std::shared_ptr<DevtoolsEndpoint> devtools;
    {
        auto& state = pane.state();
        std::lock_guard guard(state.lock);
        auto found = state.sessions.find(scope);
        if (found != state.sessions.end()) {
            auto& session = found->second;
            session.activeLabel = label;
            session.tabs.push_back(BrowserTab { .label = label, .marker = marker, .popup = true });
            (void)sync_page_visibility(pane, session, nullptr);
            devtools = session.devtools;
        }
    }
    // DevTools is notified after the lock is released. When the scope has no session, only the
    // page event below is sent.
    if (devtools)
        devtools->targets_changed();
    emit_browser_page_event([&](std::string const& event, OrderedJson payload) { pane.emit_to_main(event, std::move(payload)); },
        BrowserPageEvent { .scope = scope, .label = label, .url = std::nullopt, .title = std::nullopt });
}

}
