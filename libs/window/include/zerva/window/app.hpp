/*
 * Bundles what commands and handlers need: fixed app info and path services, a state registry, a
 * runtime created lazily, and a non-owning pointer to the backend through which posting and
 * emitting are forwarded.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <zerva/os/paths.hpp>

#include <zerva/window/backend.hpp>
#include <zerva/window/runtime.hpp>
#include <zerva/window/state_registry.hpp>

namespace zerva::window {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

// The application handle commands and handlers reach everything through:
// the state registry, the shared runtime, the path services, the backend.
class App {
public:
    // Info and paths are taken by value and moved in; only the backend's address is kept.
    App(AppInfo info, os::PathServices paths, Backend& backend)
        : m_info(std::move(info))
        , m_paths(std::move(paths))
        , m_backend(&backend)
    {
    }

    [[nodiscard]] AppInfo const& info() const { return m_info; }
    [[nodiscard]] os::PathServices const& paths() const { return m_paths; }
    [[nodiscard]] StateRegistry& states() { return m_states; }
    template<typename T>
    [[nodiscard]] T& state() { return m_states.get<T>(); }
    // The backend is not owned, so it must outlive the App.
    [[nodiscard]] Backend& backend() { return *m_backend; }

    // Created on first use; lives until the application does.
    [[nodiscard]] Runtime& runtime()
    {
        // call_once makes the first creation safe when several threads ask at once; later calls
        // return the same Runtime.
        std::call_once(m_runtime_once, [this] { m_runtime = std::make_unique<Runtime>(); });
        return *m_runtime;
    }

    void post_to_main(std::function<void()> task) { m_backend->post_to_main(std::move(task)); }
    void emit_all(std::string const& event, OrderedJson payload) { m_backend->emit_all(event, std::move(payload)); }
    void emit_to(std::string const& label, std::string const& event, OrderedJson payload) { m_backend->emit_to(label, event, std::move(payload)); }

private:
    AppInfo m_info;
    os::PathServices m_paths;
    Backend* m_backend;
    StateRegistry m_states;
    std::once_flag m_runtime_once;
    std::unique_ptr<Runtime> m_runtime;
};

}
