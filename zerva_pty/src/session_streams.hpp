#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <zerva/os/pty.hpp>

#include "frame.hpp"

namespace zerva::pty {

// The most bytes one read of a console takes, and so one output frame's data.
inline constexpr size_t OUTPUT_CHUNK = 8192;

// What the protocol loop keeps of a session beside its table entry, from the
// spawn until its exit frame: the console's output and the program. It
// outlives the entry when a kill frame removes that first.
struct SessionStreams {
    std::string id;
    uint64_t serial { 0 };
    os::PtyReader reader;
    os::PtyProcess process;
    // Set before the sidecar kills the program, so that its exit reads as
    // the code of a kill.
    std::shared_ptr<std::atomic<bool>> killed;
    bool output_open { true };
};

// One read of the console's output as one output frame (bytes unchanged),
// queued on the writer (see FrameWriter::queue_frame).
// Ended after a read of 0 bytes or a failed read (not reported): the caller
// stops watching the output.
enum class Forwarded { Frame, Nothing, Ended };
Forwarded forward_output(SessionStreams& session, FrameWriter& frames);

// The end of a session whose program has ended, with its console already
// released: what is left of its output, then the exit frame, so that the
// exit frame follows every output frame.
void finish_session(SessionStreams& session, FrameWriter& frames);

// The exit frame's code: the exit status; 1 for a program the sidecar killed;
// 128 + the signal for a program killed by someone else.
[[nodiscard]] int32_t exit_code_of(os::ExitStatus status, bool killed_by_sidecar);

}
