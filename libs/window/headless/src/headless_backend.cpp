/*
 * Runs a display-less window backend: tasks posted from any thread join one FIFO queue that loop
 * drains on a single thread until an exit code is set and the queue is empty. Emits go to the
 * event hub and then to the observer, channel items reach the observer through one sink per label,
 * and desktop calls are only recorded. m_lock guards the queue, exit code, loop thread id, sinks
 * and close requests; m_observer_lock serialises every observer callback.
 */
#include <zerva/window/headless/headless_backend.hpp>

#include <future>

namespace zerva::window {

Result<void> RecordingDesktopServices::record(std::string action, std::vector<std::string> args)
{
    std::lock_guard guard(m_lock);
    m_calls.push_back(Call { action, std::move(args) });
    // Each call is logged, and the first failure queued for its action is consumed: after
    // fail_next("open_uri", "a") and fail_next("open_uri", "b"), open_uri fails with a, then b,
    // then succeeds.
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        if (it->first == action) {
            auto message = it->second;
            m_failures.erase(it);
            return fail(Error { message });
        }
    }
    return {};
}

Result<void> RecordingDesktopServices::open_uri(std::string const& uri) { return record("open_uri", { uri }); }
Result<void> RecordingDesktopServices::open_with_app(std::string const& desktop_id, std::string const& path) { return record("open_with_app", { desktop_id, path }); }
Result<void> RecordingDesktopServices::show_in_folder(std::string const& path) { return record("show_in_folder", { path }); }
Result<void> RecordingDesktopServices::copy_text_to_clipboard(std::string const& text) { return record("copy_text_to_clipboard", { text }); }

Result<std::optional<std::string>> RecordingDesktopServices::pick_folder(std::string const& title)
{
    auto recorded = record("pick_folder", { title });
    if (!recorded)
        return fail(recorded.error());
    // The picked folder is not cleared after use, so every successful pick_folder answers the same
    // value until set_picked_folder changes it.
    std::lock_guard guard(m_lock);
    return m_picked;
}

std::vector<RecordingDesktopServices::Call> RecordingDesktopServices::calls() const
{
    std::lock_guard guard(m_lock);
    return m_calls;
}

void RecordingDesktopServices::fail_next(std::string const& action, std::string message)
{
    std::lock_guard guard(m_lock);
    m_failures.emplace_back(action, std::move(message));
}

void RecordingDesktopServices::set_picked_folder(std::optional<std::string> folder)
{
    std::lock_guard guard(m_lock);
    m_picked = std::move(folder);
}

// A reader thread can hold a channel past the backend's life (its child
// exited, the app is being destroyed): the sink forgets the backend when it
// closes, and the backend closes every sink before it goes.
class HeadlessBackend::Sink final : public ChannelSink {
public:
    Sink(HeadlessBackend& backend, std::string label)
        : m_backend(&backend)
        , m_label(std::move(label))
    {
    }
    bool send(uint64_t channel_id, OrderedJson item) override
    {
        // The sink lock is held through the observer call, so close waits for a send in progress
        // and no callback reaches the backend once close returns; the order is sink lock, then
        // observer lock.
        std::lock_guard guard(m_lock);
        if (!m_backend)
            return false;
        // One lock for ordering: items of one channel are observed in the
        // order they were sent.
        std::lock_guard observer_guard(m_backend->m_observer_lock);
        if (m_backend->m_observers.on_channel)
            m_backend->m_observers.on_channel(m_label, channel_id, item);
        return true;
    }
    void close()
    {
        std::lock_guard guard(m_lock);
        m_backend = nullptr;
    }

private:
    std::mutex m_lock;
    HeadlessBackend* m_backend;
    std::string m_label;
};

HeadlessBackend::HeadlessBackend() = default;

HeadlessBackend::~HeadlessBackend()
{
    // The loop thread is stopped first so no task runs while the sinks close; request_exit keeps
    // an exit code set earlier.
    if (m_own_thread.joinable()) {
        request_exit(0);
        m_own_thread.join();
    }
    std::vector<std::pair<std::string, std::shared_ptr<Sink>>> sinks;
    {
        std::lock_guard guard(m_lock);
        sinks.swap(m_sinks);
    }
    // Sinks still held elsewhere outlive the backend but answer false to every send.
    for (auto& [label, sink] : sinks)
        sink->close();
}

