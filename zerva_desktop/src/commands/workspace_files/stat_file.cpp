/*
 * Builds the JSON file record for one path from its status, without following a final link.
 */
#include "commands/workspace_files/stat_file.hpp"

#include <sys/stat.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/modified_ms.hpp>
#include <zerva/os/files.hpp>

namespace zerva::desktop {

CommandResult<OrderedJson> stat_file(std::string const& path)
{
    auto stat = os::stat_path(path, os::FollowLinks::No);
    if (!stat) {
        // Only ENOENT gets the fixed "file not found" message with NotFound; any other failure
        // keeps its system error.
        if (stat.error().os_code() == ENOENT)
            return fail(CommandError::io_message(path, "file not found", os::IoErrorKind::NotFound));
        return fail(CommandError::io(path, stat.error()));
    }
    auto const& info = *stat;
    bool is_link = S_ISLNK(info.st_mode);
    bool is_directory = S_ISDIR(info.st_mode);
    OrderedJson record = OrderedJson::object();
    record["path"] = lossy_utf8(path);
    record["size"] = static_cast<uint64_t>(info.st_size);
    os::write_modified_ms(record, os::modified_ms_from(info.st_mtim));
    record["isDirectory"] = is_directory;
    // Anything that is neither a folder nor a link counts as a file here, including FIFOs, sockets
    // and devices.
    record["isFile"] = !is_directory && !is_link;
    record["isSymlink"] = is_link;
    return record;
}

}
