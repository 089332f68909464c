#pragma once

#include <string>
#include <variant>
#include <zerva/base/json.hpp>
#include <zerva/os/io_error.hpp>

namespace zerva::desktop {

// The one error of command bodies. The page receives its display text only.
class CommandError {
public:
    struct Io {
        // A file-system path, or a label in parentheses such as "(process)".
        std::string path;
        os::IoError source;
    };
    struct NotAFile {
        std::string path;
    };
    struct NotADirectory {
        std::string path;
    };
    struct AttachmentRejected {
        std::string text;
    };
    // A message shown as it stands: the families whose failures are plain
    // texts (previews, the browser pane, the observer window, the
    // connection test) and a path-policy error turned into its text.
    struct Message {
        std::string text;
    };
    using Variant = std::variant<Io, NotAFile, NotADirectory, AttachmentRejected, Message>;

    CommandError(Variant value)
        : m_value(std::move(value))
    {
    }

    [[nodiscard]] static CommandError io(std::string path, os::IoError source) { return CommandError(Io { std::move(path), std::move(source) }); }
    // An Io error of a kind with a message, the common form of our own failures.
    [[nodiscard]] static CommandError io_message(std::string path, std::string message, os::IoErrorKind kind = os::IoErrorKind::Other)
    {
        return io(std::move(path), os::IoError::with_message(kind, std::move(message)));
    }
    [[nodiscard]] static CommandError not_a_file(std::string path) { return CommandError(NotAFile { std::move(path) }); }
    [[nodiscard]] static CommandError not_a_directory(std::string path) { return CommandError(NotADirectory { std::move(path) }); }
    [[nodiscard]] static CommandError attachment_rejected(std::string text) { return CommandError(AttachmentRejected { std::move(text) }); }
    [[nodiscard]] static CommandError message(std::string text) { return CommandError(Message { std::move(text) }); }

    [[nodiscard]] Variant const& value() const { return m_value; }
    // "io error on {}: {}", "not a file: {}", "not a directory: {}",
    // "attachment rejected: {}", a message as it stands; paths shown as
    // lossy UTF-8.
    [[nodiscard]] std::string display() const;

private:
    Variant m_value;
};

// The rejection value of a failed command: one JSON string, the display text.
[[nodiscard]] OrderedJson into_invoke_error(CommandError error);

template<typename T>
using CommandResult = Result<T, CommandError>;

}
