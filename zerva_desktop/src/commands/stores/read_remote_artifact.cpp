/*
 * Reads one artifact below .zerva/out. The relative path is parsed first. Each folder on it is
 * then opened relative to the one before, and the file is opened, read up to the size limit and
 * checked again on its descriptor. Every internal failure comes back as one command error.
 */
#include "commands/stores/read_remote_artifact.hpp"

#include <zerva/os/files.hpp>

#include "commands/stores/remote_artifact_policy.hpp"

namespace zerva::desktop {

namespace {

// Size, modification time to the nanosecond and inode must all match for two stats to count as one
// version of the file.
bool same_version(struct stat const& before, struct stat const& after)
{
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec
        && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ino == after.st_ino;
}

os::IoResult<std::string> read_checked(std::string const& workspace_root, std::string const& relative_path)
{
    auto parts = parse_remote_relative_path(relative_path);
    if (!parts)
        return fail(os::IoError::with_message(os::IoErrorKind::PermissionDenied, std::string(REMOTE_POLICY_MESSAGE)));
    auto dirs = TRY(open_remote_out_dir(workspace_root));
    // Every folder on the way stays open until the read is done.
    std::vector<VerifiedDir> way;
    // Opens every part but the last as a folder. For "a/b/c.txt" that opens a and then b inside a.
    // A single-part path opens none and reads straight from out.
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
        VerifiedDir const& parent = way.empty() ? dirs.out : way.back();
        way.push_back(TRY(open_child_dir_checked(parent, (*parts)[i])));
    }
    auto file = TRY(open_remote_artifact_file(way.empty() ? dirs.out : way.back(), parts->back(), dirs.out.final_path));
    auto bytes = TRY(os::read_capped(file.fd.get(), REMOTE_ARTIFACT_MAX_BYTES));
    // A result longer than the limit is refused rather than cut short.
    if (bytes.size() > REMOTE_ARTIFACT_MAX_BYTES)
        return fail(os::IoError::with_message(os::IoErrorKind::InvalidData, std::string(REMOTE_SIZE_MESSAGE)));
    // Nothing here stops another process from writing the file while it is
    // read; a file that changed under the read is refused instead.
    auto after = TRY(os::stat_fd(file.fd.get()));
    // A byte count that differs from the final size is refused even when the stats match.
    if (!same_version(file.metadata, after) || bytes.size() != static_cast<size_t>(after.st_size))
        return fail(os::IoError::with_message(os::IoErrorKind::PermissionDenied, std::string(REMOTE_POLICY_MESSAGE)));
    return bytes;
}

}

CommandResult<std::string> read_remote_artifact(std::string const& workspace_root, std::string const& relative_path)
{
    auto bytes = read_checked(workspace_root, relative_path);
    // The detailed IoError is dropped so the caller never learns which check failed.
    if (!bytes)
        return fail(CommandError::attachment_rejected("Remote file is unavailable, outside .zerva/out, linked, or larger than 12 MiB"));
    return std::move(*bytes);
}

}
