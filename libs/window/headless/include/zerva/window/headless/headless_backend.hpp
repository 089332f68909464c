#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zerva/window/backend.hpp>
#include <zerva/window/channel.hpp>
#include <zerva/window/desktop_services.hpp>
#include <zerva/window/event_hub.hpp>
#include <zerva/window/headless/fake_child_views.hpp>

namespace zerva::window {

// Records desktop calls instead of making them; answers are settable.
class RecordingDesktopServices final : public DesktopServices {
public:
    struct Call {
        std::string action;
        std::vector<std::string> args;
    };

    [[nodiscard]] Result<void> open_uri(std::string const& uri) override;
    [[nodiscard]] Result<void> open_with_app(std::string const& desktop_id, std::string const& path) override;
    [[nodiscard]] Result<void> show_in_folder(std::string const& path) override;
    [[nodiscard]] Result<void> copy_text_to_clipboard(std::string const& text) override;
    [[nodiscard]] Result<std::optional<std::string>> pick_folder(std::string const& title) override;

    [[nodiscard]] std::vector<Call> calls() const;
    // The next answer of an action ("open_uri", "open_with_app", ...): an
    // error message, or success when unset.
    void fail_next(std::string const& action, std::string message);
    void set_picked_folder(std::optional<std::string> folder);

private:
    [[nodiscard]] Result<void> record(std::string action, std::vector<std::string> args);
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
    std::vector<std::pair<std::string, std::string>> m_failures;
    std::optional<std::string> m_picked;
};

// A window backend without a display: the event loop is a queue run on one
// thread; channel items and events go to observer callbacks.
class HeadlessBackend final : public Backend {
public:
    struct Observers {
        // The label of the view, the channel id, the item.
        std::function<void(std::string const&, uint64_t, OrderedJson const&)> on_channel;
        // "*" for every view, else the target label.
        std::function<void(std::string const&, std::string const&, OrderedJson const&)> on_event;
    };

    HeadlessBackend();
    ~HeadlessBackend() override;

    void set_observers(Observers observers);

    // The page listeners of events ("plugin:event|listen"); emits reach them
    // as well as the observer.
    [[nodiscard]] EventHub& events() { return m_events; }

    void post_to_main(std::function<void()> task) override;
    [[nodiscard]] bool on_main_thread() const override;
    void emit_all(std::string const& event, OrderedJson payload) override;
    void emit_to(std::string const& label, std::string const& event, OrderedJson payload) override;
    DesktopServices& desktop() override { return m_desktop; }
    RecordingDesktopServices& recording_desktop() { return m_desktop; }
    bool request_exit(int code) override;
    // No windows exist here: records the request and answers false.
    bool close_window(std::string const& label) override;
    [[nodiscard]] std::vector<std::string> close_requests() const;
    ChildViewHost& child_views() override { return m_child_views; }
    [[nodiscard]] FakeChildViews& fake_child_views() { return m_child_views; }

    // Runs the loop on the calling thread until request_exit; returns the code.
    int run();
    // Runs the loop on a thread of its own (tests); stopped by the destructor.
    void start_loop_thread();
    // Waits until every task posted so far has run.
    void drain();

    // The channel sink of a view of this label. Closing it makes every send
    // fail, as a navigation would.
    std::shared_ptr<ChannelSink> channel_sink(std::string const& label);
    void close_view(std::string const& label);

private:
    class Sink;
    void loop();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::optional<int> m_exit_code;
    std::thread::id m_loop_thread;
    std::thread m_own_thread;
    Observers m_observers;
    std::mutex m_observer_lock;
    std::vector<std::pair<std::string, std::shared_ptr<Sink>>> m_sinks;
    RecordingDesktopServices m_desktop;
    EventHub m_events;
    std::vector<std::string> m_close_requests;
    FakeChildViews m_child_views { *this };
};

}
