/*
 * Produces the committed and the working text of one file as a JSON object for a side-by-side
 * view. git_file_diff checks both paths with repo_relative_path, reads the committed text through
 * git_show_head, from old_path when one is given, then reads the working file. A side over
 * GIT_DIFF_SIZE_LIMIT empties both texts and sets `truncated`; a NUL in the sniff sets `binary`; a
 * missing side leaves its text empty.
 */
#include <sys/stat.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/files.hpp>

#include "commands/workspace_git/git_diff.hpp"
#include "commands/workspace_git/git_paths.hpp"

namespace zerva::desktop {

namespace {

struct FileDiff {
    std::string original;
    std::string modified;
    bool binary { false };
    bool truncated { false };
};

// oldPath is null when no old path was given; languageHint is always null.
OrderedJson to_json(std::string const& path, std::optional<std::string> const& old_path, FileDiff diff)
{
    OrderedJson reply = OrderedJson::object();
    reply["path"] = path;
    reply["oldPath"] = old_path ? OrderedJson(*old_path) : OrderedJson(nullptr);
    reply["original"] = std::move(diff.original);
    reply["modified"] = std::move(diff.modified);
    reply["binary"] = diff.binary;
    reply["truncated"] = diff.truncated;
    reply["languageHint"] = nullptr;
    return reply;
}

// Both texts empty, truncated set, binary not.
FileDiff oversized()
{
    return FileDiff { {}, {}, false, true };
}

// Path rule failures are reported as permission denied, naming the root.
CommandError not_repo_relative(std::string const& root, char const* text)
{
    return CommandError::io_message(root, text, os::IoErrorKind::PermissionDenied);
}

}

std::optional<std::string> git_show_head(std::string const& root, std::string const& relative, GitLimits const& limits)
{
    // The output limit makes run_git stop after limit + 1 bytes and kill git.
    auto run = run_git({ .root = root, .args = { "show", "HEAD:" + relative }, .output_limit = GIT_DIFF_SIZE_LIMIT }, limits.program);
    if (!run)
        return std::nullopt;
    // Capped output is returned though git was killed, so the caller sees a size over the limit
    // and marks it truncated.
    if (run->output_capped)
        return std::move(run->output);
    if (!run->status.success())
        return std::nullopt;
    return std::move(run->output);
}

CommandResult<OrderedJson> git_file_diff(std::string const& root, std::string const& path, std::optional<std::string> const& old_path,
    GitLimits const& limits)
{
    TRY_VOID(require_git_root(root));
    auto working = repo_relative_path(root, path);
    if (!working)
        return fail(not_repo_relative(root, "diff path must be repo-relative"));
    if (old_path && !repo_relative_path(root, *old_path))
        return fail(not_repo_relative(root, "old_path must be repo-relative"));
    auto const& committed_path = old_path ? *old_path : path;

    auto st = os::stat_path(*working, os::FollowLinks::No);
    // Anything but a folder counts as present, a link included.
    bool working_present = st && !S_ISDIR(st->st_mode);
    // Returns before git is run at all.
    if (working_present && static_cast<uint64_t>(st->st_size) > GIT_DIFF_SIZE_LIMIT)
        return to_json(path, old_path, oversized());

    FileDiff diff;
    if (auto committed = git_show_head(root, committed_path, limits)) {
        bool too_large = committed->size() > GIT_DIFF_SIZE_LIMIT;
        if (too_large || has_nul_in_sniff(*committed)) {
            // Only the bytes read so far are searched: git was ended at the limit.
            bool binary = committed->find('\0') != std::string::npos;
            return to_json(path, old_path, FileDiff { {}, {}, binary, too_large });
        }
        diff.original = lossy_utf8(*committed);
        // The converted text can be longer than the bytes read; when it passes the limit it is
        // still sent but marked truncated.
        diff.truncated = diff.original.size() > GIT_DIFF_SIZE_LIMIT;
    }
    if (!working_present)
        return to_json(path, old_path, std::move(diff));

    // The size seen above may be a link's own; the limit holds for what the
    // read really gets, and only a regular file is read (a link to a device
    // would read without end, a FIFO would block).
    auto fd = os::open_regular_file(*working, os::FollowLinks::Yes);
    // A failed open is folded into the read failure below.
    auto content = fd ? os::read_capped(fd->get(), GIT_DIFF_SIZE_LIMIT) : os::IoResult<std::string>(fail(fd.error()));
    if (!content) {
        // An unreadable working file keeps the committed text, leaves modified empty and sets
        // truncated.
        diff.truncated = true;
        return to_json(path, old_path, std::move(diff));
    }
    if (content->size() > GIT_DIFF_SIZE_LIMIT)
        return to_json(path, old_path, oversized());
    if (has_nul_in_sniff(*content))
        diff.binary = true;
    else
        diff.modified = lossy_utf8(*content);
    return to_json(path, old_path, std::move(diff));
}

}
