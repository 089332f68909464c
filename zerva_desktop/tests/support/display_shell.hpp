#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include "app/config.hpp"
#include "app/command_families.hpp"
#include "app/main_window_events.hpp"
#include "app/setup_app.hpp"
#include "app/startup.hpp"
#include "support/test_app.hpp"
#include <zerva/window/gtk/gtk_shell.hpp>
#include <zerva/window/invoke_key.hpp>

namespace zerva::test {

// The real GTK shell with the program's configuration and front end, run
// in-process on the test's main thread while a scenario drives it from a
// second thread. Extra commands can sit in front of the real gate, and an
// extra listener can watch the window events after the application's own.
class DisplayShell {
public:
    using Scenario = std::function<void(DisplayShell&)>;
    // Changes the program's host context before the shell is built (another
    // start origin, say).
    using ContextChange = std::function<void(window::HostContext&)>;

    explicit DisplayShell(window::InvokeHandler extra_commands = {}, ContextChange change_context = {},
        window::WindowEventListener window_events = {})
    {
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("XDG_DATA_HOME", m_home.file("data").c_str(), 1);
        setenv("XDG_CACHE_HOME", m_home.file("cache").c_str(), 1);
        auto context = desktop::build_host_context();
        EXPECT_TRUE(context.has_value());
        if (change_context)
            change_context(*context);
        auto key = window::generate_invoke_key();
        m_invoke_key = *key;
        window::GtkShellBuilder builder(*key);
        desktop::register_application(builder);
        if (window_events)
            builder.add_window_event_listener(std::move(window_events));
        builder.set_invoke_handler([extra = std::move(extra_commands)](window::InvokeCall& call) {
            if (extra && extra(call))
                return true;
            return desktop::invoke_application(call);
        });
        auto shell = builder.build_gtk(std::move(*context));
        EXPECT_TRUE(shell.has_value());
        m_shell = std::move(*shell);
    }

    // Runs the loop until the scenario ends (it then asks for exit); the
    // loop's exit code.
    int run(Scenario scenario)
    {
        std::thread driver;
        int code = m_shell->run([&](window::App&, window::RunEvent event) {
            if (event != window::RunEvent::Ready)
                return;
            driver = std::thread([this, scenario] {
                scenario(*this);
                m_shell->request_exit(0);
            });
        });
        if (driver.joinable())
            driver.join();
        return code;
    }

    window::GtkShell& shell() { return *m_shell; }
    // The invoke key of this run, as the page interface carries it.
    std::string const& invoke_key() const { return m_invoke_key; }

    // Runs `body` (an async function body) in the page of `label` and waits
    // for the JSON of its result; an error message starts with "error: ".
    std::string js(std::string const& label, std::string const& body, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        auto done = std::make_shared<std::promise<std::string>>();
        auto future = done->get_future();
        m_shell->post_to_main([this, label, body, done] {
            m_shell->call_in_page(label, body, [done](Result<std::string> result) {
                done->set_value(result ? *result : "error: " + result.error().message);
            });
        });
        if (future.wait_for(limit) != std::future_status::ready)
            return "error: timed out";
        return future.get();
    }

    // Polls a condition of the page until it holds (it is then "true").
    bool wait_for(std::string const& label, std::string const& condition, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (js(label, "return !!(" + condition + ");") == "true")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Runs `work` on the main thread and waits for it.
    template<typename F>
    auto on_main(F work) -> decltype(work())
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto future = task.get_future();
        auto shared = std::make_shared<decltype(task)>(std::move(task));
        m_shell->post_to_main([shared] { (*shared)(); });
        return future.get();
    }

private:
    TempDir m_home;
    std::string m_invoke_key;
    std::unique_ptr<window::GtkShell> m_shell;
};

}
