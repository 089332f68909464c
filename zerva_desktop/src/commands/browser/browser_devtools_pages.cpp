/*
 * Exposes one scope's browser tabs to a DevTools endpoint. SessionPageDirectory holds only a weak
 * pointer to the pane, so each call first locks it. Once the pane is destroyed, calls give an
 * empty list, a null page, an empty version or a "pane is gone" failure. Listing and page lookup
 * read the scope's tabs under the pane state lock and query the host after releasing it. Per-page
 * calls go through PanePageControl, which keeps the pane alive and forwards each call to the host
 * by label. Create, close and activate run execute_browser_command on the pane's blocking pool.
 */
#include "commands/browser/browser_devtools_pages.hpp"

#include "commands/browser/browser_pane.hpp"
#include "commands/browser/browser_records.hpp"
#include "commands/browser/execute_browser_command.hpp"

namespace zerva::desktop {

namespace {

using devtools::Reply;

// The reply is called here only when the host refuses the call at once; on success nothing
// happens, and answering is left to the host, which was given done. An empty reply is never
// called.
template<typename T>
void deliver(Result<void, std::string> delivered, Reply<T>& done)
{
    if (!delivered && done)
        done(fail(delivered.error()));
}

class PanePageControl final : public devtools::PageControl {
public:
    PanePageControl(std::shared_ptr<BrowserPane> pane, std::string label)
        : m_pane(std::move(pane))
        , m_label(std::move(label))
    {
    }

    // Navigation's result is handed straight to the reply, unlike the other calls, which pass the
    // reply on to the host.
    void navigate(std::string const& url, Reply<void> done) override { done(host().navigate_page(m_label, url)); }
    void reload(Reply<void> done) override { deliver(host().run_history_action(m_label, window::PaneHistoryAction::Reload, done), done); }
    void history(Reply<window::PaneHistory> done) override { deliver(host().read_history(m_label, done), done); }
    void go_to_history_entry(size_t index, Reply<void> done) override { deliver(host().go_to_history_entry(m_label, index, done), done); }
    void call_function(std::string const& body, Reply<std::string> done) override { deliver(host().call_page_function(m_label, body, done), done); }
    void snapshot(window::PaneImageFormat format, int quality, Reply<std::vector<uint8_t>> done) override { deliver(host().snapshot_page(m_label, format, quality, done), done); }
    void insert_text(std::string const& text, Reply<void> done) override { deliver(host().insert_text(m_label, text, done), done); }

private:
    window::BrowserPaneHost& host() { return m_pane->host(); }
    std::shared_ptr<BrowserPane> m_pane;
    std::string m_label;
};

class SessionPageDirectory final : public devtools::PageDirectory {
public:
    SessionPageDirectory(std::weak_ptr<BrowserPane> pane, std::string scope)
        : m_pane(std::move(pane))
        , m_scope(std::move(scope))
    {
    }

    std::vector<devtools::Target> targets() override
    {
        auto pane = m_pane.lock();
        if (!pane)
            return {};
        std::vector<BrowserTab> tabs;
        {
            // The tabs are copied under the state lock, so page_info below is called without
            // holding it.
            std::lock_guard guard(pane->state().lock);
            auto found = pane->state().sessions.find(m_scope);
            if (found != pane->state().sessions.end())
                tabs = found->second.tabs;
        }
        std::vector<devtools::Target> targets;
        for (auto const& tab : tabs) {
            auto info = pane->host().page_info(tab.label);
            // Tabs the host has no page info for are skipped; an empty page URI falls back to the
            // tab's marker.
            if (!info)
                continue;
            targets.push_back(devtools::Target { .id = tab.label, .title = info->title, .url = info->uri.empty() ? tab.marker : info->uri });
        }
        return targets;
    }

    std::shared_ptr<devtools::PageControl> page(std::string const& id) override
    {
        auto pane = m_pane.lock();
        if (!pane)
            return nullptr;
        {
            std::lock_guard guard(pane->state().lock);
            auto found = pane->state().sessions.find(m_scope);
            // The id must be one of this scope's tabs, and the host must still have a window for
            // it. Labels from other scopes or views, and closed pages, give null.
            if (found == pane->state().sessions.end() || !has_tab(found->second, id))
                return nullptr;
        }
        if (!pane->host().page_window(id))
            return nullptr;
        return std::make_shared<PanePageControl>(pane, id);
    }

    void create_target(std::string const& url, Reply<std::string> done) override
    {
        // On success the new target's id is the session's active label after the create command.
        run({ .operation = "create", .scope = m_scope, .url = url }, [done](CommandResult<BrowserSession> session) {
            if (session)
                done(session->activeLabel);
            else
                done(fail(session.error().display()));
        });
    }

    void close_target(std::string const& id, Reply<void> done) override { run_void({ .operation = "close", .scope = m_scope, .label = id }, std::move(done)); }
    void activate_target(std::string const& id, Reply<void> done) override { run_void({ .operation = "activate", .scope = m_scope, .label = id }, std::move(done)); }

    std::string engine_version() const override
    {
        auto pane = m_pane.lock();
        return pane ? pane->host().engine_version() : std::string();
    }

private:
    void run(NativeCommand command, std::function<void(CommandResult<BrowserSession>)> done)
    {
        auto pane = m_pane.lock();
        if (!pane) {
            done(fail(CommandError::message("the browser pane is gone")));
            return;
        }
        // The task captures the weak pointer, not the pane, so queued work does not keep the pane
        // alive; the task locks the pointer again and reports a gone pane itself.
        pane->spawn_blocking([weak = m_pane, command = std::move(command), done = std::move(done)] {
            auto pane = weak.lock();
            if (!pane) {
                done(fail(CommandError::message("the browser pane is gone")));
                return;
            }
            // The state lock is held for the whole command and released before the reply, so done
            // runs without it.
            std::unique_lock held(pane->state().lock);
            auto result = execute_browser_command(*pane, command, held, WaitPlace::Pool);
            held.unlock();
            done(std::move(result));
        });
    }

    void run_void(NativeCommand command, Reply<void> done)
    {
        run(std::move(command), [done = std::move(done)](CommandResult<BrowserSession> session) {
            if (session)
                done({});
            else
                done(fail(session.error().display()));
        });
    }

    std::weak_ptr<BrowserPane> m_pane;
    std::string m_scope;
};

}

std::shared_ptr<devtools::PageDirectory> make_session_page_directory(std::weak_ptr<BrowserPane> pane, std::string scope)
{
    return std::make_shared<SessionPageDirectory>(std::move(pane), std::move(scope));
}

}
