#include "handle_spawn.hpp"

#include "payloads.hpp"
#include <zerva/base/quoted_text.hpp>
#include "replies.hpp"
#include "session_run.hpp"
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
void abandon(os::PtyProcess& process, FrameWriter& frames, std::string const& id, std::string_view code, std::string const& message)
{
    (void)process.killer().kill_session();
    (void)process.wait();
    send_error(frames, id, code, message);
}

}

void handle_spawn(std::string_view payload, SharedFrameWriter const& frames, SharedSessionTable const& table)
{
    auto& out = *frames;
    auto request = read_spawn_payload(payload);
    if (!request) {
        send_error(out, std::nullopt, "pty_spawn_refused", request.error());
        return;
    }
    std::string const& id = request->id;
    if (!request->program.starts_with('/')) {
        send_error(out, id, "pty_program_not_absolute",
            "program must be an absolute path; the caller resolves names, the sidecar does not. got " + quoted_text(request->program));
        return;
    }
    // A second session under a live id would orphan the first one.
    if (table->contains(id)) {
        send_error(out, id, "pty_spawn_refused", "a pty session with this id is still running");
        return;
    }
    if (auto refusal = refuse_nul(*request)) {
        send_error(out, id, "pty_spawn_failed", *refusal);
        return;
    }
    auto env = build_spawn_environment(request->env, own_environment_variable);
    if (!env) {
        send_error(out, id, "pty_spawn_failed", env.error());
        return;
    }

    auto pair = os::open_pty({ .rows = request->rows, .cols = request->cols });
    if (!pair) {
        send_error(out, id, "pty_open_failed", pair.error().display());
        return;
    }
    auto process = os::spawn_on_pty(pair->slave,
        { .program = request->program, .args = request->args, .cwd = request->cwd, .env = std::move(*env) });
    pair->slave = os::PtySlave();
    if (!process) {
        send_error(out, id, "pty_spawn_failed", process.error().display());
        return;
    }
    auto pid = static_cast<uint32_t>(std::max(process->pid(), 0));
    auto killer = process->killer();

    auto reader = pair->master.clone_reader();
    if (!reader)
        return abandon(*process, out, id, "pty_io_failed", reader.error().display());
    auto writer = pair->master.take_writer();
    if (!writer)
        return abandon(*process, out, id, "pty_io_failed", writer.error().display());
    auto input = SessionInput::start(id, std::move(*writer), frames);
    if (!input)
        return abandon(*process, out, id, "pty_io_failed", input.error().display());

    auto gate = std::make_shared<StartGate>();
    auto pump = start_thread([id, gate, frames, reader = std::make_shared<os::PtyReader>(std::move(*reader))] {
        if (gate->wait())
            pump_pty_output(id, *reader, *frames);
    });
    if (!pump) {
        (*input)->close();
        return abandon(*process, out, id, "pty_io_failed", pump.error().display());
    }

    auto session = std::make_shared<PtySession>();
    session->writer = std::move(*input);
    session->killer = killer;
    session->master = std::move(pair->master);
    session->killed = std::make_shared<std::atomic<bool>>(false);
    session->serial = table->next_serial();

    auto run = std::make_shared<SessionRun>();
    run->id = id;
    run->serial = session->serial;
    run->process = std::move(*process);
    run->pump = std::move(*pump);
    run->gate = gate;
    run->killed = session->killed;
    run->table = table;
    run->frames = frames;

    auto waiter = start_thread([run] {
        if (run->gate->wait())
            await_pty_exit(*run);
    });
    if (!waiter) {
        // The output thread is cancelled and the program killed and reaped
        // as the run and the session go.
        gate->cancel();
        session.reset();
        (void)killer.kill_session();
        run.reset();
        send_error(out, id, "pty_io_failed", waiter.error().display());
        return;
    }
    waiter->detach();
    run.reset();

    // Cannot fail: spawns are handled one at a time on this thread, and the
    // id was free above.
    (void)table->insert(id, session);
    out.write_frame(OutFrame::SpawnReply, spawn_reply(id, pid));
    gate->open();
}

}
