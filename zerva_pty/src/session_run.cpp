#include "session_run.hpp"

#include "data_payload.hpp"
#include "replies.hpp"

#include <csignal>

namespace zerva::pty {

SessionRun::~SessionRun()
{
    if (pump.joinable()) {
        gate->cancel();
        pump.join();
    }
}

void pump_pty_output(std::string const& id, os::PtyReader& reader, FrameWriter& frames)
{
    char buffer[OUTPUT_CHUNK];
    for (;;) {
        auto n = reader.read(buffer);
        if (!n || *n == 0)
            return;
        frames.write_frame(OutFrame::Output, encode_data_payload(id, std::string_view(buffer, *n)));
    }
}

int32_t exit_code_of(os::ExitStatus status, bool killed_by_sidecar)
{
    if (status.kind == os::ExitStatus::Kind::Exited)
        return status.code;
    if (killed_by_sidecar && status.code == SIGKILL)
        return 1;
    return status.exit_code();
}

void await_pty_exit(SessionRun& run)
{
    auto status = run.process.wait();
    int32_t code = status ? exit_code_of(*status, run.killed->load()) : -1;
    // Releasing the session closes the console: the output thread reads what
    // is left and ends, even when a grandchild still holds the terminal.
    run.table->remove_if_same(run.id, run.serial).reset();
    run.pump.join();
    run.frames->write_frame(OutFrame::Exit, exit_payload(run.id, code));
}

}
