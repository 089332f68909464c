#include "frame.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zerva/os/io_error.hpp>

namespace zerva::pty {

namespace {

constexpr std::string_view SHORT_INPUT = "failed to fill whole buffer";

std::string system_text(int error)
{
    return os::IoError::from_errno(error).display();
}

}

FrameInput::Filled FrameInput::fill(char* out, size_t wanted)
{
    size_t count = 0;
    while (count < wanted) {
        if (m_begin < m_end) {
            size_t take = std::min(wanted - count, m_end - m_begin);
            std::copy_n(m_buffer.data() + m_begin, take, out + count);
            m_begin += take;
            count += take;
            continue;
        }
        // Large payloads go straight to their buffer.
        bool direct = wanted - count >= m_buffer.size();
        char* target = direct ? out + count : m_buffer.data();
        size_t room = direct ? wanted - count : m_buffer.size();
        ssize_t n = ::read(m_fd, target, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return { count, errno };
        }
        if (n == 0)
            return { count, 0 };
        if (direct) {
            count += static_cast<size_t>(n);
        } else {
            m_begin = 0;
            m_end = static_cast<size_t>(n);
        }
    }
    return { count, 0 };
}

FrameRead FrameInput::read_frame()
{
    char type = 0;
    auto first = fill(&type, 1);
    if (first.error != 0)
        return InputError { system_text(first.error) };
    if (first.count == 0)
        return EndOfInput {};

    unsigned char length_bytes[4];
    auto length_read = fill(reinterpret_cast<char*>(length_bytes), 4);
    if (length_read.error != 0)
        return InputError { system_text(length_read.error) };
    if (length_read.count < 4)
        return InputError { std::string(SHORT_INPUT) };
    uint32_t length = uint32_t(length_bytes[0]) | uint32_t(length_bytes[1]) << 8 | uint32_t(length_bytes[2]) << 16
        | uint32_t(length_bytes[3]) << 24;
    if (length > FRAME_CEILING)
        return InputError { fmt::format("frame payload of {} bytes exceeds the {} byte ceiling", length, FRAME_CEILING) };

    // The payload grows as its bytes arrive, at most doubling: a header alone
    // never costs the length it announces.
    Frame frame { static_cast<uint8_t>(type), {} };
    size_t received = 0;
    while (received < length) {
        size_t step = std::min<size_t>(length - received, std::max(received, m_buffer.size()));
        frame.payload.resize(received + step);
        auto payload_read = fill(frame.payload.data() + received, step);
        if (payload_read.error != 0)
            return InputError { system_text(payload_read.error) };
        if (payload_read.count < step)
            return InputError { std::string(SHORT_INPUT) };
        received += step;
    }
    return frame;
}

void FrameWriter::write_frame(uint8_t type, std::string_view payload)
{
    auto length = static_cast<uint32_t>(payload.size());
    unsigned char header[FRAME_HEADER_SIZE] = {
        type,
        static_cast<unsigned char>(length),
        static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 24),
    };
    std::lock_guard guard(m_lock);
    struct iovec parts[2] = {
        { header, sizeof header },
        { const_cast<char*>(payload.data()), payload.size() },
    };
    size_t part = 0;
    while (part < 2) {
        if (parts[part].iov_len == 0) {
            ++part;
            continue;
        }
        ssize_t n = ::writev(m_fd, parts + part, static_cast<int>(2 - part));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                struct pollfd p { m_fd, POLLOUT, 0 };
                ::poll(&p, 1, -1);
                continue;
            }
            return; // dropped: nobody to tell
        }
        auto written = static_cast<size_t>(n);
        while (part < 2 && written >= parts[part].iov_len) {
            written -= parts[part].iov_len;
            ++part;
        }
        if (part < 2) {
            parts[part].iov_base = static_cast<char*>(parts[part].iov_base) + written;
            parts[part].iov_len -= written;
        }
    }
}

}
