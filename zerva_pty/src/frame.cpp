/*
 * Moves frames (1 type byte, a 4-byte little-endian length, the payload) between the caller and
 * the sidecar. FrameInput keeps a 64 KiB buffer with a [m_begin, m_end) window and its own
 * progress through the current frame, so a frame may span any number of reads. It collects the
 * header byte by byte, then fills the payload from the buffer, or reads straight into the payload
 * when much of it is left. FrameWriter writes each frame's header and payload with writev under
 * one mutex. Bytes a non-blocking output did not take are kept and always go out before any later
 * frame, so frames never interleave.
 */
#include "frame.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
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

void FrameInput::read_some()
{
    read_once(WouldBlock::Waits);
}

void FrameInput::read_once(WouldBlock would_block)
{
    if (m_ended != 0)
        return;
    // An emptied buffer restarts at zero, so the next read gets the whole buffer without a copy.
    if (m_begin == m_end)
        m_begin = m_end = 0;
    // The rest of a large payload goes straight to its buffer.
    bool direct = m_in_payload && m_begin == m_end && m_length - m_payload_have >= m_buffer.size();
    if (direct && m_payload_have == m_payload.size()) {
        // The payload grows as its bytes arrive, at most doubling: a header
        // alone never costs the length it announces.
        m_payload.resize(m_payload_have + std::min<size_t>(m_length - m_payload_have, std::max(m_payload_have, m_buffer.size())));
    }
    if (!direct && m_end == m_buffer.size()) {
        // All 65536 buffered bytes are still unread, so there is no room to read into.
        if (m_begin == 0)
            return; // full: the frames in it are to be taken first
        // The unread bytes are moved to the front so the free room sits at the end.
        std::copy(m_buffer.begin() + static_cast<ptrdiff_t>(m_begin), m_buffer.begin() + static_cast<ptrdiff_t>(m_end), m_buffer.begin());
        m_end -= m_begin;
        m_begin = 0;
    }
    char* target = direct ? m_payload.data() + m_payload_have : m_buffer.data() + m_end;
    size_t room = direct ? m_payload.size() - m_payload_have : m_buffer.size() - m_end;
    for (;;) {
        ssize_t n = ::read(m_fd, target, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Only the event loop treats EAGAIN as "nothing yet". For the blocking reader, EAGAIN
            // is stored as the error that ends the stream.
            if (errno == EAGAIN && would_block == WouldBlock::Waits)
                return;
            m_ended = errno;
            return;
        }
        if (n == 0) {
            // Minus one marks a clean end of input, told apart from the positive errno values.
            m_ended = -1;
            return;
        }
        if (direct)
            m_payload_have += static_cast<size_t>(n);
        else
            m_end += static_cast<size_t>(n);
        // Exactly one successful read per call. The caller decides whether to take frames or read
        // again.
        return;
    }
}

std::optional<FrameRead> FrameInput::ended(bool at_boundary) const
{
    if (m_ended == 0)
        return std::nullopt;
    if (m_ended > 0)
        return InputError { system_text(m_ended) };
    if (at_boundary)
        return EndOfInput {};
    return InputError { std::string(SHORT_INPUT) };
}

std::optional<FrameRead> FrameInput::take_frame()
{
    // m_header_have survives between calls, so a header split across reads resumes where it
    // stopped.
    while (m_header_have < FRAME_HEADER_SIZE) {
        if (m_begin == m_end)
            return ended(m_header_have == 0);
        m_header[m_header_have++] = static_cast<unsigned char>(m_buffer[m_begin++]);
    }
    // This runs once per frame: repeated calls while the payload is still arriving must not decode
    // the length again or clear what has already arrived.
    if (!m_in_payload) {
        m_length = uint32_t(m_header[1]) | uint32_t(m_header[2]) << 8 | uint32_t(m_header[3]) << 16 | uint32_t(m_header[4]) << 24;
        if (m_length > FRAME_CEILING) {
            // The refused header is discarded, so the next call starts reading a new header.
            m_header_have = 0;
            return InputError { fmt::format("frame payload of {} bytes exceeds the {} byte ceiling", m_length, FRAME_CEILING) };
        }
        m_in_payload = true;
        m_payload.clear();
        m_payload_have = 0;
    }
    while (m_payload_have < m_length) {
        if (m_begin == m_end)
            return ended(false);
        if (m_payload_have == m_payload.size())
            m_payload.resize(m_payload_have + std::min<size_t>(m_length - m_payload_have, std::max(m_payload_have, m_buffer.size())));
        size_t take = std::min(m_end - m_begin, m_payload.size() - m_payload_have);
        std::copy_n(m_buffer.data() + m_begin, take, m_payload.data() + m_payload_have);
        m_begin += take;
        m_payload_have += take;
    }
    Frame frame { m_header[0], std::move(m_payload) };
    // The moved-from string is given a known empty state before the next frame reuses it.
    m_payload = std::string();
    m_payload_have = 0;
    m_header_have = 0;
    m_in_payload = false;
    return frame;
}

