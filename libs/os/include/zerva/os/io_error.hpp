#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

namespace zerva::os {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    TimedOut,
    BrokenPipe,
    UnexpectedEof,
    Interrupted,
    Unsupported,
    OutOfMemory,
    Other,
};

// The lower-case standard description of a kind ("entity not found").
[[nodiscard]] std::string_view describe_io_error_kind(IoErrorKind kind);
[[nodiscard]] IoErrorKind io_error_kind_from_errno(int code);

// An operating-system error (an errno), an error of a kind with a message, or
// a bare kind. Display:
//   errno:          "{strerror} (os error N)"
//   kind + message: the message
//   bare kind:      the kind's description
// An optional `call` names the failing system call and is shown first
// ("openpty: No such file or directory (os error 2)").
class IoError {
public:
    [[nodiscard]] static IoError from_errno(int code) { return IoError(code, std::nullopt, IoErrorKind::Other, {}); }
    [[nodiscard]] static IoError from_errno(int code, std::string call);
    // errno of the calling thread.
    [[nodiscard]] static IoError last() { return from_errno(errno); }
    [[nodiscard]] static IoError last(std::string call) { return from_errno(errno, std::move(call)); }
    [[nodiscard]] static IoError with_message(IoErrorKind kind, std::string message);
    // An errno (kept for os_code and kind) shown as `text` alone, for a
    // message that places the system's text itself.
    [[nodiscard]] static IoError from_errno_as(int code, std::string text);
    [[nodiscard]] static IoError of_kind(IoErrorKind kind);

    [[nodiscard]] IoErrorKind kind() const;
    [[nodiscard]] std::optional<int> os_code() const { return m_code; }
    [[nodiscard]] std::string const& call() const { return m_call; }
    [[nodiscard]] std::string display() const;
    // The same error without the call prefix.
    [[nodiscard]] IoError without_call() const;

private:
    IoError(std::optional<int> code, std::optional<std::string> message, IoErrorKind kind, std::string call)
        : m_code(code)
        , m_message(std::move(message))
        , m_kind(kind)
        , m_call(std::move(call))
    {
    }
    std::optional<int> m_code;
    std::optional<std::string> m_message;
    IoErrorKind m_kind;
    std::string m_call;
};

template<typename T>
using IoResult = Result<T, IoError>;

}
