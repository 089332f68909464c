/*
 * Plain record helpers for browser sessions: copying a session, checking bounds, editing and
 * querying the tab list, building the reply for the front end, and deriving the names a page
 * carries. A scope is hashed, the hash goes into page and popup labels, and each label in turn
 * gives the page's marker URL and identity script.
 */
#include "commands/browser/browser_records.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <zerva/base/digest.hpp>

#include "commands/browser/browser_texts.hpp"

namespace zerva::desktop {

BrowserSession snapshot_browser_session(BrowserSession const& session)
{
    return session;
}

CommandResult<Bounds> validate_browser_bounds(Bounds const& bounds)
{
    auto finite = std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) && std::isfinite(bounds.height);
    // NaN and infinities fail isfinite. For example, a width of 0.5 or 16384.5 fails, 1 and 16384
    // pass, and x = -1 fails.
    auto size_ok = [](double size) { return size >= 1 && size <= BROWSER_BOUNDS_MAX_SIZE; };
    if (!finite || bounds.x < 0 || bounds.y < 0 || !size_ok(bounds.width) || !size_ok(bounds.height))
        return fail(CommandError::message(std::string(browser_text::INVALID_BOUNDS)));
    return bounds;
}

void remove_browser_tab(BrowserSession& session, std::string_view label)
{
    std::erase_if(session.tabs, [&](BrowserTab const& tab) { return tab.label == label; });
}

bool has_tab(BrowserSession const& session, std::string_view label)
{
    return std::any_of(session.tabs.begin(), session.tabs.end(), [&](BrowserTab const& tab) { return tab.label == label; });
}

OrderedJson browser_session_reply(BrowserSession const& session)
{
    auto tabs = OrderedJson::array();
    for (auto const& tab : session.tabs)
        tabs.push_back(OrderedJson { { "label", tab.label }, { "marker", tab.marker }, { "popup", tab.popup } });
    return OrderedJson {
        { "scope", session.scope },
        { "cdpPort", session.cdpPort },
        { "tabs", std::move(tabs) },
        { "activeLabel", session.activeLabel },
        { "bounds", OrderedJson { { "x", session.bounds.x }, { "y", session.bounds.y }, { "width", session.bounds.width }, { "height", session.bounds.height } } },
        { "zoom", session.zoom },
    };
}

std::string browser_scope_hash(std::string_view scope)
{
    return sha256_hex(scope);
}

std::string browser_page_label(std::string_view scope_hash, uint64_t number)
{
    return fmt::format("browser-{}-{}", scope_hash, number);
}

// Page labels end in a bare number and popup labels end in "popup-" and a number, so the two never
// collide within one scope.
std::string browser_popup_label(std::string_view scope_hash, uint64_t number)
{
    return fmt::format("browser-{}-popup-{}", scope_hash, number);
}

std::string browser_page_marker(std::string_view label)
{
    return fmt::format("about:blank#zerva-native-{}", label);
}

// The doubled braces are fmt escapes for the literal braces of the property descriptor.
std::string browser_identity_script(std::string_view label)
{
    // Labels are ASCII letters, digits and "-": the JSON string is also a
    // plain JavaScript string literal.
    return fmt::format("Object.defineProperty(globalThis,'__zervaNativeView',{{value:{},configurable:false}});", to_json_text(Json(std::string(label))));
}

}
