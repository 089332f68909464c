/*
 * Walks a folder tree depth first through directory descriptors. It collects the non-folder
 * entries that pass an extension filter, within limits on visits, files and depth.
 * make_scan_limits clamps and normalises the caller's options; run_scan_tree checks the root and
 * lets a ScanWalk fill a ScanTreeResult; scan_tree_result_json turns that into
 * {"files","truncated","warnings"}. Reaching a limit sets `truncated`, while failures on single
 * entries become capped warnings and the walk goes on.
 */
#include "commands/workspace_files/scan_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <zerva/base/ascii.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/directory_fd.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/modified_ms.hpp>

namespace zerva::desktop {

namespace {


// Holds a reference to the limits, so they must outlive the walk. The result and the visit count
// build up across the whole recursion.
class ScanWalk {
public:
    explicit ScanWalk(ScanLimits const& limits)
        : m_limits(limits)
    {
    }

    // Walks the folder open at `fd`, whose path is `path` and whose depth
    // the caller has checked; false stops the whole walk. Paths are built once per entry; the descent itself goes
    // through directory descriptors.
    bool walk(os::UniqueFd fd, std::string const& path, uint64_t depth)
    {
        int directory_fd = fd.get();
        os::DirectoryStream dir(::fdopendir(directory_fd));
        if (!dir) {
            warn(path, "read_dir failed", os::IoError::last());
            return true;
        }
        fd.release();
        for (;;) {
            // errno is cleared first because readdir returns null both at the end and on error;
            // only a set errno counts as a warning.
            errno = 0;
            auto* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    warn(path, "entry failed", os::IoError::last());
                return true;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Every entry except "." and ".." counts as a visit, excluded and filtered ones
            // included. The walk stops at the first entry met once max_files files are held: with
            // max_files 2, a third entry of any kind sets truncated, and false returns through
            // every level.
            if (++m_visits > m_limits.max_visits || m_result.files.size() >= m_limits.max_files) {
                m_result.truncated = true;
                return false;
            }
            std::string child = child_path(path, name);
            // The listing's own type spares folders a metadata query; the
            // open below refuses a link all the same.
            if (entry->d_type != DT_DIR) {
                // Links are queried themselves, not followed, so a link to a folder is recorded as
                // a file with is_symlink set.
                struct stat info {};
                if (::fstatat(directory_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    warn(child, "metadata failed", os::IoError::last());
                    continue;
                }
                if (!S_ISDIR(info.st_mode)) {
                    if (passes_extension_filter(name))
                        m_result.files.push_back(scanned_file(std::move(child), info));
                    continue;
                }
            }
            // Exclusions are matched ignoring ASCII case and apply only to folders.
            if (is_excluded(name))
                continue;
            // The root is depth 0. With max_depth 0, the root's files are listed, each subfolder
            // is skipped and truncated is set.
            if (depth + 1 > m_limits.max_depth) {
                // Too deep: the folder is not read, its siblings are.
                m_result.truncated = true;
                continue;
            }
            // O_NOFOLLOW: a folder swapped for a link since the stat is not
            // entered.
            auto sub = os::open_directory_at(directory_fd, entry->d_name, os::FollowLinks::No);
            if (!sub) {
                warn(child, "read_dir failed", sub.error());
                continue;
            }
            if (!walk(std::move(*sub), child, depth + 1))
                return false;
        }
    }

    // The root has been read already; opened here with links followed.
    void walk_root(std::string const& root)
    {
        auto fd = os::open_directory(root);
        if (!fd) {
            warn(root, "read_dir failed", fd.error());
            return;
        }
        walk(std::move(*fd), root, 0);
    }

    ScanTreeResult take_result() { return std::move(m_result); }

private:
    static std::string child_path(std::string const& folder, std::string_view name)
    {
        std::string out;
        out.reserve(folder.size() + 1 + name.size());
        out.append(folder);
        // A slash is added only when missing, so root "/" and name "x" give "/x".
        if (out.empty() || out.back() != '/')
            out.push_back('/');
        out.append(name);
        return out;
    }

    static ScannedFile scanned_file(std::string path, struct stat const& info)
    {
        // is_directory is always false here, since only non-folders are recorded.
        bool is_link = S_ISLNK(info.st_mode);
        return ScannedFile {
            .path = is_valid_utf8(path) ? std::move(path) : lossy_utf8(path),
            .size = static_cast<uint64_t>(info.st_size),
            .modified_ms = os::modified_ms_from(info.st_mtim),
            .is_directory = false,
            .is_file = !is_link,
            .is_symlink = is_link,
        };
    }

    bool passes_extension_filter(std::string_view name) const
    {
        // With no extension list every file passes. Otherwise the lowercased key must equal a
        // listed entry, which make_scan_limits has lowercased too.
        if (!m_limits.extensions)
            return true;
        auto key = scan_extension_key(name);
        for (auto const& wanted : *m_limits.extensions) {
            if (wanted == key)
                return true;
        }
        return false;
    }

    bool is_excluded(std::string_view name) const
    {
        for (auto const& excluded : m_limits.exclude_dirs) {
            if (equals_ignoring_ascii_case(name, excluded))
                return true;
        }
        return false;
    }

    void warn(std::string const& path, std::string_view what, os::IoError const& error)
    {
        // Warnings past SCAN_WARNINGS_HELD are dropped without a trace; the walk itself is not
        // affected.
        if (m_result.warnings.size() >= SCAN_WARNINGS_HELD)
            return;
        m_result.warnings.push_back(fmt::format("{}: {}: {}", lossy_utf8(path), what, error.without_call().display()));
    }

    ScanLimits const& m_limits;
    ScanTreeResult m_result;
    uint64_t m_visits { 0 };
};

}

ScanLimits make_scan_limits(std::optional<uint64_t> max_files, std::optional<uint64_t> max_depth,
    std::optional<std::vector<std::string>> exclude_dirs, std::optional<std::vector<std::string>> extensions)
{
    ScanLimits limits;
    // Absent values take the defaults, and larger ones are clamped down to the highest allowed.
    limits.max_files = std::min(max_files.value_or(SCAN_DEFAULT_MAX_FILES), SCAN_HIGHEST_MAX_FILES);
    limits.max_depth = std::min(max_depth.value_or(SCAN_DEFAULT_MAX_DEPTH), SCAN_HIGHEST_MAX_DEPTH);
    if (exclude_dirs) {
        if (exclude_dirs->size() > SCAN_EXCLUDE_DIRS_USED)
            exclude_dirs->resize(SCAN_EXCLUDE_DIRS_USED);
        limits.exclude_dirs = std::move(*exclude_dirs);
    }
    if (extensions) {
        if (extensions->size() > SCAN_EXTENSIONS_USED)
            extensions->resize(SCAN_EXTENSIONS_USED);
        // Extensions are lowercased so that comparing them with scan_extension_key ignores case.
        // Exclusions are kept as given, because they are matched case-insensitively.
        for (auto& extension : *extensions)
            extension = ascii_lower(extension);
        limits.extensions = std::move(extensions);
    }
    return limits;
}

std::string scan_extension_key(std::string_view name)
{
    if (name == "..")
        return {};
    // Example: "a.TAR.GZ" gives ".gz"; ".bashrc" (dot at 0), "Makefile" and ".." give ""; "a."
    // gives "."; a suffix that is not valid UTF-8 gives "". An empty key matches a listed empty
    // extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    auto after = name.substr(dot + 1);
    if (!is_valid_utf8(after))
        return {};
    return ascii_lower("." + std::string(after));
}

ScanTreeResult run_scan_tree(std::string const& root, ScanLimits const& limits)
{
    // A root that is not a folder yields an empty result with no warning.
    if (!os::is_directory(root))
        return {};
    ScanWalk walk(limits);
    walk.walk_root(root);
    return walk.take_result();
}

OrderedJson scan_tree_result_json(ScanTreeResult result)
{
    OrderedJson files = OrderedJson::array();
    files.get_ptr<OrderedJson::array_t*>()->reserve(result.files.size());
    for (auto& file : result.files) {
        // Up to 10000 records: members are appended in order, without the
        // key lookups of operator[].
        OrderedJson record = OrderedJson::object();
        auto& members = *record.get_ptr<OrderedJson::object_t*>();
        members.reserve(6);
        members.emplace_back("path", std::move(file.path));
        members.emplace_back("size", file.size);
        os::write_modified_ms(record, file.modified_ms);
        members.emplace_back("isDirectory", file.is_directory);
        members.emplace_back("isFile", file.is_file);
        members.emplace_back("isSymlink", file.is_symlink);
        files.push_back(std::move(record));
    }
    OrderedJson out = OrderedJson::object();
    out["files"] = std::move(files);
    out["truncated"] = result.truncated;
    OrderedJson warnings = OrderedJson::array();
    for (auto& warning : result.warnings)
        warnings.push_back(std::move(warning));
    out["warnings"] = std::move(warnings);
    return out;
}

}
