// zerva-invoke: drives the real gate and dispatcher without a display.
//
// Reads JSON lines {"label": "...", "cmd": "...", "args": {...}} (or
// "bytes": [..] for a raw payload) on standard input and sends them one at a
// time, each after the previous one was answered. Prints every answer,
// channel item and event as one JSON line on standard output:
//   {"answer": ...}  {"bytes": [..]}  {"reject": "..."}
//   {"channel": N, "item": ...}  {"event": "...", "target": "...", "payload": ...}
// After the last answer it waits until nothing has arrived for a quiet period
// (ZERVA_INVOKE_QUIET_MS, default 300), then tears down like the shell does at
// exit and ends.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <zerva/base/json.hpp>
#include <zerva/base/log.hpp>
#include <zerva/os/process.hpp>

#include "app/app_identity.hpp"
#include "app/command_families.hpp"
#include "app/setup_app.hpp"
#include "app/teardown.hpp"
#include <zerva/window/app.hpp>
#include <zerva/window/headless/headless_backend.hpp>
#include <zerva/window/invoke_router.hpp>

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
    std::chrono::steady_clock::time_point last() const
    {
        std::lock_guard guard(m_lock);
        return m_last;
    }

private:
    mutable std::mutex m_lock;
    std::chrono::steady_clock::time_point m_last { std::chrono::steady_clock::now() };
};

int quiet_ms()
{
    if (char const* value = std::getenv("ZERVA_INVOKE_QUIET_MS"))
        return std::max(0, std::atoi(value));
    return 300;
}

}

int main()
{
    os::ignore_sigpipe();
    window::HeadlessBackend backend;
    Printer printer;
    backend.set_observers({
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
    window::App app(desktop::app_identity(), os::PathServices::system(), backend);
    if (auto setup = desktop::setup_app(app); !setup) {
        logf("Failed to setup app: error encountered during setup hook: {}", setup.error().display());
        return 101;
    }

    std::thread reader([&] {
        std::string line;
        std::mutex answered_lock;
        std::condition_variable answered_changed;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            auto parsed = parse_json(line);
            if (!parsed || !parsed->is_object()) {
                printer.print(OrderedJson { { "reject", "zerva-invoke: not a JSON object line" } });
                continue;
            }
            window::InvokeCall call;
            call.app = &app;
            call.label = parsed->value("label", "main");
            call.origin = "zerva://localhost";
            call.command = parsed->value("cmd", "");
            if (auto bytes = parsed->find("bytes"); bytes != parsed->end() && bytes->is_array()) {
                std::vector<uint8_t> raw;
                for (auto const& b : *bytes)
                    raw.push_back(static_cast<uint8_t>(b.get<int>()));
                call.body = std::move(raw);
            } else {
                call.body = parsed->value("args", Json::object());
            }
            call.channels = backend.channel_sink(call.label);
            bool done = false;
            call.resolver = window::Resolver([&](window::InvokeAnswer answer) {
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
            backend.post_to_main([call = std::make_shared<window::InvokeCall>(std::move(call))]() mutable {
                window::route_invoke(std::move(*call), [](window::InvokeCall& c) { return desktop::invoke_application(c); });
            });
            std::unique_lock guard(answered_lock);
            answered_changed.wait(guard, [&] { return done; });
        }
        auto quiet = std::chrono::milliseconds(quiet_ms());
        while (std::chrono::steady_clock::now() - printer.last() < quiet)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        backend.post_to_main([&] {
            auto counts = desktop::teardown_all(app);
            if (counts.any())
                logf("[zerva] exit teardown: processes={} ptys={} lsps={}", counts.processes, counts.ptys, counts.lsps);
            backend.request_exit(0);
        });
    });
    int code = backend.run();
    reader.join();
    return code;
}
