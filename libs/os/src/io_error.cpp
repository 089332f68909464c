/*
 * Describes an I/O failure by an optional OS error code, an optional message, a kind and the name
 * of the call that failed. When a code is present, the kind is derived from it, and display()
 * prefers the message, then the code's system text, then the kind's description. The call name,
 * when set, is put in front of the text.
 */
#include <zerva/os/io_error.hpp>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace zerva::os {

std::string_view describe_io_error_kind(IoErrorKind kind)
{
    switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::WouldBlock: return "operation would block";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::BrokenPipe: return "broken pipe";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::Unsupported: return "unsupported";
    case IoErrorKind::OutOfMemory: return "out of memory";
    case IoErrorKind::Other: return "other error";
    }
    return "other error";
}

// Unlisted codes, ENOTDIR and EISDIR among them, map to Other.
IoErrorKind io_error_kind_from_errno(int code)
{
    switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
    }
}

// The stored kind is a placeholder, since kind() derives the real one from the code.
IoError IoError::from_errno(int code, std::string call)
{
    return IoError(code, std::nullopt, IoErrorKind::Other, std::move(call));
}

IoError IoError::with_message(IoErrorKind kind, std::string message)
{
    return IoError(std::nullopt, std::move(message), kind, {});
}

// Keeps the code, so kind() still comes from errno, but `text` replaces the system message in
// display().
IoError IoError::from_errno_as(int code, std::string text)
{
    return IoError(code, std::move(text), IoErrorKind::Other, {});
}

IoError IoError::of_kind(IoErrorKind kind)
{
    return IoError(std::nullopt, std::nullopt, kind, {});
}

IoErrorKind IoError::kind() const
{
    if (m_code)
        return io_error_kind_from_errno(*m_code);
    return m_kind;
}

// With code 2 and call "open", the result is "open: " followed by the system text for ENOENT and "
// (os error 2)".
std::string IoError::display() const
{
    std::string body;
    if (m_message) {
        body = *m_message;
    } else if (m_code) {
        char buffer[256];
        // This is the GNU strerror_r, which returns a pointer to the text; that may be a static
        // string rather than `buffer`.
        char const* text = strerror_r(*m_code, buffer, sizeof buffer);
        body = fmt::format("{} (os error {})", text, *m_code);
    } else {
        body = std::string(describe_io_error_kind(m_kind));
    }
    if (m_call.empty())
        return body;
    return fmt::format("{}: {}", m_call, body);
}

IoError IoError::without_call() const
{
    IoError copy = *this;
    copy.m_call.clear();
    return copy;
}

}