FrameRead FrameInput::read_frame()
{
    for (;;) {
        if (auto read = take_frame())
            return std::move(*read);
        // Reads with WouldBlock::Ends, so on a non-blocking input with nothing there, read_frame
        // returns an input error rather than spinning.
        read_once(WouldBlock::Ends);
    }
}

namespace {

std::array<unsigned char, FRAME_HEADER_SIZE> frame_header(uint8_t type, size_t size)
{
    // The cast keeps the low 32 bits of the size, written least significant byte first.
    auto length = static_cast<uint32_t>(size);
    return { type, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24) };
}

}

FrameWriter::FrameWriter(int fd)
    : m_fd(fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK is read once here. A later change to the descriptor's flags does not change how
    // queue_frame behaves.
    m_nonblocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

std::optional<size_t> FrameWriter::write_parts(struct iovec* parts, int count, Wait wait)
{
    size_t total = 0;
    int part = 0;
    while (part < count) {
        // Empty parts are stepped over so writev is never asked for them alone.
        if (parts[part].iov_len == 0) {
            ++part;
            continue;
        }
        ssize_t n = ::writev(m_fd, parts + part, count - part);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                if (wait == Wait::No)
                    return total;
                // Wait::Yes blocks until the output can take more, then tries the same parts
                // again.
                struct pollfd p { m_fd, POLLOUT, 0 };
                ::poll(&p, 1, -1);
                continue;
            }
            // Any other error gives nullopt, and callers drop what was not written.
            return std::nullopt;
        }
        auto written = static_cast<size_t>(n);
        total += written;
        // The caller's iovecs are advanced in place. For example, with a 5-byte header and a
        // 10-byte payload, writing 7 bytes moves past the header and starts the payload at its
        // third byte with 8 bytes left.
        while (part < count && written >= parts[part].iov_len) {
            written -= parts[part].iov_len;
            ++part;
        }
        if (part < count) {
            parts[part].iov_base = static_cast<char*>(parts[part].iov_base) + written;
            parts[part].iov_len -= written;
        }
    }
    return total;
}

void FrameWriter::keep(std::string_view bytes)
{
    m_kept.append(bytes);
}

void FrameWriter::drop_kept()
{
    m_kept.clear();
    m_kept_from = 0;
}

void FrameWriter::write_frame(uint8_t type, std::string_view payload)
{
    auto header = frame_header(type, payload.size());
    std::lock_guard guard(m_lock);
    // Bytes already kept go out first, so this frame cannot overtake an earlier one.
    if (keeps_bytes()) {
        struct iovec kept { m_kept.data() + m_kept_from, m_kept.size() - m_kept_from };
        bool failed = !write_parts(&kept, 1, Wait::Yes);
        drop_kept();
        if (failed)
            return; // dropped: nobody to tell
    }
    struct iovec parts[2] = {
        { header.data(), header.size() },
        { const_cast<char*>(payload.data()), payload.size() },
    };
    (void)write_parts(parts, 2, Wait::Yes);
}

bool FrameWriter::queue_frame(OutFrame type, std::string_view payload)
{
    // A blocking output takes the whole frame now, so nothing is ever kept.
    if (!m_nonblocking) {
        write_frame(type, payload);
        return false;
    }
    auto header = frame_header(static_cast<uint8_t>(type), payload.size());
    std::lock_guard guard(m_lock);
    std::string_view header_bytes(reinterpret_cast<char const*>(header.data()), header.size());
    // With bytes still kept, the new frame is queued whole behind them and not written, which
    // keeps frames in order.
    if (keeps_bytes()) {
        keep(header_bytes);
        keep(payload);
        return true;
    }
    struct iovec parts[2] = {
        { header.data(), header.size() },
        { const_cast<char*>(payload.data()), payload.size() },
    };
    auto written = write_parts(parts, 2, Wait::No);
    // The write failed, so nothing is kept and the frame is lost.
    if (!written)
        return false; // dropped
    // With a 5-byte header and a 100-byte payload, writing 3 bytes keeps header bytes 3 and 4 plus
    // the whole payload, and writing 50 keeps the payload from byte 45. Writing all 105 keeps
    // nothing.
    if (*written < header.size()) {
        keep(header_bytes.substr(*written));
        keep(payload);
    } else {
        keep(payload.substr(*written - header.size()));
    }
    return keeps_bytes();
}

bool FrameWriter::write_kept()
{
    std::lock_guard guard(m_lock);
    if (!keeps_bytes())
        return false;
    struct iovec kept { m_kept.data() + m_kept_from, m_kept.size() - m_kept_from };
    auto written = write_parts(&kept, 1, Wait::No);
    if (!written) {
        // A failed write of the kept bytes drops them all, as write_frame does.
        drop_kept();
        return false;
    }
    m_kept_from += *written;
    // Once everything kept is written, the store is cleared and the offset reset, so it does not
    // grow without bound.
    if (m_kept_from == m_kept.size())
        drop_kept();
    return keeps_bytes();
}

}
