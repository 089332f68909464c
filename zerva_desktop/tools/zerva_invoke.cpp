// zerva-invoke: drives the program's real page-call road, gate and
// dispatcher without a display.
//
// Reads JSON lines {"label": "...", "cmd": "...", "args": {...}} (or
// "bytes": [..] for a raw payload) on standard input and sends them one at a
// time, each after the previous one was answered, as a page of the
// application in the window `label` (default "main") would. Prints every
// answer, channel item and event as one JSON line on standard output:
//   {"answer": ...}  {"bytes": [..]}  {"reject": "..."}
//   {"channel": N, "item": ...}  {"event": "...", "target": "...", "payload": ...}
// A line that is not such a record is answered with {"reject": "..."}.
// After end of input it lingers until nothing has arrived for a quiet period
// (ZERVA_INVOKE_QUIET_MS, default 300), but never longer than
// ZERVA_INVOKE_LINGER_MS (default 2000) however much still arrives, then
// tears down like the shell does at exit and ends.
// SIGTERM or SIGINT (a script's or CI's time-out) or SIGHUP (its terminal
// closed) asks the shell to exit as the window program's signals do: the
// same teardown runs, and the driver ends with 128 + the signal's number.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <zerva/base/json.hpp>
#include <zerva/base/log.hpp>
#include <zerva/os/signals.hpp>
#include <zerva/os/unique_fd.hpp>

#include "app/config.hpp"
#include "app/main_window_events.hpp"
#include "app/startup.hpp"
#include <zerva/window/headless/headless_shell.hpp>
#include <zerva/window/invoke_key.hpp>

using namespace zerva;

namespace {

class Printer {
public:
    void print(OrderedJson const& line)
    {
        std::string text = to_json_text(line);
        text.push_back('\n');
        std::lock_guard guard(m_lock);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        m_last = std::chrono::steady_clock::now();
    }
    // Ends the process with no line half written.
    [[noreturn]] void exit_after_last_line(int code)
    {
        std::lock_guard guard(m_lock);
        std::fflush(stdout);
        std::_Exit(code);
    }
    std::chrono::steady_clock::time_point last() const
    {
        std::lock_guard guard(m_lock);
        return m_last;
    }

private:
    mutable std::mutex m_lock;
    std::chrono::steady_clock::time_point m_last { std::chrono::steady_clock::now() };
};

std::chrono::milliseconds setting_ms(char const* name, int fallback)
{
    if (char const* value = std::getenv(name))
        return std::chrono::milliseconds(std::max(0, std::atoi(value)));
    return std::chrono::milliseconds(fallback);
}

// SIGTERM, SIGINT and SIGHUP taken as data: blocked in every thread (so it
// must exist before any other thread starts; started children get an empty
// mask) and read from a signalfd by a thread of its own, which does the
// work outside any handler.
class TerminationSignals {
public:
    TerminationSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
        m_signals = os::UniqueFd(::signalfd(-1, &m_set, SFD_CLOEXEC));
        m_stop = os::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    }
    TerminationSignals(TerminationSignals const&) = delete;
    TerminationSignals& operator=(TerminationSignals const&) = delete;
    ~TerminationSignals()
    {
        if (m_thread.joinable()) {
            uint64_t one = 1;
            (void)!::write(m_stop.get(), &one, sizeof one);
            m_thread.join();
        }
    }

