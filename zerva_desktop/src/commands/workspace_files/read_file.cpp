/*
 * Reads a whole file after checking by metadata that it is a regular file. read_file then also
 * requires the bytes to be valid UTF-8.
 */
#include "commands/workspace_files/read_file.hpp"

#include <sys/stat.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/files.hpp>

namespace zerva::desktop {

CommandResult<std::string> read_file_bytes(std::string const& path)
{
    auto info = os::stat_path(path);
    if (!info)
        return fail(CommandError::io_message(path, "file not found", os::IoErrorKind::NotFound));
    if (!S_ISREG(info->st_mode))
        return fail(CommandError::not_a_file(path));
    // The type is tested again on the open descriptor: the path may have
    // been replaced since.
    auto fd = os::open_regular_file(path);
    if (!fd) {
        // EISDIR or an InvalidInput kind from the open is reported as NotAFile, like the stat test
        // above; other open failures stay Io.
        if (fd.error().os_code() == EISDIR || fd.error().kind() == os::IoErrorKind::InvalidInput)
            return fail(CommandError::not_a_file(path));
        return fail(CommandError::io(path, fd.error()));
    }
    auto content = os::read_all(fd->get());
    if (!content)
        return fail(CommandError::io(path, content.error()));
    return std::move(*content);
}

CommandResult<std::string> read_file(std::string const& path)
{
    auto content = TRY(read_file_bytes(path));
    // Invalid UTF-8 is reported as InvalidData; nothing is converted lossily.
    if (!is_valid_utf8(content))
        return fail(CommandError::io_message(path, "stream did not contain valid UTF-8", os::IoErrorKind::InvalidData));
    return content;
}

}
