#include "handle_spawn.hpp"

#include "payloads.hpp"
#include <zerva/base/quoted_text.hpp>
#include "replies.hpp"
#include "spawn_environment.hpp"

namespace zerva::pty {

namespace {

bool holds_nul(std::string const& text) { return text.find('\0') != std::string::npos; }

// A NUL cannot reach a program in its arguments or working directory.
std::optional<std::string> refuse_nul(SpawnPayload const& request)
{
    if (holds_nul(request.program))
        return "the program holds a NUL byte: " + quoted_text(request.program);
    for (auto const& arg : request.args) {
        if (holds_nul(arg))
            return "an argument holds a NUL byte: " + quoted_text(arg);
    }
    if (holds_nul(request.cwd))
        return "the working directory holds a NUL byte: " + quoted_text(request.cwd);
    return std::nullopt;
}

// A failure after the program started: it is killed and reaped first, so
// nothing of the session is left behind, then the failure is reported.
std::unique_ptr<SessionStreams> abandon(os::PtyProcess& process, FrameWriter& frames, std::string const& id, std::string_view code, std::string const& message)
{
    (void)process.killer().kill_session();
    (void)process.wait();
    send_error(frames, id, code, message);
    return nullptr;
}

}

std::unique_ptr<SessionStreams> handle_spawn(std::string_view payload, FrameWriter& out, SessionTable& table, SessionWatcher const& watch)
{
    auto request = read_spawn_payload(payload);
    if (!request) {
        send_error(out, std::nullopt, "pty_spawn_refused", request.error());
        return nullptr;
    }
    std::string const& id = request->id;
    if (!request->program.starts_with('/')) {
        send_error(out, id, "pty_program_not_absolute",
            "program must be an absolute path; the caller resolves names, the sidecar does not. got " + quoted_text(request->program));
        return nullptr;
    }
    // A second session under a live id would orphan the first one.
    if (table.contains(id)) {
        send_error(out, id, "pty_spawn_refused", "a pty session with this id is still running");
        return nullptr;
    }
    if (auto refusal = refuse_nul(*request)) {
        send_error(out, id, "pty_spawn_failed", *refusal);
        return nullptr;
    }
    auto env = build_spawn_environment(request->env, own_environment_variable);
    if (!env) {
        send_error(out, id, "pty_spawn_failed", env.error());
        return nullptr;
    }

    auto pair = os::open_pty({ .rows = request->rows, .cols = request->cols });
    if (!pair) {
        send_error(out, id, "pty_open_failed", pair.error().display());
        return nullptr;
    }
    auto process = os::spawn_on_pty(pair->slave,
        { .program = request->program, .args = request->args, .cwd = request->cwd, .env = std::move(*env) });
    pair->slave = os::PtySlave();
    if (!process) {
        send_error(out, id, "pty_spawn_failed", process.error().display());
        return nullptr;
    }
    auto pid = static_cast<uint32_t>(std::max(process->pid(), 0));

    auto reader = pair->master.clone_reader();
    if (!reader)
        return abandon(*process, out, id, "pty_io_failed", reader.error().display());
    auto writer = pair->master.take_writer();
    if (!writer)
        return abandon(*process, out, id, "pty_io_failed", writer.error().display());

    auto session = std::make_shared<PtySession>();
    session->writer = std::make_shared<SessionInput>(std::move(*writer));
    session->killer = process->killer();
    session->master = std::move(pair->master);
    session->killed = std::make_shared<std::atomic<bool>>(false);
    session->serial = table.next_serial();

    auto streams = std::make_unique<SessionStreams>();
    streams->id = id;
    streams->serial = session->serial;
    streams->reader = std::move(*reader);
    streams->process = std::move(*process);
    streams->killed = session->killed;
    if (auto watched = watch(*streams); !watched) {
        session.reset();
        return abandon(streams->process, out, id, "pty_io_failed", watched.error().display());
    }

    // Cannot fail: spawns are handled one at a time on this thread, and the
    // id was free above. Nothing of the session is read before this returns,
    // so the reply precedes its output and its exit frame.
    (void)table.insert(id, std::move(session));
    out.write_frame(OutFrame::SpawnReply, spawn_reply(id, pid));
    return streams;
}

}