void HeadlessBackend::set_observers(Observers observers)
{
    std::lock_guard guard(m_observer_lock);
    m_observers = std::move(observers);
}

void HeadlessBackend::post_to_main(std::function<void()> task)
{
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

bool HeadlessBackend::on_main_thread() const
{
    std::lock_guard guard(m_lock);
    // Until a loop has started the id is default, so this answers false on every thread.
    return std::this_thread::get_id() == m_loop_thread;
}

void HeadlessBackend::emit_all(std::string const& event, OrderedJson payload)
{
    m_events.emit_all(event, payload);
    std::lock_guard guard(m_observer_lock);
    if (m_observers.on_event)
        m_observers.on_event("*", event, payload);
}

void HeadlessBackend::emit_to(std::string const& label, std::string const& event, OrderedJson payload)
{
    m_events.emit_to(label, event, payload);
    std::lock_guard guard(m_observer_lock);
    if (m_observers.on_event)
        m_observers.on_event(label, event, payload);
}

bool HeadlessBackend::request_exit(int code)
{
    {
        std::lock_guard guard(m_lock);
        // The first code wins: request_exit(101) followed by the destructor's request_exit(0)
        // still exits with 101.
        if (!m_exit_code)
            m_exit_code = code;
    }
    m_wake.notify_all();
    return true;
}

bool HeadlessBackend::close_window(std::string const& label)
{
    std::lock_guard guard(m_lock);
    m_close_requests.push_back(label);
    return false;
}

std::vector<std::string> HeadlessBackend::close_requests() const
{
    std::lock_guard guard(m_lock);
    return m_close_requests;
}

void HeadlessBackend::loop()
{
    std::unique_lock guard(m_lock);
    m_loop_thread = std::this_thread::get_id();
    for (;;) {
        m_wake.wait(guard, [&] { return !m_tasks.empty() || m_exit_code; });
        // Exit waits for the queue to empty, so tasks posted before or along with request_exit
        // still run.
        if (m_tasks.empty() && m_exit_code)
            return;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // The task runs unlocked so it can post further tasks or ask for exit without deadlock.
        guard.unlock();
        task();
        // Destroys the task's captures before relocking, so a capture whose destructor posts or
        // checks the thread does not block on m_lock.
        task = nullptr;
        guard.lock();
    }
}

int HeadlessBackend::run()
{
    loop();
    std::lock_guard guard(m_lock);
    return m_exit_code.value_or(0);
}

void HeadlessBackend::start_loop_thread()
{
    std::promise<void> started;
    auto ready = started.get_future();
    m_own_thread = std::thread([this, &started] {
        {
            // The id is set before start_loop_thread returns, so on_main_thread is right from then
            // on; capturing started by reference holds because the caller waits on it.
            std::lock_guard guard(m_lock);
            m_loop_thread = std::this_thread::get_id();
        }
        started.set_value();
        loop();
    });
    ready.wait();
}

// Because the queue is FIFO, the marker runs only after every earlier task; the loop must be
// running on another thread, or this waits forever.
void HeadlessBackend::drain()
{
    std::promise<void> done;
    auto finished = done.get_future();
    post_to_main([&] { done.set_value(); });
    finished.wait();
}

std::shared_ptr<ChannelSink> HeadlessBackend::channel_sink(std::string const& label)
{
    std::lock_guard guard(m_lock);
    // One sink per label: repeated calls return the same sink until close_view removes it.
    for (auto& [name, sink] : m_sinks) {
        if (name == label)
            return sink;
    }
    auto sink = std::make_shared<Sink>(*this, label);
    m_sinks.emplace_back(label, sink);
    return sink;
}

void HeadlessBackend::close_view(std::string const& label)
{
    std::shared_ptr<Sink> closed;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->first == label) {
                closed = it->second;
                m_sinks.erase(it);
                break;
            }
        }
    }
    if (closed)
        closed->close();
    // The sink is closed outside m_lock and the label's page listeners are dropped; a later
    // channel_sink for the label makes a fresh, open sink.
    m_events.forget_view(label);
}

}
