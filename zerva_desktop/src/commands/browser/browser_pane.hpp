#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <zerva/base/result.hpp>
#include <zerva/window/app.hpp>
#include <zerva/window/browser_pane_host.hpp>

#include "commands/browser/browser_events.hpp"
#include "commands/browser/native_browser_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

namespace devtools {
class DevtoolsLoop;
}

struct BrowserPaneLimits {
    std::chrono::milliseconds viewport_wait { std::chrono::seconds(5) };
    std::chrono::milliseconds history_wait { std::chrono::seconds(5) };
};

// What the pane reaches outside its records. Tests give fakes.
struct BrowserPaneServices {
    // Null when the backend shows no windows: every page operation then
    // fails with "主窗口已关闭".
    window::BrowserPaneHost* host { nullptr };
    MainEmitter emit_to_main;
    std::function<void(std::function<void()>)> spawn_blocking;
    // The folder the scopes' profile folders go in:
    // <roaming data>/<identifier>/native-browser.
    std::function<CommandResult<std::string>()> profile_root;
    BrowserPaneLimits limits;
};

// The browser pane's machinery beside its records: the page host, the
// event emitter, the DevTools endpoints' loop and their index by scope.
class BrowserPane : public std::enable_shared_from_this<BrowserPane> {
public:
    BrowserPane(NativeBrowserState& state, BrowserPaneServices services);
    ~BrowserPane();

    [[nodiscard]] NativeBrowserState& state() { return m_state; }
    [[nodiscard]] window::BrowserPaneHost& host() { return *m_host; }
    [[nodiscard]] BrowserPaneLimits const& limits() const { return m_services.limits; }
    void emit_to_main(std::string const& event, OrderedJson payload) const;
    void spawn_blocking(std::function<void()> work) const { m_services.spawn_blocking(std::move(work)); }

    // <profile root>/<scope hash>, created with its parents.
    [[nodiscard]] CommandResult<std::string> ensure_profile_folder(std::string const& scope_hash) const;
    [[nodiscard]] CommandResult<std::string> profile_folder(std::string const& scope_hash) const;

    // Starts a session's endpoint (bound and listening on return) and files
    // it by scope for the page events.
    [[nodiscard]] CommandResult<std::shared_ptr<DevtoolsEndpoint>> start_devtools(std::string const& scope);
    // The scope's endpoint, without the map lock (callable on the event loop).
    [[nodiscard]] std::shared_ptr<DevtoolsEndpoint> devtools_for(std::string const& scope) const;

    // Connects the host's page reports to this pane. Once, after the pane is
    // owned by a shared_ptr.
    void listen_to_host();
    // Ends the endpoints' loop and waits for it (never from that loop): the
    // owner of the records calls it before they go.
    void stop_devtools();

private:
    NativeBrowserState& m_state;
    BrowserPaneServices m_services;
    std::unique_ptr<window::BrowserPaneHost> m_no_display;
    window::BrowserPaneHost* m_host;

    mutable std::mutex m_devtools_lock;
    std::shared_ptr<devtools::DevtoolsLoop> m_devtools_loop;
    std::unordered_map<std::string, std::weak_ptr<DevtoolsEndpoint>> m_devtools;
};

// The application's pane, made on first use from the app's services.
[[nodiscard]] BrowserPane& browser_pane(window::App& app);

}
