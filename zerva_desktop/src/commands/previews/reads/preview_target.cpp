/*
 * Opens or stats a policy-allowed target through os::open_beneath on the pinned root. Each failure
 * becomes one message: the policy's refusal for a path that leaves the root, the caller's
 * not-regular text, or the system's text.
 */
#include "commands/previews/reads/preview_target.hpp"

#include <cerrno>
#include <zerva/os/files.hpp>
#include <zerva/os/open_beneath.hpp>

namespace zerva::desktop {

namespace {

// A folder reports EISDIR. Other non-regular kinds come back as InvalidInput carrying the
// library's fixed message, and are matched by that text.
bool is_not_regular(os::IoError const& error)
{
    if (error.os_code() == EISDIR)
        return true;
    return error.kind() == os::IoErrorKind::InvalidInput && error.display() == os::NOT_REGULAR_FILE_MESSAGE;
}

}

CommandResult<os::UniqueFd> open_allowed_file(AllowedPath const& allowed, std::string_view not_regular)
{
    auto fd = os::open_beneath(allowed.root, allowed.target);
    if (fd)
        return std::move(*fd);
    // An escape from the root gets the same refusal the policy gives, naming the path as
    // originally requested.
    if (fd.error().failure == os::BeneathFailure::OutsideRoot)
        return fail(CommandError::message(outside_allowed_root(allowed.requested).display()));
    if (is_not_regular(fd.error().io))
        return fail(CommandError::message(std::string(not_regular)));
    return fail(CommandError::message(fd.error().io.display()));
}

CommandResult<struct stat> allowed_target_metadata(AllowedPath const& allowed)
{
    return metadata_beneath(allowed, allowed.target);
}

CommandResult<struct stat> metadata_beneath(AllowedPath const& allowed, std::string const& target)
{
    // The Metadata open mode is used, so a folder or other non-regular target still yields its
    // stat instead of an error.
    auto fd = os::open_beneath(allowed.root, target, { .open = os::BeneathOpen::Metadata });
    if (!fd) {
        if (fd.error().failure == os::BeneathFailure::OutsideRoot)
            return fail(CommandError::message(outside_allowed_root(allowed.requested).display()));
        return fail(CommandError::message(fd.error().io.display()));
    }
    auto info = os::stat_fd(fd->get());
    if (!info)
        return fail(CommandError::message(info.error().display()));
    return *info;
}

}
