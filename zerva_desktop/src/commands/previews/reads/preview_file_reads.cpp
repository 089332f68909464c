/*
 * Reads for the preview page. Each one resolves the requested path through the workspace policy,
 * opens the allowed target beneath its pinned root, and refuses non-regular files before reading.
 * The whole-file read compares the stat size with a cap and then checks the length actually read.
 * The head read takes a fixed prefix, and the media read returns only the canonical path after a
 * metadata check.
 */
#include "commands/previews/reads/preview_file_reads.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zerva/os/files.hpp>

#include "commands/previews/reads/preview_target.hpp"
#include "commands/workspace_files/path_policy.hpp"

namespace zerva::desktop {

namespace {

// An open descriptor together with the size that stat reported at open time; the file may change
// afterwards.
struct OpenedFile {
    os::UniqueFd fd;
    uint64_t size { 0 };
};

// Turns the policy's path error into the one message text the page shows.
CommandResult<AllowedPath> resolve_target(std::string const& file_path, std::string const& allowed_root)
{
    auto allowed = resolve_allowed_target(file_path, allowed_root);
    if (!allowed)
        return fail(CommandError::message(allowed.error().display()));
    return std::move(*allowed);
}

// `not_regular` is the caller's text for a directory, FIFO, socket or
// device; any other failure shows the system's text.
CommandResult<OpenedFile> open_regular(AllowedPath const& target, std::string const& not_regular)
{
    // The size comes from stat on the open descriptor, so it describes the file that was opened,
    // not whatever the name points to now.
    auto fd = TRY(open_allowed_file(target, not_regular));
    auto info = os::stat_fd(fd.get());
    if (!info)
        return fail(CommandError::message(info.error().display()));
    return OpenedFile { std::move(fd), static_cast<uint64_t>(info->st_size) };
}

}

CommandResult<std::vector<uint8_t>> read_preview_file_capped(std::string const& file_path, std::string const& allowed_root, uint64_t cap)
{
    auto target = TRY(resolve_target(file_path, allowed_root));
    // The cap is shown in whole MB: PREVIEW_TEXT_CAP 52428800 >> 20 gives 50, PREVIEW_RESOURCE_CAP
    // gives 10. The same text doubles as the not-regular message.
    auto too_large = fmt::format("此预览支持 {} MB 以内的文件，请使用外部应用打开更大的文件", cap >> 20);
    auto file = TRY(open_regular(target, too_large));
    // The size test comes before any read: a large file is refused unread.
    if (file.size > cap)
        return fail(CommandError::message(too_large));
    auto bytes = os::read_capped_bytes(file.fd.get(), cap, file.size);
    if (!bytes)
        return fail(CommandError::message(bytes.error().display()));
    // The file can grow between stat and read. A result longer than cap means it did, and the read
    // is refused rather than cut short.
    if (bytes->size() > cap)
        return fail(CommandError::message("文件读取时超过预览大小限制"));
    return std::move(*bytes);
}

CommandResult<std::vector<uint8_t>> read_preview_head(std::string const& file_path, std::string const& allowed_root)
{
    auto target = TRY(resolve_target(file_path, allowed_root));
    auto file = TRY(open_regular(target, "预览路径不是文件"));
    // With at most cap + 1 bytes read, a cap of 8191 yields at most 8192 bytes; the size passed
    // along is capped at 8192 as well.
    auto bytes = os::read_capped_bytes(file.fd.get(), PREVIEW_HEAD_BYTES - 1, std::min<uint64_t>(file.size, PREVIEW_HEAD_BYTES));
    if (!bytes)
        return fail(CommandError::message(bytes.error().display()));
    return std::move(*bytes);
}

CommandResult<std::string> resolve_preview_media_path(std::string const& file_path, std::string const& allowed_root)
{
    auto target = TRY(resolve_target(file_path, allowed_root));
    auto info = TRY(allowed_target_metadata(target));
    // The type comes from a descriptor opened beneath the root, so it is the target's own type;
    // only the path string is returned, and the file is never read.
    if (!S_ISREG(info.st_mode))
        return fail(CommandError::message("媒体路径不是文件"));
    return std::move(target.target);
}

}
