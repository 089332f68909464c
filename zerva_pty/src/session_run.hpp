#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <zerva/os/pty.hpp>

#include "frame.hpp"
#include "session_table.hpp"
#include "session_thread.hpp"

namespace zerva::pty {

// The most bytes one read of a console takes, and so one output frame's data.
inline constexpr size_t OUTPUT_CHUNK = 8192;

// What a session's exit waiter owns: the program, the output thread, and
// what it needs to end the session. Destroying a run whose threads never
// started cancels the output thread, and the program (if unreaped) is killed
// and reaped.
struct SessionRun {
    std::string id;
    uint64_t serial { 0 };
    os::PtyProcess process;
    std::thread pump;
    std::shared_ptr<StartGate> gate;
    std::shared_ptr<std::atomic<bool>> killed;
    SharedSessionTable table;
    SharedFrameWriter frames;

    ~SessionRun();
};

// The output thread: one output frame per read, bytes unchanged, until the
// console reports its end or a read fails.
void pump_pty_output(std::string const& id, os::PtyReader& reader, FrameWriter& frames);

// The exit thread: waits for the program, removes the session (closing its
// console), waits for the output thread, then sends the exit frame, so that
// the exit frame follows every output frame.
void await_pty_exit(SessionRun& run);

// The exit frame's code: the exit status; 1 for a program the sidecar killed;
// 128 + the signal for a program killed by someone else.
[[nodiscard]] int32_t exit_code_of(os::ExitStatus status, bool killed_by_sidecar);

}
