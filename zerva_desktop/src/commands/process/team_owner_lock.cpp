/*
 * Places a per-conversation lock file under <root>/.zerva/team-owners inside a workspace. Both
 * entry points first check the conversation id and canonicalise the root. acquire_team_owner_lock
 * then creates each folder through create_owner_dir and tries the lock once, while
 * team_owner_lock_is_held only resolves folders that already exist and creates nothing. Every
 * resolved folder must lie within the canonical root, so a link placed at .zerva or team-owners
 * cannot move the lock elsewhere.
 */
#include "commands/process/team_owner_lock.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <zerva/base/digest.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>

#include <zerva/base/unicode_text.hpp>

namespace zerva::desktop {

namespace {

// Whole-component containment of canonical paths.
bool lies_within(std::string const& root, std::string const& path)
{
    if (path.compare(0, root.size(), root) != 0)
        return false;
    // A prefix alone is not enough: root "/a/b" matches "/a/b" and "/a/b/c" but not "/a/bc", whose
    // next byte is 'c'; a root ending in '/', such as "/", takes any path under it.
    return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

CommandResult<void> validate_conversation_id(std::string const& id)
{
    // Refuses ids over TEAM_CONVERSATION_ID_MAX bytes, ids that are blank after trimming Unicode
    // white space, and ids holding a NUL byte.
    if (id.size() > TEAM_CONVERSATION_ID_MAX || trim_unicode_white_space(id).empty() || id.find('\0') != std::string::npos)
        return fail(CommandError::attachment_rejected(std::string(TEAM_OWNER_INVALID_ID)));
    return {};
}

std::string lock_file_name(std::string const& conversation_id)
{
    // Hashing turns any id, including one with '/' or "..", into a fixed file name of one path
    // component.
    return sha256_hex(conversation_id) + ".lock";
}

// The canonical folder, nullopt when it does not exist; refuses one outside.
CommandResult<std::optional<std::string>> existing_owner_dir(std::string const& root, std::string const& dir)
{
    auto canonical = os::canonical_path(dir);
    if (!canonical) {
        // A missing folder is not an error here; any other resolution failure is.
        if (canonical.error().os_code() == ENOENT)
            return std::optional<std::string>();
        return fail(CommandError::io(dir, canonical.error().without_call()));
    }
    if (!lies_within(root, *canonical))
        return fail(CommandError::attachment_rejected(std::string(TEAM_OWNER_ESCAPES)));
    return std::optional<std::string>(std::move(*canonical));
}

CommandResult<std::string> canonical_root(std::string const& workspace_root)
{
    auto root = os::canonical_path(workspace_root);
    if (!root)
        return fail(CommandError::io(workspace_root, root.error().without_call()));
    return std::move(*root);
}

}

CommandResult<std::string> create_owner_dir(std::string const& root, std::string const& dir)
{
    if (auto existing = TRY(existing_owner_dir(root, dir)))
        return std::move(*existing);
    // mkdir never follows a link at the last component (a dangling link
    // gives EEXIST), so nothing is ever made outside the workspace.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(CommandError::io(dir, os::IoError::last()));
    // The path is resolved again after mkdir, since the name may already have existed as a link
    // pointing somewhere else.
    auto canonical = os::canonical_path(dir);
    if (!canonical)
        return fail(CommandError::io(dir, canonical.error().without_call()));
    if (!lies_within(root, *canonical))
        return fail(CommandError::attachment_rejected(std::string(TEAM_OWNER_ESCAPES)));
    return std::move(*canonical);
}

CommandResult<std::optional<TeamOwnerLock>> acquire_team_owner_lock(std::string const& workspace_root, std::string const& conversation_id)
{
    TRY_VOID(validate_conversation_id(conversation_id));
    auto root = TRY(canonical_root(workspace_root));
    auto zerva_dir = TRY(create_owner_dir(root, os::join_path(root, ".zerva")));
    auto owners_dir = TRY(create_owner_dir(root, os::join_path(zerva_dir, "team-owners")));
    auto path = os::join_path(owners_dir, lock_file_name(conversation_id));
    auto lock = os::acquire_lock_file(path, 0);
    if (lock)
        return std::optional<TeamOwnerLock>(std::move(*lock));
    // With a wait of 0, TimedOut means another holder has the lock: busy, not a failure.
    if (lock.error().kind() == os::IoErrorKind::TimedOut)
        return std::optional<TeamOwnerLock>();
    return fail(CommandError::io(path, lock.error()));
}

CommandResult<bool> team_owner_lock_is_held(std::string const& workspace_root, std::string const& conversation_id)
{
    TRY_VOID(validate_conversation_id(conversation_id));
    auto root = TRY(canonical_root(workspace_root));
    auto zerva_dir = TRY(existing_owner_dir(root, os::join_path(root, ".zerva")));
    if (!zerva_dir)
        return false;
    auto owners_dir = TRY(existing_owner_dir(root, os::join_path(*zerva_dir, "team-owners")));
    if (!owners_dir)
        return false;
    auto path = os::join_path(*owners_dir, lock_file_name(conversation_id));
    auto held = os::lock_file_is_held(path);
    if (!held)
        return fail(CommandError::io(path, held.error()));
    return *held;
}

}
