#pragma once

// What the browser pane's display tests share: the pane's command run as the
// front end runs it, the page sockets of the DevTools endpoint, xdotool.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/os/child_process.hpp>

#include "browser/devtools_client.hpp"
#include "commands/browser/browser_records.hpp"
#include "support/display_shell.hpp"
#include "support/managed_display.hpp"

namespace zerva::test {

// Keys go to the focused window, and on the suite's shared display any
// other display test's window may take the focus between a focus request
// and a key: a test that types gets a display of its own, which this process
// (GTK and xdotool alike) then uses.
inline Result<void, std::string> use_own_display(ManagedDisplay& display)
{
    if (auto missing = ManagedDisplay::missing_tools())
        return fail(*missing);
    if (auto started = display.start(); !started)
        return started;
    setenv("DISPLAY", display.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return {};
}

inline std::string page_label(std::string const& scope, uint64_t number)
{
    return desktop::browser_page_label(desktop::browser_scope_hash(scope), number);
}

// Runs the command as the front end does; {"error": text} on a rejection.
inline Json pane(DisplayShell& d, Json command)
{
    auto text = d.js("main", "try { return await zerva.invoke('native_browser_command', {command: " + command.dump()
            + "}); } catch (e) { return {error: e}; }");
    return Json::parse(text, nullptr, false);
}

// Starts recording the pane's two events in "main" (window.__pane).
inline bool listen_to_pane_events(DisplayShell& d)
{
    return d.js("main", R"(
        window.__pane = [];
        await zerva.event.listen('zerva-native-browser-page', (e) => window.__pane.push({ kind: 'page', ...e.payload }));
        await zerva.event.listen('zerva-native-browser-controls', (e) => window.__pane.push({ kind: 'controls', ...e.payload }));
        return 'listening';)")
        == "\"listening\"";
}

inline bool heard_matching(DisplayShell& d, std::string const& condition)
{
    return d.wait_for("main", "window.__pane.filter((e) => " + condition + ").length");
}

inline int count_matching(DisplayShell& d, std::string const& condition)
{
    auto text = d.js("main", "return window.__pane.filter((e) => " + condition + ").length;");
    return std::atoi(text.c_str());
}

inline std::string js_text(std::string const& text)
{
    return Json(text).dump();
}

inline std::string loopback_host(uint16_t port)
{
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// A page socket of the endpoint, upgraded.
inline std::unique_ptr<RawClient> page_socket(uint16_t port, std::string const& label)
{
    auto client = std::make_unique<RawClient>(port);
    auto upgraded = client->upgrade("/devtools/page/" + label, loopback_host(port));
    if (!upgraded || upgraded->status != 101)
        return nullptr;
    return client;
}

inline Json evaluate(RawClient& client, int id, std::string const& expression)
{
    auto answer = client.call(id, "Runtime.evaluate", { { "expression", expression }, { "returnByValue", true }, { "awaitPromise", true } });
    if (!answer || !answer->contains("result"))
        return Json();
    return (*answer)["result"]["result"].value("value", Json());
}

inline bool xdotool(std::vector<std::string> args)
{
    auto child = os::spawn({ .program = "xdotool", .args = std::move(args) });
    if (!child)
        return false;
    auto status = child->wait();
    return status && status->success();
}

}
