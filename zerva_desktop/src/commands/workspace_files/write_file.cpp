/*
 * Writes a whole file's content for a command, creating missing parent folders and refusing any
 * path that is not a regular file, both before and after the open.
 */
#include "commands/workspace_files/write_file.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/files.hpp>
#include <zerva/os/fd_io.hpp>

namespace zerva::desktop {

namespace {

CommandError not_regular(std::string const& path)
{
    return CommandError::io_message(path, std::string(os::NOT_REGULAR_FILE_MESSAGE), os::IoErrorKind::InvalidInput);
}

}

CommandResult<void> write_file(std::string const& path, std::string_view content)
{
    // A bare file name has an empty parent and makes no folder; create_directories reports no
    // error when the folders already exist.
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return fail(CommandError::io(parent.string(), os::IoError::from_errno(error.value())));
    }

    // A failed stat, as for a path that does not exist yet, does not stop the write, because the
    // open below creates the file.
    if (auto info = os::stat_path(path); info && !S_ISREG(info->st_mode)) {
        if (S_ISDIR(info->st_mode))
            return fail(CommandError::io(path, os::IoError::from_errno(EISDIR)));
        return fail(not_regular(path));
    }
    // Non-blocking open and a type test on the descriptor: the path may have
    // become a FIFO since. Truncation waits until the type is known.
    os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) {
        // Opening a FIFO for writing with O_NONBLOCK fails with ENXIO when no reader is present,
        // instead of blocking; that case is reported as not a regular file.
        if (errno == ENXIO)
            return fail(not_regular(path));
        return fail(CommandError::io(path, os::IoError::last()));
    }
    auto opened = os::stat_fd(fd.get());
    if (!opened)
        return fail(CommandError::io(path, opened.error()));
    if (!S_ISREG(opened->st_mode))
        return fail(not_regular(path));
    // O_NONBLOCK is cleared before writing; if the flag change or the truncation fails, the
    // current errno is reported.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd.get(), 0) != 0)
        return fail(CommandError::io(path, os::IoError::last()));
    auto written = os::write_all(fd.get(), content);
    if (!written)
        return fail(CommandError::io(path, written.error().without_call()));
    return {};
}

}