    // Calls `on_signal` with the number of each signal that arrives.
    void watch(std::function<void(int)> on_signal)
    {
        m_thread = std::thread([this, on_signal = std::move(on_signal)] {
            for (;;) {
                pollfd ready[2] = { { m_signals.get(), POLLIN, 0 }, { m_stop.get(), POLLIN, 0 } };
                if (::poll(ready, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                if (ready[1].revents != 0)
                    return;
                signalfd_siginfo info {};
                if (::read(m_signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    on_signal(static_cast<int>(info.ssi_signo));
            }
        });
    }

    [[nodiscard]] bool valid() const { return m_signals.valid() && m_stop.valid(); }

private:
    sigset_t m_set {};
    os::UniqueFd m_signals;
    os::UniqueFd m_stop;
    std::thread m_thread;
};

struct InputLine {
    std::string label;
    window::IpcCall call;
};

// One input line as a call, or why it is not one. The arguments are moved
// out of the parsed line, never copied: a deep value would recurse.
Result<InputLine, std::string> read_line(std::string_view text)
{
    auto parsed = parse_json(text);
    if (!parsed)
        return fail("zerva-invoke: not a JSON line: " + parsed.error().message);
    if (!parsed->is_object())
        return fail(std::string("zerva-invoke: not a JSON object line"));
    auto& record = *parsed;
    InputLine line { .label = "main", .call = {} };
    if (auto label = record.find("label"); label != record.end()) {
        if (!label->is_string())
            return fail(std::string("zerva-invoke: \"label\" must be a string"));
        line.label = label->get<std::string>();
    }
    auto cmd = record.find("cmd");
    if (cmd == record.end() || !cmd->is_string())
        return fail(std::string("zerva-invoke: \"cmd\" must be a string"));
    line.call.command = cmd->get<std::string>();
    if (auto bytes = record.find("bytes"); bytes != record.end()) {
        if (!bytes->is_array())
            return fail(std::string("zerva-invoke: \"bytes\" must be an array of byte values"));
        std::vector<uint8_t> raw;
        raw.reserve(bytes->size());
        for (auto const& b : *bytes) {
            if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
                return fail(std::string("zerva-invoke: \"bytes\" must be an array of byte values"));
            raw.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
        }
        line.call.body = std::move(raw);
    } else if (auto args = record.find("args"); args != record.end()) {
        line.call.body = std::move(*args);
    } else {
        line.call.body = Json::object();
    }
    return line;
}

}

int main()
{
    os::ignore_sigpipe();
    TerminationSignals signals;
    if (!signals.valid()) {
        logf("zerva-invoke: cannot watch for SIGTERM, SIGINT and SIGHUP");
        return 101;
    }
    auto key = window::generate_invoke_key();
    auto context = desktop::build_host_context();
    if (!key || !context) {
        logf("zerva-invoke: the application context failed during its creation");
        return 101;
    }
    // The printer outlives the shell: output readers of children the shell
    // still tears down go on printing channel items until it is gone.
    Printer printer;
    window::HeadlessShellBuilder builder(std::move(*key));
    desktop::register_application(builder);
    auto shell = builder.build_headless(std::move(*context));
    shell->backend().set_observers({
        .on_channel = [&](std::string const&, uint64_t channel, OrderedJson const& item) {
            OrderedJson line;
            line["channel"] = channel;
            line["item"] = item;
            printer.print(line);
        },
        .on_event = [&](std::string const& target, std::string const& name, OrderedJson const& payload) {
            OrderedJson line;
            line["event"] = name;
            line["target"] = target;
            line["payload"] = payload;
            printer.print(line);
        },
    });

    std::atomic<int> signalled { 0 };
    signals.watch([&](int number) {
        int expected = 0;
        if (signalled.compare_exchange_strong(expected, number))
            shell->backend().request_exit(128 + number);
    });

    // Calls wait for setup: the families' states are registered there.
    std::mutex ready_lock;
    std::condition_variable ready_changed;
    bool ready = false;
    std::thread reader([&] {
        {
            std::unique_lock guard(ready_lock);
            ready_changed.wait(guard, [&] { return ready; });
        }
        std::string text;
        std::mutex answered_lock;
        std::condition_variable answered_changed;
        while (std::getline(std::cin, text)) {
            if (text.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            auto line = read_line(text);
            if (!line) {
                printer.print(OrderedJson { { "reject", line.error() } });
                continue;
            }
            bool done = false;
            window::Resolver resolver([&](window::InvokeAnswer answer) {
                if (auto* ok = std::get_if<window::ResolvedJson>(&answer))
                    printer.print(OrderedJson { { "answer", ok->value } });
                else if (auto* raw = std::get_if<window::ResolvedBytes>(&answer))
                    printer.print(OrderedJson { { "bytes", raw->bytes } });
                else
                    printer.print(OrderedJson { { "reject", std::get<window::Rejected>(answer).value } });
                std::lock_guard guard(answered_lock);
                done = true;
                answered_changed.notify_all();
            });
            shell->invoke(shell->app_sender(line->label), std::move(line->call), std::move(resolver));
            std::unique_lock guard(answered_lock);
            answered_changed.wait(guard, [&] { return done; });
        }
        // Channel items may still be on their way: wait for a quiet moment,
        // but a child that never stops writing must not keep us (and it)
        // alive.
        auto quiet = setting_ms("ZERVA_INVOKE_QUIET_MS", 300);
        auto linger_until = std::chrono::steady_clock::now() + setting_ms("ZERVA_INVOKE_LINGER_MS", 2000);
        while (std::chrono::steady_clock::now() - printer.last() < quiet && std::chrono::steady_clock::now() < linger_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shell->backend().request_exit(0);
    });
    int code = shell->run([&](window::App& app, window::RunEvent event) {
        desktop::on_run_event(app, event);
        if (event == window::RunEvent::Ready) {
            std::lock_guard guard(ready_lock);
            ready = true;
            ready_changed.notify_all();
        }
    });
    if (code == 101) {
        // Setup failed (the reason is on standard error); the reader may be
        // blocked on input that never comes.
        std::fflush(stdout);
        std::_Exit(code);
    }
    if (int number = signalled.load()) {
        // The reader may wait on input that never comes; the teardown has
        // run.
        printer.exit_after_last_line(128 + number);
    }
    reader.join();
    // Teardown has run, but threads of the children it ended may still be
    // handing over their last output through the printer and the shell's
    // observers: end here rather than destroy what they use.
    printer.exit_after_last_line(code);
}
