/*
 * Collects what the application registers on a builder into one record that a backend's build()
 * then reads. Each register call on CollectingShellBuilder appends to a list in
 * ShellRegistrations, keeping order and duplicates; each set call replaces the earlier value.
 * Backends reach the record through the protected member.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zerva/window/invoke_router.hpp>
#include <zerva/window/shell.hpp>

namespace zerva::window {

// What a builder collected before the loop exists.
struct ShellRegistrations {
    std::string invoke_key;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    std::vector<std::pair<std::string, SchemeHandler>> preview_schemes;
    std::vector<Plugin> plugins;
    SetupHook setup;
    std::vector<WindowEventListener> window_listeners;
    InvokeHandler invoke_handler;

    // A linear scan over the registered plugins. A plugin registered twice still answers true, and
    // an empty list answers false.
    [[nodiscard]] bool has_plugin(Plugin plugin) const
    {
        for (auto registered : plugins) {
            if (registered == plugin)
                return true;
        }
        return false;
    }
};

// The collecting half every backend's builder shares; a backend adds build().
class CollectingShellBuilder : public ShellBuilder {
public:
    explicit CollectingShellBuilder(std::string invoke_key) { m_registrations.invoke_key = std::move(invoke_key); }

    // Appends without checking names, so the same scheme registered twice leaves two entries in
    // registration order.
    void register_scheme(std::string scheme, SchemeHandler handler) override { m_registrations.schemes.emplace_back(std::move(scheme), std::move(handler)); }
    void register_preview_scheme(std::string scheme, SchemeHandler handler) override
    {
        m_registrations.preview_schemes.emplace_back(std::move(scheme), std::move(handler));
    }
    void register_plugin(Plugin plugin) override { m_registrations.plugins.push_back(plugin); }
    // Setting the hook again replaces the earlier one, and the same holds for the invoke handler
    // below.
    void set_setup_hook(SetupHook hook) override { m_registrations.setup = std::move(hook); }
    void add_window_event_listener(WindowEventListener listener) override { m_registrations.window_listeners.push_back(std::move(listener)); }
    void set_invoke_handler(InvokeHandler handler) override { m_registrations.invoke_handler = std::move(handler); }

protected:
    ShellRegistrations m_registrations;
};

}
