#include "commands/pty/pty_sessions.hpp"

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <zerva/base/log.hpp>
#include <zerva/os/detached_thread.hpp>
#include <zerva/os/files.hpp>

extern char** environ;

namespace zerva::desktop {

namespace {

constexpr std::string_view PTY_LABEL = "(pty)";

// Session numbers of this run; the first terminal is "pty-1".
std::atomic<uint64_t> g_next_pty_session { 1 };

// A failed step of pty_spawn or pty_write: "{step}: {error}".
CommandError pty_step_error(std::string_view step, os::IoError const& error)
{
    return CommandError::io_message(std::string(PTY_LABEL), fmt::format("{}: {}", step, error.display()));
}

CommandError pty_io_error(std::string_view step, os::IoError const& error)
{
    return pty_step_error(step, error.without_call());
}

bool is_directory(std::string const& path)
{
    return os::is_directory(path);
}

}

std::vector<std::string> pty_session_environment()
{
    std::vector<std::string> env;
    bool has_term = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("TERM="))
            has_term = true;
        env.emplace_back(text);
    }
    if (!has_term)
        env.emplace_back("TERM=xterm-256color");
    return env;
}

std::optional<std::string> pty_working_folder(std::optional<std::string> const& cwd)
{
    if (cwd && is_directory(*cwd))
        return cwd;
    if (char const* home = std::getenv("HOME"); home && is_directory(home))
        return std::string(home);
    return std::nullopt;
}

std::string describe_optional_folder(std::optional<std::string> const& cwd)
{
    if (!cwd)
        return "None";
    std::string text = "Some(\"";
    for (char c : *cwd) {
        switch (c) {
        case '\\':
        case '"':
            text.push_back('\\');
            text.push_back(c);
            break;
        // The log line stays one line.
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        default:
            text.push_back(c);
        }
    }
    text += "\")";
    return text;
}

CommandResult<OrderedJson> pty_spawn(PtyState& state, PtySpawnRequest const& request, window::Channel on_output)
{
    logf("{} pty_spawn called: shell={} cols={} rows={} cwd={}", BACKEND_TAG, request.shell, request.cols, request.rows,
        describe_optional_folder(request.cwd));
    auto pair = os::open_pty({ .rows = request.rows, .cols = request.cols });
    if (!pair)
        return fail(pty_step_error("openpty", pair.error()));

    os::PtySpawnOptions options {
        .program = request.shell,
        .args = {},
        .cwd = pty_working_folder(request.cwd),
        .env = pty_session_environment(),
    };
    auto process = os::spawn_on_pty(pair->slave, options);
    // Held here, the slave would keep the output open after the shell ends.
    pair->slave = {};
    if (!process)
        return fail(pty_step_error("spawn", process.error()));
    // From here on, an early return destroys `process`, which kills the
    // session and reaps the shell, and `pair`, which closes the console.

    auto reader = pair->master.clone_reader();
    if (!reader)
        return fail(pty_step_error("clone_reader", reader.error()));
    std::string id = fmt::format("pty-{}", g_next_pty_session.fetch_add(1));
    auto writer = pair->master.take_writer();
    if (!writer)
        return fail(pty_step_error("take_writer", writer.error()));

    auto killer = process->killer();
    // The waiter reaps a shell that exits by itself right away; the entry
    // stays until pty_kill all the same.
    auto waiter = os::start_detached_thread(
        [shell = std::make_shared<os::PtyProcess>(std::move(*process))] { (void)shell->wait(); });
    if (!waiter)
        return fail(pty_step_error("spawn", waiter.error()));
    PtyEntry entry { std::move(*writer), killer, std::move(pair->master) };
    auto forwarding = os::start_detached_thread(
        [reader = std::make_shared<os::PtyReader>(std::move(*reader)), on_output]() mutable {
            forward_pty_output(std::move(*reader), std::move(on_output));
        });
    if (!forwarding) {
        stop_pty_session(entry);
        return fail(pty_step_error("clone_reader", forwarding.error()));
    }
    state.add(id, std::move(entry));
    OrderedJson reply = OrderedJson::object();
    reply["id"] = id;
    reply["shell"] = request.shell;
    return reply;
}

CommandResult<void> pty_write(PtyState& state, std::string const& id, std::span<uint8_t const> data)
{
    auto writer = state.read(id, [](PtyEntry& entry) { return entry.writer; });
    if (!writer)
        return {};
    // Outside the table lock: a shell that stops reading holds up only the
    // writes to itself, and killing it ends this wait. Terminal writes are
    // unbuffered, so the flush has nothing left to do.
    auto written = (*writer)->write_all(std::string_view(reinterpret_cast<char const*>(data.data()), data.size()));
    if (!written)
        return fail(pty_io_error("write", written.error()));
    return {};
}

void pty_resize(PtyState& state, std::string const& id, uint16_t cols, uint16_t rows)
{
    logf("{} pty_resize: {} {}x{}", BACKEND_TAG, id, cols, rows);
    state.with(id, [&](PtyEntry& entry) { (void)entry.master.resize({ .rows = rows, .cols = cols }); });
}

void pty_kill(PtyState& state, std::string const& id)
{
    state.remove(id, stop_pty_session);
}

void forward_pty_output(os::PtyReader reader, window::Channel channel)
{
    char buffer[PTY_READ_CHUNK];
    for (;;) {
        auto n = reader.read(buffer);
        if (!n || *n == 0)
            return;
        if (!channel.send(json_byte_array(std::string_view(buffer, *n))))
            return;
    }
}

}
