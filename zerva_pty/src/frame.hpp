#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct iovec;

namespace zerva::pty {

// A frame: 1 type byte, a 4-byte little-endian payload length, the payload.
inline constexpr uint32_t FRAME_CEILING = 67108864; // the largest payload read
inline constexpr size_t FRAME_HEADER_SIZE = 5;

// Frame types from the caller.
enum class InFrame : uint8_t { Hello = 1, Spawn = 2, Write = 3, Flush = 4, Resize = 5, Kill = 6 };
// Frame types to the caller.
enum class OutFrame : uint8_t { HelloReply = 1, SpawnReply = 2, Output = 3, Exit = 4, Error = 5 };

struct Frame {
    uint8_t type { 0 };
    std::string payload;
};
struct EndOfInput { };
struct InputError {
    std::string message;
};
using FrameRead = std::variant<Frame, EndOfInput, InputError>;

// Reads frames from a byte stream (standard input) through a buffer. One
// thread only. read_frame() blocks until a whole frame is there; an event
// loop instead calls read_some() once each time the stream is readable and
// then takes every frame that has arrived with take_frame().
class FrameInput {
public:
    explicit FrameInput(int fd)
        : m_fd(fd)
    {
    }
    // A frame; the end of input when it ends before a type byte; otherwise an
    // input error ("failed to fill whole buffer" when it ends inside a frame,
    // the ceiling's text for a length above FRAME_CEILING, which is refused
    // before any payload byte is read).
    [[nodiscard]] FrameRead read_frame();

    // One read of the stream (EINTR retried), into the buffer or, for the
    // rest of a large payload, straight into it. Blocks only when the
    // stream has nothing to give and is itself blocking.
    void read_some();
    // What read_frame would give, from the bytes read so far; nullopt when
    // they end inside a frame and the stream has not ended.
    [[nodiscard]] std::optional<FrameRead> take_frame();

private:
    // One read; `would_block` says whether EAGAIN ends the stream (the
    // blocking reader) or means nothing is there yet (the event loop).
    enum class WouldBlock { Ends, Waits };
    void read_once(WouldBlock would_block);
    // nullopt while the stream is open; else how it ended, at a frame's
    // boundary or inside one.
    [[nodiscard]] std::optional<FrameRead> ended(bool at_boundary) const;

    int m_fd;
    std::string m_buffer = std::string(65536, '\0');
    size_t m_begin { 0 };
    size_t m_end { 0 };
    // The stream's end: 0 while open, -1 at its end, else the read's errno.
    int m_ended { 0 };

    // The frame being read: its header, then its payload.
    unsigned char m_header[FRAME_HEADER_SIZE] {};
    size_t m_header_have { 0 };
    bool m_in_payload { false };
    uint32_t m_length { 0 };
    std::string m_payload;
    size_t m_payload_have { 0 };
};

// The one handle to standard output. Failures to write are dropped (the
// caller went away or stopped reading for good); every later frame is tried
// in full again.
//
// On a non-blocking output, frames whose source can wait (a console's
// output) are written as far as the output takes them and the rest is kept,
// so that the protocol loop goes on reading its input while the caller is
// slow to read; the loop stops reading consoles until the kept bytes are
// written. Every other frame waits for the output, after what is kept.
class FrameWriter {
public:
    explicit FrameWriter(int fd);
    FrameWriter(FrameWriter const&) = delete;
    FrameWriter& operator=(FrameWriter const&) = delete;

    // Writes one whole frame after the kept bytes, waiting while the output
    // is full.
    void write_frame(uint8_t type, std::string_view payload);
    void write_frame(OutFrame type, std::string_view payload) { write_frame(static_cast<uint8_t>(type), payload); }

    // Writes one frame without waiting, keeping what the output does not
    // take now (on a blocking output: as write_frame). True when bytes are
    // kept.
    bool queue_frame(OutFrame type, std::string_view payload);
    // Writes kept bytes as far as the output takes them; true while some
    // are still kept.
    bool write_kept();
    [[nodiscard]] bool keeps_bytes() const { return m_kept_from < m_kept.size(); }
    [[nodiscard]] int poll_fd() const { return m_fd; }

private:
    enum class Wait { Yes, No };
    // The bytes of `parts` that went, or nullopt when the write failed.
    std::optional<size_t> write_parts(struct iovec* parts, int count, Wait wait);
    void keep(std::string_view bytes);
    void drop_kept();

    std::mutex m_lock;
    int m_fd;
    bool m_nonblocking { false };
    std::string m_kept;
    size_t m_kept_from { 0 };
};

}
