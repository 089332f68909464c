#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>

#include "app/setup_app.hpp"
#include <zerva/window/app.hpp>
#include <zerva/window/headless/headless_shell.hpp>
#include <zerva/window/resolver.hpp>

namespace zerva::test {

// A headless application with every state registered, driven through the
// real gate and dispatcher. Records channel items and events.
class TestApp {
public:
    struct ChannelItem {
        std::string label;
        uint64_t channel;
        OrderedJson item;
    };
    struct Event {
        std::string target;
        std::string name;
        OrderedJson payload;
    };

    // The program's registrations and configuration over the headless
    // backend, set up and running. `paths` defaults to the system folders.
    // `prepare` runs before the program's set-up: a state it registers is
    // kept (a test's limits in place of the program's).
    explicit TestApp(std::optional<os::PathServices> paths = std::nullopt,
        std::function<void(window::App&)> const& prepare = {});
    ~TestApp();

    window::App& app() { return m_shell->app(); }
    window::HeadlessBackend& backend() { return m_shell->backend(); }
    window::HeadlessShell& shell() { return *m_shell; }

    // Invokes through the page-call road as a page of the application in the
    // window `label` would, and waits for the answer.
    window::InvokeAnswer invoke(std::string const& label, std::string const& command, Json args,
        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    window::InvokeAnswer invoke_bytes(std::string const& label, std::string const& command, std::vector<uint8_t> bytes,
        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::vector<ChannelItem> channel_items(uint64_t channel) const;
    std::vector<Event> events() const;
    // Waits until `predicate(items of channel)` holds or the timeout passes.
    bool wait_for_channel(uint64_t channel, std::function<bool(std::vector<ChannelItem> const&)> predicate,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_events(std::function<bool(std::vector<Event> const&)> predicate,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    std::unique_ptr<window::HeadlessShell> m_shell;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<ChannelItem> m_items;
    std::vector<Event> m_events;
};

// The answer's resolved JSON (fails the test when it was not resolved).
OrderedJson resolved(window::InvokeAnswer const& answer);
// The rejection text (fails the test when it was not rejected).
std::string rejected(window::InvokeAnswer const& answer);

// A fresh temp folder removed (recursively) at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    [[nodiscard]] std::string const& path() const { return m_path; }
    [[nodiscard]] std::string file(std::string_view relative) const;

private:
    std::string m_path;
};

}
