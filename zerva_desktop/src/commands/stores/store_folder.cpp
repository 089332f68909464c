/*
 * Opens the workspace root and its .zerva folder as descriptors and checks that .zerva stays
 * inside the root, so that later work can go through a folder already verified.
 * open_given_root_store_folder runs the steps in order: it may create the root, opens it through
 * open_workspace_folder without a canonical path, then hands that root descriptor to
 * open_store_folder. Containment is judged from the paths the system reports for the two open
 * descriptors, not from the path text supplied. Failures are split into Io errors and Escapes
 * errors, and an Escapes error always carries STORE_FOLDER_ESCAPES as a PermissionDenied message.
 */
#include "commands/stores/store_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>

namespace zerva::desktop {

namespace {

StoreFolderError io_failure(os::IoError error)
{
    return StoreFolderError { StoreFolderError::Kind::Io, std::move(error) };
}

StoreFolderError escapes()
{
    return StoreFolderError { StoreFolderError::Kind::Escapes,
        os::IoError::with_message(os::IoErrorKind::PermissionDenied, std::string(STORE_FOLDER_ESCAPES)) };
}

}

// If either descriptor's path cannot be read, the folder does not count as inside, and callers
// then report an escape.
bool store_folder_is_inside(int root_fd, int folder_fd)
{
    auto root = os::descriptor_path(root_fd);
    auto folder = os::descriptor_path(folder_fd);
    return root && folder && os::path_is_inside(*root, *folder);
}

StoreFolderResult<os::UniqueFd> open_workspace_folder(std::string const& root, std::optional<std::string> const& canonical)
{
    auto fd = os::open_directory(canonical ? *canonical : root, canonical ? os::FollowLinks::No : os::FollowLinks::Yes);
    if (!fd) {
        // When a canonical path is given, the end is opened without following links, so ELOOP or
        // ENOTDIR mean the path now ends in a link or a non-folder, which is reported as an escape
        // rather than as Io.
        auto code = fd.error().os_code();
        if (canonical && (code == ELOOP || code == ENOTDIR))
            return fail(escapes());
        return fail(io_failure(fd.error()));
    }
    // A successful open is not enough: the reported path must equal `canonical` exactly, so a
    // component swapped for a link since resolving gives a different path and an escape.
    if (canonical) {
        auto now = os::descriptor_path(fd->get());
        if (!now)
            return fail(io_failure(now.error()));
        if (*now != *canonical)
            return fail(escapes());
    }
    return std::move(*fd);
}

StoreFolderResult<std::optional<os::UniqueFd>> open_store_folder(int root_fd, CreateFolder create)
{
    if (create == CreateFolder::Yes) {
        // EEXIST only means .zerva is already there; any other failure to create it stops here.
        if (auto made = os::make_directory_at(root_fd, ".zerva"); !made && made.error().os_code() != EEXIST)
            return fail(io_failure(made.error()));
    }
    // The first open refuses links, and only ELOOP or ENOTDIR lead into the link handling below.
    auto fd = os::open_directory_at(root_fd, ".zerva", os::FollowLinks::No);
    if (!fd) {
        auto code = fd.error().os_code();
        // With CreateFolder::No, a missing .zerva is an empty answer, not an error.
        if (code == ENOENT && create == CreateFolder::No)
            return std::optional<os::UniqueFd>();
        if (code != ELOOP && code != ENOTDIR)
            return fail(io_failure(fd.error()));
        auto st = os::stat_at(root_fd, ".zerva", os::FollowLinks::No);
        if (!st)
            return fail(io_failure(st.error()));
        // Something that is neither a folder nor a link, such as a regular file named .zerva, is
        // reported as ENOTDIR.
        if (!S_ISLNK(st->st_mode))
            return fail(io_failure(os::IoError::from_errno(ENOTDIR)));
        // A link is taken for what it names once open; the check below is on
        // that open folder, so a later swap of the link changes nothing.
        fd = os::open_directory_at(root_fd, ".zerva", os::FollowLinks::Yes);
        if (!fd) {
            if (fd.error().os_code() == ENOENT && create == CreateFolder::No)
                return std::optional<os::UniqueFd>();
            return fail(io_failure(fd.error()));
        }
    }
    // A plain folder and a followed link both pass this check.
    if (!store_folder_is_inside(root_fd, fd->get()))
        return fail(escapes());
    return std::optional<os::UniqueFd>(std::move(*fd));
}

StoreFolderResult<std::optional<os::UniqueFd>> open_given_root_store_folder(std::string const& workspace_root, CreateFolder create)
{
    // An empty root means the current folder.
    std::string root = workspace_root.empty() ? std::string(".") : workspace_root;
    if (create == CreateFolder::Yes) {
        std::error_code ec;
        // An existing root folder leaves ec clear, so creating again is harmless.
        std::filesystem::create_directories(root, ec);
        if (ec)
            return fail(io_failure(os::IoError::from_errno(ec.value())));
    }
    // With no canonical path given, a link at the end of the root is followed.
    auto root_fd = TRY(open_workspace_folder(root, std::nullopt));
    return open_store_folder(root_fd.get(), create);
}

}
