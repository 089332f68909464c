#pragma once

#include <chrono>
#include <span>
#include <string>
#include <zerva/os/io_error.hpp>

namespace zerva::desktop {

// The waits before the three attempts to delete a closed view's profile
// (the web engine may still hold files in it for a moment).
inline constexpr std::chrono::milliseconds WEB_PROFILE_CLEANUP_WAITS[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(250), std::chrono::milliseconds(1000)
};

// One attempt to delete a profile folder that lies directly in the profile
// root: the canonical root must be the stored one and the folder its direct
// child by the same name, or the attempt fails ("redirected web preview
// profile"). Deletes recursively without following links. A folder that is
// not there (or cannot be examined) is nothing to delete: success.
[[nodiscard]] os::IoResult<void> remove_web_profile_folder(std::string const& profile_root, std::string const& profile_folder);

enum class ProfileCleanup {
    Removed,
    Retained,
};

// Tries once after each wait; when every attempt failed, says so on
// standard error and leaves the folder.
ProfileCleanup cleanup_web_profile(std::string const& profile_root, std::string const& profile_folder,
    std::span<std::chrono::milliseconds const> waits = WEB_PROFILE_CLEANUP_WAITS);

// Runs cleanup_web_profile on a thread of its own that nobody joins.
void start_web_profile_cleanup(std::string profile_root, std::string profile_folder);

}
