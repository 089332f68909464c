#include "sidecar_main.hpp"

#include "data_payload.hpp"
#include "frame.hpp"
#include "handle_spawn.hpp"
#include "payloads.hpp"
#include "replies.hpp"
#include "session_table.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <zerva/os/signals.hpp>

namespace zerva::pty {

namespace {

constexpr std::string_view NOT_FOUND = "no such pty session";

class ProtocolLoop {
public:
    ProtocolLoop(SharedFrameWriter frames, SharedSessionTable table)
        : m_frames(std::move(frames))
        , m_table(std::move(table))
    {
    }

    // False when the sidecar must end without serving.
    bool handshake(FrameInput& input)
    {
        auto first = input.read_frame();
        if (auto* error = std::get_if<InputError>(&first)) {
            send_error(out(), std::nullopt, "pty_handshake_failed", error->message);
            return false;
        }
        auto* frame = std::get_if<Frame>(&first);
        if (!frame || frame->type != static_cast<uint8_t>(InFrame::Hello)) {
            send_error(out(), std::nullopt, "pty_handshake_missing", "the first frame must be hello");
            return false;
        }
        auto hello = read_hello_payload(frame->payload);
        if (!hello) {
            send_error(out(), std::nullopt, "pty_handshake_refused", hello.error());
            return false;
        }
        out().write_frame(OutFrame::HelloReply, hello_reply());
        if (hello->protocol != PROTOCOL_VERSION) {
            send_error(out(), std::nullopt, "pty_protocol_mismatch",
                fmt::format("sidecar speaks protocol {}, caller asked for {}", PROTOCOL_VERSION, hello->protocol));
            return false;
        }
        return true;
    }

    void serve(FrameInput& input)
    {
        for (;;) {
            auto read = input.read_frame();
            auto* frame = std::get_if<Frame>(&read);
            if (!frame)
                return; // end of input or an input error: both end the loop
            handle(*frame);
        }
    }

    // Every remaining session is killed; the exit waiters are not awaited.
    void end()
    {
        for (auto& session : m_table->take_all()) {
            session->kill();
            session.reset();
        }
    }

private:
    FrameWriter& out() { return *m_frames; }

    void handle(Frame const& frame)
    {
        switch (frame.type) {
        case static_cast<uint8_t>(InFrame::Spawn): return handle_spawn(frame.payload, m_frames, m_table);
        case static_cast<uint8_t>(InFrame::Write): return handle_input(frame.payload, true);
        case static_cast<uint8_t>(InFrame::Flush): return handle_input(frame.payload, false);
        case static_cast<uint8_t>(InFrame::Resize): return handle_resize(frame.payload);
        case static_cast<uint8_t>(InFrame::Kill): return handle_kill(frame.payload);
        default:
            send_error(out(), std::nullopt, "pty_unknown_op", fmt::format("unknown frame type {}", frame.type));
        }
    }

    // Terminal input is unbuffered, so a flush has nothing to push; it still
    // checks its payload and its session.
    void handle_input(std::string_view payload, bool is_write)
    {
        auto data = decode_data_payload(payload);
        if (!data) {
            send_error(out(), std::nullopt, "pty_write_refused", data.error());
            return;
        }
        std::string id(data->id);
        auto session = m_table->find(id);
        if (!session) {
            send_error(out(), id, "pty_session_not_found", NOT_FOUND);
            return;
        }
        if (!is_write || data->data.empty())
            return;
        if (auto queued = session->writer->enqueue(std::string(data->data)); !queued)
            send_error(out(), id, "pty_write_failed", queued.error());
    }

    void handle_resize(std::string_view payload)
    {
        auto request = read_resize_payload(payload);
        if (!request) {
            send_error(out(), std::nullopt, "pty_resize_refused", request.error());
            return;
        }
        auto session = m_table->find(request->id);
        if (!session) {
            send_error(out(), request->id, "pty_session_not_found", NOT_FOUND);
            return;
        }
        auto resized = session->master.resize({ .rows = request->rows, .cols = request->cols });
        if (!resized)
            send_error(out(), request->id, "pty_resize_failed",
                fmt::format("failed to resize console to {}x{}: {}", request->cols, request->rows, resized.error().display()));
    }

    void handle_kill(std::string_view payload)
    {
        auto request = read_id_payload(payload);
        if (!request) {
            send_error(out(), std::nullopt, "pty_kill_refused", request.error());
            return;
        }
        auto session = m_table->remove(request->id);
        if (!session) {
            send_error(out(), request->id, "pty_session_not_found", NOT_FOUND);
            return;
        }
        // The exit waiter sends the exit frame once the program has ended
        // and its output is drained.
        session->kill();
    }

    SharedFrameWriter m_frames;
    SharedSessionTable m_table;
};

}

int serve(int input_fd, int output_fd)
{
    os::ignore_sigpipe();
    auto frames = std::make_shared<FrameWriter>(output_fd);
    auto table = std::make_shared<SessionTable>();
    FrameInput input(input_fd);
    ProtocolLoop loop(frames, table);
    if (!loop.handshake(input))
        return 0;
    loop.serve(input);
    loop.end();
    return 0;
}

int sidecar_main()
{
    return serve(STDIN_FILENO, STDOUT_FILENO);
}

}
