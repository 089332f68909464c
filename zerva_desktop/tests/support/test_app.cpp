/*
 * Implements the test harness. TempDir makes a unique folder under the system temp path and
 * removes it recursively. TestApp builds the program's headless shell with a fresh invoke key and
 * records channel items and events under one mutex with a condition variable. Invokes are answered
 * by waiting on a promise with a timeout, and resolved() and rejected() unpack an answer or fail
 * the test.
 */
#include "support/test_app.hpp"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <zerva/os/signals.hpp>

#include "app/app_identity.hpp"
#include "app/config.hpp"
#include "app/main_window_events.hpp"
#include "app/startup.hpp"
#include <zerva/window/invoke_key.hpp>

namespace zerva::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zerva-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which needs the writable buffer a std::string gives.
    char* made = ::mkdtemp(pattern.data());
    // On failure the path is empty, so the destructor removes nothing.
    m_path = made ? made : "";
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!m_path.empty()) {
        // Tests may leave folders without permissions behind.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            // Owner permissions are added before increment() descends into the folder, so an
            // unreadable folder becomes walkable in time. Symlinks are skipped so that targets
            // outside the folder keep their permissions.
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string TempDir::file(std::string_view relative) const
{
    return m_path + "/" + std::string(relative);
}

TestApp::TestApp(std::optional<os::PathServices> paths, std::function<void(window::App&)> const& prepare)
{
    // As in the program: writes to dead children give EPIPE.
    os::ignore_sigpipe();
    auto key = window::generate_invoke_key();
    EXPECT_TRUE(key.has_value());
    // On a failed key the test has already failed above; an empty key just lets construction go
    // on.
    window::HeadlessShellBuilder builder(key ? *key : std::string());
    desktop::register_application(builder);
    auto context = desktop::build_host_context();
    EXPECT_TRUE(context.has_value());
    if (paths)
        context->paths = std::move(*paths);
    m_shell = builder.build_headless(std::move(*context));
    // The observers are set before start() so that items and events sent during startup are
    // recorded too.
    m_shell->backend().set_observers({
        .on_channel = [this](std::string const& label, uint64_t channel, OrderedJson const& item) {
            std::lock_guard guard(m_lock);
            m_items.push_back(ChannelItem { label, channel, item });
            // Wakes any wait_for_channel or wait_for_events caller so it can check its predicate
            // again.
            m_changed.notify_all();
        },
        .on_event = [this](std::string const& target, std::string const& name, OrderedJson const& payload) {
            std::lock_guard guard(m_lock);
            m_events.push_back(Event { target, name, payload });
            m_changed.notify_all();
        },
    });
    if (prepare)
        prepare(m_shell->app());
    auto started = m_shell->start(desktop::on_run_event);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
}

TestApp::~TestApp()
{
    // The observers capture this, so the backend is drained before the shell, and with it the
    // observers, is destroyed.
    m_shell->backend().drain();
    m_shell.reset();
}

namespace {

window::InvokeAnswer invoke_body(window::HeadlessShell& shell, std::string const& label,
    std::string const& command, window::InvokeBody body, std::chrono::milliseconds timeout)
{
    // The promise is shared with the resolver, so an answer that arrives after a timeout still has
    // a live promise to set.
    auto promise = std::make_shared<std::promise<window::InvokeAnswer>>();
    auto future = promise->get_future();
    window::IpcCall call { .command = command, .body = std::move(body), .headers = {} };
    shell.invoke(shell.app_sender(label), std::move(call),
        window::Resolver([promise](window::InvokeAnswer answer) { promise->set_value(std::move(answer)); }));
    if (future.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "no answer to " << command << " within the timeout";
        // A timeout comes back as a rejection, so callers never block past the limit.
        return window::Rejected { OrderedJson("test timeout") };
    }
    return future.get();
}

}

window::InvokeAnswer TestApp::invoke(std::string const& label, std::string const& command, Json args, std::chrono::milliseconds timeout)
{
    return invoke_body(*m_shell, label, command, std::move(args), timeout);
}

window::InvokeAnswer TestApp::invoke_bytes(std::string const& label, std::string const& command, std::vector<uint8_t> bytes, std::chrono::milliseconds timeout)
{
    return invoke_body(*m_shell, label, command, std::move(bytes), timeout);
}

std::vector<TestApp::ChannelItem> TestApp::channel_items(uint64_t channel) const
{
    std::lock_guard guard(m_lock);
    std::vector<ChannelItem> out;
    for (auto const& item : m_items) {
        if (item.channel == channel)
            out.push_back(item);
    }
    return out;
}

std::vector<TestApp::Event> TestApp::events() const
{
    std::lock_guard guard(m_lock);
    return m_events;
}

bool TestApp::wait_for_channel(uint64_t channel, std::function<bool(std::vector<ChannelItem> const&)> predicate, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(m_lock);
    for (;;) {
        // The channel's items are rebuilt on every wake. The predicate runs with m_lock held, so
        // it must not call channel_items() or events(): the mutex is not recursive.
        std::vector<ChannelItem> items;
        for (auto const& item : m_items) {
            if (item.channel == channel)
                items.push_back(item);
        }
        if (predicate(items))
            return true;
        // wait_until releases the lock while waiting. A spurious wake just re-checks the
        // predicate, and only a deadline timeout returns false.
        if (m_changed.wait_until(guard, deadline) == std::cv_status::timeout)
            return false;
    }
}

bool TestApp::wait_for_events(std::function<bool(std::vector<Event> const&)> predicate, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(m_lock);
    for (;;) {
        if (predicate(m_events))
            return true;
        if (m_changed.wait_until(guard, deadline) == std::cv_status::timeout)
            return false;
    }
}

OrderedJson resolved(window::InvokeAnswer const& answer)
{
    if (auto const* ok = std::get_if<window::ResolvedJson>(&answer))
        return ok->value;
    if (auto const* err = std::get_if<window::Rejected>(&answer))
        ADD_FAILURE() << "rejected: " << to_json_text(err->value);
    else
        ADD_FAILURE() << "resolved with bytes, not JSON";
    return OrderedJson();
}

std::string rejected(window::InvokeAnswer const& answer)
{
    if (auto const* err = std::get_if<window::Rejected>(&answer)) {
        // A string rejection comes back as its bare text; any other value comes back as JSON text.
        if (err->value.is_string())
            return err->value.get<std::string>();
        return to_json_text(err->value);
    }
    ADD_FAILURE() << "not rejected";
    return {};
}

}
