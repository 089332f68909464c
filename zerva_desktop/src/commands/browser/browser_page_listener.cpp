/*
 * Receives the host's reports about each page and passes them on. Page changes go to "main" as
 * page events; zoom, escape, handler failures and popup failures go as controls events; loads and
 * title changes also notify the scope's DevTools endpoint. The listener holds only a weak pointer
 * to the pane, so every report first locks it and is dropped once the pane is gone. A popup takes
 * two calls: popup_spec builds the new view's spec, and popup_opened later files it in the session
 * from the blocking pool.
 */
#include "commands/browser/browser_page_listener.hpp"

#include "commands/browser/browser_events.hpp"
#include "commands/browser/browser_pages.hpp"
#include "commands/browser/browser_pane.hpp"
#include "commands/browser/browser_texts.hpp"
#include "commands/browser/devtools/devtools_endpoint.hpp"

namespace zerva::desktop {

namespace {

class BrowserPageListener final : public window::PaneViewListener {
public:
    explicit BrowserPageListener(std::weak_ptr<BrowserPane> pane)
        : m_pane(std::move(pane))
    {
    }

    // By stage: Started sends only the page event to "main". Committed skips "main" and gives
    // DevTools a Navigated event and a targets update. Finished sends the page event and gives
    // DevTools a Loaded event and a targets update.
    void page_load(std::string const& label, std::string const& scope, window::PaneLoadStage stage, std::string const& uri) override
    {
        auto pane = m_pane.lock();
        if (!pane)
            return;
        // "main" hears of a load twice: when it starts and when it ends.
        if (stage != window::PaneLoadStage::Committed)
            page_event(*pane, { .scope = scope, .label = label, .url = uri, .title = std::nullopt });
        if (auto devtools = pane->devtools_for(scope)) {
            if (stage == window::PaneLoadStage::Committed)
                devtools->page_event(label, devtools::PageEventKind::Navigated, uri);
            if (stage == window::PaneLoadStage::Finished)
                devtools->page_event(label, devtools::PageEventKind::Loaded, uri);
            if (stage != window::PaneLoadStage::Started)
                devtools->targets_changed();
        }
    }

    void title_changed(std::string const& label, std::string const& scope, std::string const& title) override
    {
        auto pane = m_pane.lock();
        if (!pane)
            return;
        page_event(*pane, { .scope = scope, .label = label, .url = std::nullopt, .title = title });
        if (auto devtools = pane->devtools_for(scope))
            devtools->targets_changed();
    }

    void source_changed(std::string const& label, std::string const& scope) override
    {
        if (auto pane = m_pane.lock())
            page_event(*pane, { .scope = scope, .label = label, .url = std::nullopt, .title = std::nullopt });
    }

    void zoom_changed(std::string const& label, std::string const& scope, double zoom) override
    {
        controls(controls_zoom_payload(label, scope, zoom));
    }

    void escape_key(std::string const& label, std::string const& scope) override
    {
        controls(controls_escape_payload(label, scope));
    }

    void handlers_failed(std::string const& label, std::string const& scope) override
    {
        controls(controls_handlers_failed_payload(label, scope));
    }

    std::optional<window::PaneViewSpec> popup_spec(std::string const&, std::string const& scope) override
    {
        auto pane = m_pane.lock();
        if (!pane)
            return std::nullopt;
        return open_browser_popup(*pane, scope);
    }

    void popup_failed(std::string const& scope, std::string const& error) override
    {
        controls(controls_popup_failed_payload(error, scope));
    }

    void popup_opened(window::PaneViewSpec const& popup) override
    {
        auto pane = m_pane.lock();
        if (!pane)
            return;
        // register_browser_popup takes the records' lock, so the work is handed to the blocking
        // pool. The closure copies scope, label and first URI because `popup` is only borrowed for
        // this call. It locks the pane again because the pane may be gone by the time the work
        // runs.
        pane->spawn_blocking([weak = m_pane, scope = popup.scope, label = popup.label, marker = popup.first_uri] {
            if (auto alive = weak.lock())
                register_browser_popup(*alive, scope, label, marker);
        });
    }

private:
    static void page_event(BrowserPane& pane, BrowserPageEvent const& event)
    {
        emit_browser_page_event([&](std::string const& name, OrderedJson payload) { pane.emit_to_main(name, std::move(payload)); }, event);
    }

    // The payload is dropped without notice when the pane is gone. Every controls report goes out
    // under the one CONTROLS_EVENT name.
    void controls(OrderedJson payload)
    {
        if (auto pane = m_pane.lock())
            pane->emit_to_main(std::string(browser_text::CONTROLS_EVENT), std::move(payload));
    }

    std::weak_ptr<BrowserPane> m_pane;
};

}

std::shared_ptr<window::PaneViewListener> make_browser_page_listener(std::weak_ptr<BrowserPane> pane)
{
    return std::make_shared<BrowserPageListener>(std::move(pane));
}

}
