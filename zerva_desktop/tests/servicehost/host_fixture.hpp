#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>

#include "commands/servicehost/servicehost_state.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace zerva::test {

// Whether a process has ended (gone, or a zombie waiting for its reaper).
inline bool process_ended(int pid)
{
    auto stat = os::read_proc_stat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

// A test application whose resource folder holds the fake host as the host
// script. Every test stops the host and waits for its threads before the
// application goes away.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SIGPIPE is left at its default here: writes to a host that died
        // must give EPIPE without the process ignoring the signal.
        auto dist = std::filesystem::path(m_resources.path()) / "desktop-services/dist";
        std::filesystem::create_directories(dist);
        std::filesystem::create_symlink(std::string(ZERVA_TEST_FIXTURES) + "/fake_host.mjs", dist / "host.bundle.mjs");
        auto paths = os::PathServices::system();
        paths.resource_dir = [dir = m_resources.path()] { return os::IoResult<std::string>(dir); };
        m_app = std::make_unique<TestApp>(paths);
    }

    void TearDown() override
    {
        (void)m_app->invoke("main", "servicehost_stop", Json::object());
        EXPECT_TRUE(host_state().threads->wait_idle(std::chrono::seconds(10)));
        m_app.reset();
    }

    TestApp& app() { return *m_app; }
    desktop::ServiceHostState& host_state() { return m_app->app().state<desktop::ServiceHostState>(); }
    std::string const& resources() const { return m_resources.path(); }

    window::InvokeAnswer spawn(std::string const& mode, Json args = Json::object())
    {
        ScopedEnv env("ZERVA_FAKE_HOST_MODE", mode.c_str());
        return m_app->invoke("main", "servicehost_spawn", std::move(args));
    }

    OrderedJson spawn_ready(std::string const& mode, Json args = Json::object())
    {
        return resolved(spawn(mode, std::move(args)));
    }

    void send(std::string const& frame)
    {
        auto answer = m_app->invoke("main", "servicehost_send", Json { { "frame", frame } });
        EXPECT_TRUE(resolved(answer).is_null());
    }

    // Payload texts of every "servicehost://frame" event so far.
    std::vector<std::string> frames() const
    {
        std::vector<std::string> out;
        for (auto const& event : m_app->events()) {
            if (event.name == "servicehost://frame")
                out.push_back(event.payload.get<std::string>());
        }
        return out;
    }

    bool wait_for_frame(std::string const& text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return m_app->wait_for_events([&](auto const& events) {
            for (auto const& event : events) {
                if (event.name == "servicehost://frame" && event.payload.is_string() && event.payload.template get<std::string>() == text)
                    return true;
            }
            return false;
        }, timeout);
    }

    std::vector<TestApp::Event> events_named(std::string const& name) const
    {
        std::vector<TestApp::Event> out;
        for (auto const& event : m_app->events()) {
            if (event.name == name)
                out.push_back(event);
        }
        return out;
    }

    OrderedJson status() { return resolved(m_app->invoke("main", "servicehost_status", Json::object())); }

private:
    TempDir m_resources;
    std::unique_ptr<TestApp> m_app;
};

}
