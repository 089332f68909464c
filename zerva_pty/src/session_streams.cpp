#include "session_streams.hpp"

#include "data_payload.hpp"
#include "replies.hpp"

#include <csignal>

namespace zerva::pty {

Forwarded forward_output(SessionStreams& session, FrameWriter& frames)
{
    if (!session.output_open)
        return Forwarded::Ended;
    char buffer[OUTPUT_CHUNK];
    auto n = session.reader.read_now(buffer);
    if (n && !*n)
        return Forwarded::Nothing;
    if (!n || **n == 0) {
        session.output_open = false;
        return Forwarded::Ended;
    }
    (void)frames.queue_frame(OutFrame::Output, encode_data_payload(session.id, std::string_view(buffer, **n)));
    return Forwarded::Frame;
}

int32_t exit_code_of(os::ExitStatus status, bool killed_by_sidecar)
{
    if (status.kind == os::ExitStatus::Kind::Exited)
        return status.code;
    if (killed_by_sidecar && status.code == SIGKILL)
        return 1;
    return status.exit_code();
}

void finish_session(SessionStreams& session, FrameWriter& frames)
{
    auto status = session.process.wait();
    int32_t code = status ? exit_code_of(*status, session.killed->load()) : -1;
    // The console is released, so the reader gives what is queued and then
    // its end without waiting, even when a grandchild still holds the
    // terminal.
    while (forward_output(session, frames) == Forwarded::Frame) { }
    (void)frames.queue_frame(OutFrame::Exit, exit_payload(session.id, code));
}

}
