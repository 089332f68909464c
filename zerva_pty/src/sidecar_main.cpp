#include "sidecar_main.hpp"

#include "data_payload.hpp"
#include "frame.hpp"
#include "handle_spawn.hpp"
#include "payloads.hpp"
#include "replies.hpp"
#include "poll_set.hpp"
#include "session_streams.hpp"
#include "session_table.hpp"

#include <array>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <unistd.h>
#include <zerva/os/signals.hpp>

namespace zerva::pty {

namespace {

constexpr std::string_view NOT_FOUND = "no such pty session";

// Keys of the poll set: standard input, standard output (while frames wait
// for it), and per session (by serial) its console and its program.
constexpr uint64_t INPUT_KEY = 0;
constexpr uint64_t OUTPUT_KEY = 1;
enum class Watch : uint64_t { Console = 1, Program = 2 };
constexpr uint64_t key_of(uint64_t serial, Watch watch) { return serial << 2 | static_cast<uint64_t>(watch); }

// One thread owns standard input, every session's console (its output and
// its input) and every program's end, waiting for all of them in one poll
// set: a keystroke is read, written to its console, and its echo read and
// framed by the same thread, with no hand-over between threads.
class ProtocolLoop {
public:
    ProtocolLoop(FrameInput& input, FrameWriter& frames, PollSet poll, PollSet blocked_poll)
        : m_input(input)
        , m_frames(frames)
        , m_poll(std::move(poll))
        , m_blocked_poll(std::move(blocked_poll))
    {
    }

    // False when the sidecar must end without serving.
    bool handshake()
    {
        auto first = m_input.read_frame();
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

    // Until the input ends or fails.
    void serve(int input_fd)
    {
        // A regular file or /dev/null cannot be watched; it never blocks, so
        // it is read on every turn instead.
        bool input_always_ready = !m_poll.add(input_fd, EPOLLIN, INPUT_KEY);
        // While frames wait for standard output the loop waits on this set
        // instead: input and room on standard output, no console.
        m_blocked_poll_usable = !input_always_ready && m_blocked_poll.add(input_fd, EPOLLIN, INPUT_KEY)
            && m_blocked_poll.add(out().poll_fd(), EPOLLOUT, OUTPUT_KEY);
        std::array<epoll_event, 64> ready;
        for (;;) {
            // Every whole frame already read is handled first, each to its
            // end, in order.
            while (auto read = m_input.take_frame()) {
                auto* frame = std::get_if<Frame>(&*read);
                if (!frame)
                    return; // end of input or an input error: both end the loop
                handle(*frame);
            }
            follow_output();
            auto& poll = m_output_blocked ? m_blocked_poll : m_poll;
            size_t count = poll.wait(ready, input_always_ready ? 0 : -1);
            if (input_always_ready)
                m_input.read_some();
            for (size_t i = 0; i < count; ++i)
                dispatch(ready[i]);
            follow_output();
        }
    }

    // Every remaining session is killed and its program reaped; no frame is
    // written. (Every program left was killed, here or by a kill frame, so
    // reaping it waits only for its death.)
    void end()
    {
        for (auto& session : m_table.take_all()) {
            session->kill();
            session.reset();
        }
        for (auto& [serial, streams] : m_streams)
            (void)streams->process.wait();
    }

private:
    FrameWriter& out() { return m_frames; }

    void dispatch(epoll_event const& event)
    {
        uint64_t key = event.data.u64;
        if (key == INPUT_KEY) {
            m_input.read_some();
            return;
        }
        if (key == OUTPUT_KEY) {
            (void)out().write_kept();
            return;
        }
        auto it = m_streams.find(key >> 2);
        if (it == m_streams.end())
            return; // finished earlier in this turn
        auto& streams = *it->second;
        if (static_cast<Watch>(key & 3) == Watch::Program) {
            finish(it);
            return;
        }
        if (event.events & EPOLLOUT)
            write_waiting(streams);
        // Once frames wait for standard output, the consoles are left for
        // later (they stay ready).
        if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR) && !out().keeps_bytes()) {
            if (forward_output(streams, out()) == Forwarded::Ended)
                output_ended(streams);
        }
    }

    // While frames wait for standard output, no console is read (their
    // programs wait in turn, as they would for a full terminal), but input
    // is still read and written to the consoles at once; what waits for a
    // console that does not read is written once the output has room again.
    void follow_output()
    {
        m_output_blocked = out().keeps_bytes();
        if (m_output_blocked && !m_blocked_poll_usable) {
            // Nothing to wait on instead: wait for the output here.
            while (out().write_kept()) {
                struct pollfd p { out().poll_fd(), POLLOUT, 0 };
                ::poll(&p, 1, -1);
            }
            m_output_blocked = false;
        }
    }

    [[nodiscard]] os::IoResult<void> watch(SessionStreams& streams)
    {
        int console = streams.reader.poll_fd();
        TRY_VOID(m_poll.add(console, EPOLLIN, key_of(streams.serial, Watch::Console)));
        if (auto added = m_poll.add(streams.process.poll_fd(), EPOLLIN, key_of(streams.serial, Watch::Program)); !added) {
            m_poll.remove(console);
            return added;
        }
        return {};
    }

    // The table's entry of these streams, if it is still theirs.
    [[nodiscard]] SessionRef entry_of(SessionStreams const& streams)
    {
        auto session = m_table.find(streams.id);
        return session && session->serial == streams.serial ? session : nullptr;
    }

