#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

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
// thread only.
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

private:
    struct Filled {
        size_t count;
        int error; // errno, 0 when the input simply ended
    };
    Filled fill(char* out, size_t wanted);

    int m_fd;
    std::string m_buffer = std::string(65536, '\0');
    size_t m_begin { 0 };
    size_t m_end { 0 };
};

// The one shared handle to standard output: frames of different threads never
// interleave. Failures to write are dropped (the caller went away or stopped
// reading for good); every later frame is tried in full again.
class FrameWriter {
public:
    explicit FrameWriter(int fd)
        : m_fd(fd)
    {
    }
    FrameWriter(FrameWriter const&) = delete;
    FrameWriter& operator=(FrameWriter const&) = delete;

    void write_frame(uint8_t type, std::string_view payload);
    void write_frame(OutFrame type, std::string_view payload) { write_frame(static_cast<uint8_t>(type), payload); }

private:
    std::mutex m_lock;
    int m_fd;
};

using SharedFrameWriter = std::shared_ptr<FrameWriter>;

}
