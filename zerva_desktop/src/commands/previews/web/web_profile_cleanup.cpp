/*
 * Deletes a closed preview's profile folder with a few timed retries, off the caller's thread.
 * remove_web_profile_folder makes one checked attempt. cleanup_web_profile repeats it after each
 * wait and logs when every attempt failed. start_web_profile_cleanup runs that loop on a detached
 * thread, so closing a view never waits for the deletion.
 */
#include "commands/previews/web/web_profile_cleanup.hpp"

#include <thread>
#include <zerva/base/log.hpp>
#include <zerva/os/detached_thread.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/paths.hpp>

#include "commands/previews/web/file_extension.hpp"

namespace zerva::desktop {

namespace {

os::IoError redirected()
{
    return os::IoError::with_message(os::IoErrorKind::Other, "redirected web preview profile");
}

}

os::IoResult<void> remove_web_profile_folder(std::string const& profile_root, std::string const& profile_folder)
{
    if (!os::stat_path(profile_folder, os::FollowLinks::No))
        return {};
    auto root = TRY(os::canonical_path(profile_root));
    auto folder = TRY(os::canonical_path(profile_folder));
    std::string name(file_name_of(profile_folder));
    // An empty name leaves nothing to match against the root, so it is refused as redirected.
    if (name.empty())
        return fail(redirected());
    // The comparison is with the stored string itself, so a root stored in non-canonical form
    // (through a link, or with ".." in it) fails every attempt, even for a genuine folder.
    if (root != profile_root || os::parent_path(folder) != root || folder != os::join_path(root, name))
        return fail(redirected());
    // Removed through the verified root's descriptor: a link put in the
    // folder's place meanwhile is removed as a link, never followed.
    auto root_fd = TRY(os::open_directory(root, os::FollowLinks::No));
    return os::remove_tree_at(root_fd.get(), name);
}

ProfileCleanup cleanup_web_profile(std::string const& profile_root, std::string const& profile_folder, std::span<std::chrono::milliseconds const> waits)
{
    for (auto wait : waits) {
        // With the default waits the first try is immediate, and the last comes about 1.25 s after
        // it.
        if (wait.count() > 0)
            std::this_thread::sleep_for(wait);
        if (remove_web_profile_folder(profile_root, profile_folder))
            return ProfileCleanup::Removed;
    }
    logf("[preview] closed web profile remains locked; retained in application cache");
    return ProfileCleanup::Retained;
}

void start_web_profile_cleanup(std::string profile_root, std::string profile_folder)
{
    auto started = os::start_detached_thread([root = std::move(profile_root), folder = std::move(profile_folder)] {
        (void)cleanup_web_profile(root, folder);
    });
    // A thread that could not start means no attempt was made, so the folder is reported as
    // retained, as after failed attempts.
    if (!started)
        logf("[preview] closed web profile remains locked; retained in application cache");
}

}
