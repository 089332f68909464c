/*
 * Runs one browser command against a scope's session and returns a snapshot of that session
 * afterwards. It checks the scope and finds the session, creating it only for "ensure". It prunes
 * tabs whose windows are gone, then runs the operation looked up by name in a table. Because an
 * operation may release the held lock, the session is looked up again afterwards. It then syncs
 * page visibility against the snapshot taken before the operation, and for layout changes waits
 * for the viewport to update.
 */
#include "commands/browser/execute_browser_command.hpp"

#include <cmath>

#include "commands/browser/absolute_url.hpp"
#include "commands/browser/browser_error.hpp"
#include "commands/browser/browser_events.hpp"
#include "commands/browser/browser_records.hpp"
#include "commands/browser/browser_texts.hpp"
#include "commands/browser/devtools/devtools_endpoint.hpp"

namespace zerva::desktop {

namespace {

// Returns a pointer into the pane's session map. It is used to find the session again after the
// lock may have been released.
CommandResult<BrowserSession*> find_session(BrowserPane& pane, std::string const& scope)
{
    auto& sessions = pane.state().sessions;
    auto found = sessions.find(scope);
    if (found == sessions.end())
        return fail(browser_error(browser_text::SESSION_MISSING));
    return &found->second;
}

// Only "ensure" may create a session; any other operation on an unknown scope fails with
// NOT_CREATED.
CommandResult<BrowserSession*> ensure_session(BrowserPane& pane, NativeCommand const& command)
{
    auto& sessions = pane.state().sessions;
    if (auto found = sessions.find(command.scope); found != sessions.end())
        return &found->second;
    if (command.operation != "ensure")
        return fail(browser_error(browser_text::NOT_CREATED));
    BrowserSession session;
    session.scope = command.scope;
    // The DevTools endpoint is started before the first page is created, and its port is stored as
    // cdpPort. The session is only inserted into the map after page creation succeeds.
    session.devtools = TRY(pane.start_devtools(command.scope));
    session.cdpPort = session.devtools->port();
    // A failure drops the session, and its endpoint with it.
    TRY(create_browser_page(pane, session, std::nullopt));
    return &sessions.emplace(command.scope, std::move(session)).first->second;
}

// Another session's "layout" with `visible` true hides this one.
void hide_session(BrowserPane& pane, BrowserSession& session)
{
    // Tabs with no window are skipped. Popups hide their whole window, while other tabs hide only
    // their page. Failures are ignored.
    session.visible = false;
    for (auto const& tab : session.tabs) {
        auto window = pane.host().page_window(tab.label);
        if (!window)
            continue;
        if (tab.popup)
            (void)pane.host().set_window_visible(*window, false);
        else
            (void)pane.host().set_page_visible(tab.label, false);
    }
}

CommandResult<void> prune_closed_tabs(BrowserPane& pane, BrowserSession& session)
{
    auto before = session.tabs.size();
    // A tab is dropped when the host no longer has a window for its label.
    std::erase_if(session.tabs, [&](BrowserTab const& tab) { return !pane.host().page_window(tab.label); });
    // Devtools clients are told about the change only when at least one tab was removed.
    if (session.tabs.size() != before && session.devtools)
        session.devtools->targets_changed();
    // If every tab was gone, a fresh page is created, so the session has a tab before activeLabel
    // falls back to the first one.
    if (session.tabs.empty())
        TRY(create_browser_page(pane, session, std::nullopt));
    if (!has_tab(session, session.activeLabel))
        session.activeLabel = session.tabs.front().label;
    return {};
}

CommandResult<void> check_label(BrowserSession const& session, std::optional<std::string> const& label)
{
    if (!label)
        return fail(browser_error(browser_text::MISSING_LABEL));
    if (!has_tab(session, *label))
        return fail(browser_error(browser_text::FOREIGN_LABEL));
    return {};
}

CommandResult<void> close_tab(BrowserPane& pane, BrowserSession& session, std::string const& label)
{
    // Closing the only tab first creates a replacement, so the tabs list is not empty when
    // activeLabel falls back to its first entry.
    if (session.tabs.size() == 1)
        TRY(create_browser_page(pane, session, std::nullopt));
    auto window = TRY(find_page_webview(pane, label));
    // A popup's window is asked to close; the tab goes without waiting.
    auto closed = window != "main" ? pane.host().close_window(window) : pane.host().close_page(label);
    if (!closed)
        return fail(browser_error(window_error_text(closed.error())));
    remove_browser_tab(session, label);
    if (session.activeLabel == label)
        session.activeLabel = session.tabs.front().label;
    if (session.devtools)
        session.devtools->targets_changed();
    return {};
}

// Step 7: the operation itself. An operation may release the lock for a
// history wait, so it reports nothing about `session` afterwards.
struct Operation {
    BrowserPane& pane;
    BrowserSession& session;
    NativeCommand const& command;
    // The caller's lock, which history waits may release and reacquire.
    std::unique_lock<std::mutex>& held;
    WaitPlace place;
};

using OperationHandler = CommandResult<void> (*)(Operation& op);

struct OperationRow {
    std::string_view name;
    OperationHandler run;
};

CommandResult<void> ensure(Operation&)
{
    return {};
}

CommandResult<void> create(Operation& op)
{
    TRY(create_browser_page(op.pane, op.session, op.command.url));
    return {};
}

CommandResult<void> activate(Operation& op)
{
    TRY_VOID(check_label(op.session, op.command.label));
    op.session.activeLabel = *op.command.label;
    return {};
}

CommandResult<void> close(Operation& op)
{
    TRY_VOID(check_label(op.session, op.command.label));
    return close_tab(op.pane, op.session, *op.command.label);
}

CommandResult<void> navigate(Operation& op)
{
    if (!op.command.url)
        return fail(browser_error(browser_text::MISSING_URL));
    TRY(find_page_webview(op.pane, op.session.activeLabel));
    auto url = parse_absolute_url(*op.command.url);
    if (!url)
        return fail(browser_error(url_error_text(url.error())));
    if (auto navigated = op.pane.host().navigate_page(op.session.activeLabel, url->text); !navigated)
        return fail(browser_error(window_error_text(navigated.error())));
    return {};
}

CommandResult<void> zoom(Operation& op)
{
    if (!op.command.zoom)
        return fail(browser_error(browser_text::MISSING_ZOOM));
    auto zoom = *op.command.zoom;
    // NaN and infinities fail isfinite. Both range bounds are inclusive.
    if (!std::isfinite(zoom) || zoom < BROWSER_ZOOM_MIN || zoom > BROWSER_ZOOM_MAX)
        return fail(browser_error(browser_text::INVALID_ZOOM));
    op.session.zoom = zoom;
    TRY(find_page_webview(op.pane, op.session.activeLabel));
    if (auto set = op.pane.host().set_page_zoom(op.session.activeLabel, zoom); !set)
        return fail(browser_error(window_error_text(set.error())));
    return {};
}

// "back", "forward", "reload".
CommandResult<void> history(Operation& op)
{
    // The label is copied rather than referenced because run_history_action may release the lock,
    // during which the session can change.
    auto label = op.session.activeLabel;
    TRY(find_page_webview(op.pane, label));
    // All three history operations share this handler, which passes the operation name on to
    // select the action.
    return run_history_action(op.pane, label, op.command.operation, op.held, op.place);
}

CommandResult<void> focus(Operation& op)
{
    auto& host = op.pane.host();
    auto window = TRY(find_page_webview(op.pane, op.session.activeLabel));
    // A popup's window is focused before its page.
    if (window != "main") {
        if (auto focused = host.focus_window(window); !focused)
            return fail(browser_error(window_error_text(focused.error())));
    }
    if (auto focused = host.focus_page(op.session.activeLabel); !focused)
        return fail(browser_error(window_error_text(focused.error())));
    return {};
}

CommandResult<void> layout(Operation& op)
{
    // Layout only records bounds and visibility. execute_browser_command applies them afterwards
    // by syncing visibility and waiting for the viewport.
    if (op.command.bounds)
        op.session.bounds = TRY(validate_browser_bounds(*op.command.bounds));
    if (op.command.visible)
        op.session.visible = *op.command.visible;
    return {};
}

// Looked up by a linear scan of names. Adding an operation takes only a row and a handler.
constexpr OperationRow OPERATIONS[] = {
    { "ensure", ensure },
    { "create", create },
    { "activate", activate },
    { "close", close },
    { "navigate", navigate },
    { "zoom", zoom },
    { "back", history },
    { "forward", history },
    { "reload", history },
    { "focus", focus },
    { "layout", layout },
};

OperationHandler find_operation(std::string_view name)
{
    for (auto const& row : OPERATIONS) {
        if (row.name == name)
            return row.run;
    }
    return nullptr;
}

}

CommandResult<BrowserSession> execute_browser_command(BrowserPane& pane, NativeCommand const& command, std::unique_lock<std::mutex>& held, WaitPlace place)
{
    // The scope must be 1 to SCOPE_MAX_BYTES bytes long.
    if (command.scope.empty() || command.scope.size() > SCOPE_MAX_BYTES)
        return fail(browser_error(browser_text::INVALID_SCOPE));
    auto* session = TRY(ensure_session(pane, command));

    bool layout = command.operation == "layout";
    // The check `visible == true` is false both for nullopt and for false, so only an explicit
    // show hides the other sessions.
    if (layout && command.visible == true) {
        for (auto& [scope, other] : pane.state().sessions) {
            if (scope != command.scope)
                hide_session(pane, other);
        }
    }

    // The snapshot is taken before pruning and the operation. Later steps compare bounds and
    // visibility against it.
    auto before = snapshot_browser_session(*session);
    TRY_VOID(prune_closed_tabs(pane, *session));
    // Unknown operations are refused only after the repairs every command makes.
    auto run = find_operation(command.operation);
    if (!run)
        return fail(browser_error(browser_text::UNKNOWN_OPERATION));
    Operation operation { pane, *session, command, held, place };
    TRY_VOID(run(operation));

    // The lock may have been released meanwhile.
    session = TRY(find_session(pane, command.scope));
    // Visibility is synced after every operation except "ensure".
    if (command.operation != "ensure")
        TRY_VOID(sync_page_visibility(pane, *session, &before));

    // The viewport wait runs only when layout actually changed bounds or visibility. Since the
    // wait may release the lock again, the session is looked up once more.
    if (layout && (session->bounds != before.bounds || session->visible != before.visible)) {
        auto label = session->activeLabel;
        TRY(find_page_webview(pane, label));
        TRY_VOID(await_viewport_update(pane, label, held, place));
        session = TRY(find_session(pane, command.scope));
        // Zoom is reported only when the session went from hidden to visible.
        if (session->visible && !before.visible) {
            TRY(find_page_webview(pane, session->activeLabel));
            report_page_zoom(pane, session->activeLabel, session->scope);
        }
    }
    // Activating a tab reports the zoom of the newly active page.
    if (command.operation == "activate") {
        TRY(find_page_webview(pane, session->activeLabel));
        report_page_zoom(pane, session->activeLabel, session->scope);
    }
    return snapshot_browser_session(*session);
}

}
