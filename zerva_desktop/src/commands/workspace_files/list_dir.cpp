/*
 * Lists one folder level as JSON text. The path is checked as a folder, opened as a descriptor and
 * read with readdir. Entries are then sorted by the bytes of their names and written out, with
 * names and joined paths converted lossily to UTF-8. The one descriptor serves both the directory
 * stream and the per-entry type queries.
 */
#include "commands/workspace_files/list_dir.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/directory_fd.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>

namespace zerva::desktop {

namespace {

struct DirEntryInfo {
    std::string name;
    bool is_directory;
};

bool entry_is_directory(int directory_fd, struct dirent const& entry)
{
    // When the listing gives no type, fstatat without following links decides. A failed query
    // counts as not a directory, and the entry is still listed.
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    // Some file systems report no type in the listing.
    struct stat info {};
    return ::fstatat(directory_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}

CommandResult<std::string> list_dir(std::string const& path)
{
    auto info = os::stat_path(path);
    if (!info)
        return fail(CommandError::io_message(path, "directory not found", os::IoErrorKind::NotFound));
    if (!S_ISDIR(info->st_mode))
        return fail(CommandError::not_a_directory(path));
    auto fd = os::open_directory(path);
    if (!fd) {
        // ENOTDIR here covers a path that was replaced by something other than a folder after the
        // stat.
        if (fd.error().os_code() == ENOTDIR)
            return fail(CommandError::not_a_directory(path));
        return fail(CommandError::io(path, fd.error()));
    }
    int directory_fd = fd->get();
    os::DirectoryStream dir(::fdopendir(directory_fd));
    if (!dir)
        return fail(CommandError::io(path, os::IoError::last()));
    // Released only after fdopendir succeeds, because the stream then owns and closes the
    // descriptor; on failure, UniqueFd still closes it. directory_fd stays usable while `dir`
    // lives.
    fd->release();

    std::vector<DirEntryInfo> entries;
    while (auto* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back({ std::string(name), entry_is_directory(directory_fd, *entry) });
    }
    std::stable_sort(entries.begin(), entries.end(), [](DirEntryInfo const& a, DirEntryInfo const& b) { return a.name < b.name; });

    OrderedJson list = OrderedJson::array();
    for (auto const& entry : entries) {
        OrderedJson record = OrderedJson::object();
        record["name"] = lossy_utf8(entry.name);
        record["path"] = lossy_utf8(os::join_path(path, entry.name));
        record["is_directory"] = entry.is_directory;
        list.push_back(std::move(record));
    }
    return to_json_text(list);
}

}
