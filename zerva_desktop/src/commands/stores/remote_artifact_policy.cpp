/*
 * Keeps the path rules and descriptor checks shared by listing and reading under .zerva/out. Every
 * step opens relative to an already verified folder without following links. It then compares the
 * descriptor's kernel path with where the step expected to land. The folders stay open in
 * VerifiedDir values while their children are used. open_remote_out_dir gives the starting chain.
 * open_child_dir_checked and open_remote_artifact_file go one level deeper. walk_remote_out builds
 * listings from both.
 */
#include "commands/stores/remote_artifact_policy.hpp"

#include <array>
#include <fcntl.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/directory_fd.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/modified_ms.hpp>
#include <zerva/os/paths.hpp>

namespace zerva::desktop {

namespace {

os::IoError policy_error()
{
    return os::IoError::with_message(os::IoErrorKind::PermissionDenied, std::string(REMOTE_POLICY_MESSAGE));
}

// Only a strict descendant counts, and base must end at a separator. With base "/w/out",
// "/w/out/a" is under it, while "/w/outx/a" and "/w/out" are not. A base of "/" accepts any longer
// path.
bool under(std::string const& path, std::string const& base)
{
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
        return false;
    return base == "/" || path[base.size()] == '/';
}

// Only the text before the first dot is compared, after ASCII upper-casing. "com1.txt" gives
// "COM1" and is reserved. "COM0" and "COM10" are not.
bool is_reserved_device(std::string_view part)
{
    auto stem = part.substr(0, part.find('.'));
    std::string upper(stem);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' && upper[3] <= '9';
}

// Catches C0 controls and DEL byte by byte, and C1 controls through their two-byte UTF-8 form.
bool has_control_bytes(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

os::IoResult<void> require_plain_folder(struct stat const& st)
{
    if (!S_ISDIR(st.st_mode))
        return fail(policy_error());
    return {};
}

// Checks the open descriptor itself, not a name, then records the kernel's path for it for later
// parent comparisons.
os::IoResult<VerifiedDir> verified(os::UniqueFd fd)
{
    auto st = TRY(os::stat_fd(fd.get()));
    TRY_VOID(require_plain_folder(st));
    auto final_path = TRY(os::descriptor_path(fd.get()));
    return VerifiedDir { std::move(fd), std::move(final_path) };
}

}

OrderedJson RemoteArtifactEntry::to_json() const
{
    OrderedJson out = OrderedJson::object();
    out["relativePath"] = relative_path;
    out["size"] = size;
    os::write_modified_ms(out, modified_ms);
    return out;
}

std::optional<std::vector<std::string>> parse_remote_relative_path(std::string_view text)
{
    // Length and forbidden bytes are checked on the whole text before splitting. A NUL is caught
    // too, because the set is built with an explicit length of 3.
    if (text.empty() || text.size() > REMOTE_PATH_MAX_BYTES)
        return std::nullopt;
    if (text.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos || has_control_bytes(text))
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        auto slash = text.find('/', start);
        auto part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A leading, trailing or doubled slash yields an empty part and fails the whole path, so
        // "a//b" and "a/" are both refused.
        if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.' || is_reserved_device(part))
            return std::nullopt;
        parts.emplace_back(part);
        // Checked after the push, so the 33rd part is the first to fail.
        if (parts.size() > REMOTE_PATH_MAX_PARTS)
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

os::IoResult<VerifiedDir> open_child_dir_checked(VerifiedDir const& parent, std::string const& name)
{
    // The name is stat'ed without following links before it is opened. The opened descriptor is
    // then verified again, so a swap between the stat and the open still has to pass.
    auto st = TRY(os::stat_at(parent.fd.get(), name, os::FollowLinks::No));
    TRY_VOID(require_plain_folder(st));
    auto fd = TRY(os::open_directory_at(parent.fd.get(), name, os::FollowLinks::No));
    auto dir = TRY(verified(std::move(fd)));
    // The kernel path of the new folder must sit directly in the parent's kernel path, so a folder
    // reached some other way is refused.
    if (os::parent_path(dir.final_path) != parent.final_path)
        return fail(policy_error());
    return dir;
}

os::IoResult<RemoteOutDirs> open_remote_out_dir(std::string const& workspace_root)
{
    // A relative root is refused before canonicalisation, so the process's working directory never
    // decides the root.
    if (workspace_root.empty() || workspace_root.front() != '/')
        return fail(policy_error());
    auto canonical = TRY(os::canonical_path(workspace_root));
    auto st = TRY(os::stat_path(canonical, os::FollowLinks::No));
    TRY_VOID(require_plain_folder(st));
    auto root = TRY(verified(TRY(os::open_directory(canonical, os::FollowLinks::No))));
    // Root and .zerva are returned along with out, so all three descriptors stay open as long as
    // the caller keeps the result.
    auto zerva = TRY(open_child_dir_checked(root, ".zerva"));
    auto out = TRY(open_child_dir_checked(zerva, "out"));
    return RemoteOutDirs { std::move(root), std::move(zerva), std::move(out) };
}

os::IoResult<RemoteArtifactFile> open_remote_artifact_file(VerifiedDir const& folder, std::string const& name, std::string const& out_path)
{
    auto st = TRY(os::stat_at(folder.fd.get(), name, os::FollowLinks::No));
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        return fail(policy_error());
    // Non-blocking open with the type checked on the descriptor: a FIFO
    // planted in out/ cannot hang the thread.
    auto fd = TRY(os::open_regular_file_at(folder.fd.get(), name, os::FollowLinks::No));
    auto final_path = TRY(os::descriptor_path(fd.get()));
    // Two checks on the opened file: it must lie below out at any depth, and it must sit directly
    // in the folder it was opened from.
    if (!under(final_path, out_path) || os::parent_path(final_path) != folder.final_path)
        return fail(policy_error());
    auto metadata = TRY(os::stat_fd(fd.get()));
    if (!S_ISREG(metadata.st_mode))
        return fail(policy_error());
    // The size is checked from the descriptor's stat, before any byte is read.
    if (static_cast<uint64_t>(metadata.st_size) > REMOTE_ARTIFACT_MAX_BYTES)
        return fail(os::IoError::with_message(os::IoErrorKind::InvalidData, std::string(REMOTE_SIZE_MESSAGE)));
    return RemoteArtifactFile { std::move(fd), metadata };
}

os::IoResult<void> walk_remote_out(VerifiedDir const& folder, std::string const& out_path, std::string const& relative,
    size_t depth, std::vector<RemoteArtifactEntry>& entries, size_t& examined)
{
    // Asks only for as many names as the shared budget still allows.
    auto names = TRY(os::read_directory_names(folder.fd.get(), REMOTE_LIST_MAX_EXAMINED - examined));
    for (auto const& name : names) {
        // The limits are checked before counting the name. A subfolder that hits a limit returns,
        // and each parent loop then stops at this same check.
        if (entries.size() >= REMOTE_LIST_MAX_ENTRIES || examined >= REMOTE_LIST_MAX_EXAMINED)
            return {};
        ++examined;
        if (!is_valid_utf8(name))
            continue;
        auto child_relative = relative.empty() ? name : relative + "/" + name;
        // Each name is checked as part of its full relative path, so a path too deep or too long
        // is skipped here, not only on read.
        if (!parse_remote_relative_path(child_relative))
            continue;
        auto st = os::stat_at(folder.fd.get(), name, os::FollowLinks::No);
        // Names that cannot be stat'ed, and links, are skipped, not reported.
        if (!st || S_ISLNK(st->st_mode))
            continue;
        if (!S_ISDIR(st->st_mode)) {
            auto file = open_remote_artifact_file(folder, name, out_path);
            if (file) {
                entries.push_back(RemoteArtifactEntry {
                    .relative_path = child_relative,
                    .size = static_cast<uint64_t>(file->metadata.st_size),
                    .modified_ms = os::modified_ms_from(file->metadata.st_mtim),
                });
            }
            continue;
        }
        // out itself is depth 0, so subfolders are entered down to depth 8. A folder at that depth
        // is skipped while its files are still listed.
        if (depth >= REMOTE_LIST_MAX_DEPTH)
            continue;
        // A subfolder that fails its checks is skipped. A failure to read it is ignored, so it
        // adds nothing to the listing.
        auto child = open_child_dir_checked(folder, name);
        if (!child)
            continue;
        (void)walk_remote_out(*child, out_path, child_relative, depth + 1, entries, examined);
    }
    return {};
}

}