    // The console is watched for room only while input waits for it.
    void rewatch(SessionStreams const& streams)
    {
        if (!streams.output_open)
            return;
        uint32_t events = EPOLLIN;
        if (auto session = entry_of(streams); session && session->writer->waiting())
            events |= EPOLLOUT;
        (void)m_poll.change(streams.reader.poll_fd(), events, key_of(streams.serial, Watch::Console));
    }

    void write_waiting(SessionStreams& streams)
    {
        auto session = entry_of(streams);
        if (!session) {
            rewatch(streams);
            return;
        }
        auto written = session->writer->write_waiting();
        if (!session->writer->waiting())
            rewatch(streams);
        if (!written)
            send_error(out(), streams.id, "pty_write_failed", written.error());
    }

    // Every terminal descriptor is closed: input that still waits can only
    // fail now, and is reported so.
    void output_ended(SessionStreams& streams)
    {
        m_poll.remove(streams.reader.poll_fd());
        auto session = entry_of(streams);
        while (session && session->writer->waiting()) {
            if (auto written = session->writer->write_waiting(); !written)
                send_error(out(), streams.id, "pty_write_failed", written.error());
            else
                break;
        }
    }

    // The program has ended: its entry goes (closing the console), then what
    // is left of its output, then its exit frame.
    void finish(std::map<uint64_t, std::unique_ptr<SessionStreams>>::iterator it)
    {
        auto streams = std::move(it->second);
        m_streams.erase(it);
        m_poll.remove(streams->process.poll_fd());
        if (streams->output_open)
            m_poll.remove(streams->reader.poll_fd());
        m_table.remove_if_same(streams->id, streams->serial).reset();
        finish_session(*streams, out());
    }

    void handle(Frame const& frame)
    {
        switch (frame.type) {
        case static_cast<uint8_t>(InFrame::Spawn): return spawn(frame.payload);
        case static_cast<uint8_t>(InFrame::Write): return handle_input(frame.payload, true);
        case static_cast<uint8_t>(InFrame::Flush): return handle_input(frame.payload, false);
        case static_cast<uint8_t>(InFrame::Resize): return handle_resize(frame.payload);
        case static_cast<uint8_t>(InFrame::Kill): return handle_kill(frame.payload);
        default:
            send_error(out(), std::nullopt, "pty_unknown_op", fmt::format("unknown frame type {}", frame.type));
        }
    }

    void spawn(std::string_view payload)
    {
        auto streams = handle_spawn(payload, out(), m_table, [this](SessionStreams& s) { return watch(s); });
        if (streams) {
            uint64_t serial = streams->serial;
            m_streams.emplace(serial, std::move(streams));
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
        auto session = m_table.find(id);
        if (!session) {
            send_error(out(), id, "pty_session_not_found", NOT_FOUND);
            return;
        }
        if (!is_write || data->data.empty())
            return;
        bool was_waiting = session->writer->waiting();
        auto queued = session->writer->enqueue(data->data);
        if (!was_waiting && session->writer->waiting()) {
            if (auto it = m_streams.find(session->serial); it != m_streams.end())
                rewatch(*it->second);
        }
        if (!queued)
            send_error(out(), id, "pty_write_failed", queued.error());
    }

    void handle_resize(std::string_view payload)
    {
        auto request = read_resize_payload(payload);
        if (!request) {
            send_error(out(), std::nullopt, "pty_resize_refused", request.error());
            return;
        }
        auto session = m_table.find(request->id);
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
        auto session = m_table.remove(request->id);
        if (!session) {
            send_error(out(), request->id, "pty_session_not_found", NOT_FOUND);
            return;
        }
        // The exit frame follows once the program has ended and its output
        // is drained.
        session->kill();
    }

    FrameInput& m_input;
    FrameWriter& m_frames;
    PollSet m_poll;
    PollSet m_blocked_poll;
    bool m_blocked_poll_usable { false };
    SessionTable m_table;
    // Sessions from their spawn to their exit frame, by serial.
    std::map<uint64_t, std::unique_ptr<SessionStreams>> m_streams;
    bool m_output_blocked { false };
};

}

int serve(int input_fd, int output_fd)
{
    os::ignore_sigpipe();
    // A pipe or socket to the caller (never shared with the sessions, whose
    // descriptors are all replaced) is written without waiting, so that a
    // caller slow to read holds back the consoles' output, not the input.
    if (struct stat st {}; ::fstat(output_fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        int flags = ::fcntl(output_fd, F_GETFL);
        if (flags >= 0)
            (void)::fcntl(output_fd, F_SETFL, flags | O_NONBLOCK);
    }
    FrameWriter frames(output_fd);
    FrameInput input(input_fd);
    auto poll = PollSet::create();
    auto blocked_poll = PollSet::create();
    for (auto* made : { &poll, &blocked_poll }) {
        if (!*made) {
            send_error(frames, std::nullopt, "pty_handshake_failed", made->error().display());
            return 0;
        }
    }
    ProtocolLoop loop(input, frames, std::move(*poll), std::move(*blocked_poll));
    if (!loop.handshake())
        return 0;
    loop.serve(input_fd);
    loop.end();
    return 0;
}

int sidecar_main()
{
    return serve(STDIN_FILENO, STDOUT_FILENO);
}

}
