/*
 * Builds the JSON payloads of the two native browser events and sends them to the main web view
 * through a MainEmitter. Page events carry scope, label, URL and title, with missing values as
 * null. Controls events come in four shapes, each written with its keys already in byte order.
 */
#include "commands/browser/browser_events.hpp"

#include <cmath>

#include "commands/browser/browser_texts.hpp"

namespace zerva::desktop {

OrderedJson browser_page_event_json(BrowserPageEvent const& event)
{
    return OrderedJson {
        { "scope", event.scope },
        { "label", event.label },
        { "url", text_or_null(event.url) },
        { "title", text_or_null(event.title) },
    };
}

void emit_browser_page_event(MainEmitter const& emit, BrowserPageEvent const& event)
{
    emit(std::string(browser_text::PAGE_EVENT), browser_page_event_json(event));
}

// Each payload below lists its keys in byte order by hand:
// "error" < "key" < "label" < "scope" < "zoom".
OrderedJson controls_zoom_payload(std::string const& label, std::string const& scope, std::optional<double> zoom)
{
    // NaN and infinities are sent as null: a zoom of 1.25 goes out as a number, and an absent or
    // infinite one as null.
    auto value = zoom && std::isfinite(*zoom) ? OrderedJson(*zoom) : OrderedJson(nullptr);
    return OrderedJson { { "label", label }, { "scope", scope }, { "zoom", std::move(value) } };
}

OrderedJson controls_escape_payload(std::string const& label, std::string const& scope)
{
    return OrderedJson { { "key", "Escape" }, { "label", label }, { "scope", scope } };
}

OrderedJson controls_handlers_failed_payload(std::string const& label, std::string const& scope)
{
    return OrderedJson { { "error", browser_text::HANDLERS_FAILED }, { "label", label }, { "scope", scope } };
}

// A popup failure has no label, only the error text and the scope.
OrderedJson controls_popup_failed_payload(std::string const& error, std::string const& scope)
{
    return OrderedJson { { "error", error }, { "scope", scope } };
}

void emit_controls_event(MainEmitter const& emit, OrderedJson payload)
{
    emit(std::string(browser_text::CONTROLS_EVENT), std::move(payload));
}

}
