/*
 * Prepares and inspects the converter's profile folder. write_profile_settings writes a fixed
 * settings document into "<profile>/user". seed_extension_cache then recreates a previously
 * captured extension folder beneath it, and it needs that user folder to exist already.
 * capture_extension_cache walks "<profile>/user/extensions" depth-first with an explicit stack. It
 * refuses links, paths outside the folder, and entries, depth or bytes beyond the limits. It
 * accepts the copy only when the folder's "buildid" file matches the buildId of the release
 * record.
 */
#include "commands/previews/office/office_profile.hpp"

#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <zerva/base/json.hpp>
#include <zerva/base/unicode_text.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/atomic_file.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/previews/office/office_error.hpp"

namespace zerva::desktop {

namespace fs = std::filesystem;

namespace {

std::string error_text(std::error_code const& error)
{
    return os::IoError::from_errno(error.value()).display();
}

std::string errno_text()
{
    return os::IoError::last().display();
}

CommandResult<void> create_new_file(std::string const& path, std::string_view bytes)
{
    // O_EXCL fails when the file already exists, and O_NOFOLLOW refuses a link in the final path
    // component.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(office_error(errno_text()));
    os::UniqueFd owned(fd);
    if (auto written = os::write_all(owned.get(), bytes); !written)
        return fail(office_error(written.error().without_call().display()));
    return {};
}

Result<std::string, std::string> engine_identity(std::string_view release_record)
{
    auto record = parse_json(release_record);
    if (!record)
        return fail(record.error().message);
    // The record must be a JSON object whose "buildId" member is a string.
    if (!record->is_object() || !record->contains("buildId") || !(*record)["buildId"].is_string())
        return fail(std::string("missing engine identity"));
    return (*record)["buildId"].get<std::string>();
}

bool is_within(std::string const& path, std::string const& root)
{
    // A '/' must follow the root right away, so "/p/ext/a" is within "/p/ext" but "/p/extra" and
    // "/p/ext" itself are not.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

Result<std::string, std::string> read_at_most(std::string const& path, size_t limit)
{
    auto fd = os::open_regular_file(path, os::FollowLinks::No);
    if (!fd)
        return fail(fd.error().without_call().display());
    // The cap passed on is one less than limit, and a limit of 0 gives a cap of 0 instead of
    // wrapping. The capture passes the remaining budget plus one, so the cap equals the bytes left
    // in the budget.
    auto bytes = os::read_capped(fd->get(), limit > 0 ? limit - 1 : 0);
    if (!bytes)
        return fail(bytes.error().without_call().display());
    return std::move(*bytes);
}

}

std::string_view office_profile_settings_document()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">"
           "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
           "<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>"
           "<item oor:path=\"/org.openoffice.Office.Common/Load\">"
           "<prop oor:name=\"UpdateDocMode\" oor:op=\"fuse\"><value>0</value></prop></item>"
           "</oor:items>";
}

CommandResult<void> write_profile_settings(std::string const& profile)
{
    std::error_code error;
    auto user = os::join_path(profile, "user");
    // create_directories also succeeds when the folders already exist.
    fs::create_directories(user, error);
    if (error)
        return fail(office_error(error_text(error)));
    auto path = os::join_path(user, "registrymodifications.xcu");
    // Unlike create_new_file, an existing settings file is truncated and rewritten, but a link at
    // that path is still refused.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(office_error(errno_text()));
    os::UniqueFd owned(fd);
    if (auto written = os::write_all(owned.get(), office_profile_settings_document()); !written)
        return fail(office_error(written.error().without_call().display()));
    return {};
}

CommandResult<void> seed_extension_cache(std::string const& profile, ExtensionCache const& cache)
{
    auto folder = os::join_path(profile, "user/extensions");
    // mkdir without parents fails when the folder already exists and when "<profile>/user" is
    // missing, so write_profile_settings has to run first.
    if (::mkdir(folder.c_str(), 0755) != 0)
        return fail(office_error(errno_text()));
    for (auto const& entry : cache) {
        auto target = os::join_path(folder, entry.relative_path);
        std::error_code error;
        // Nested entries need their parent folders before the file can be created new.
        fs::create_directories(fs::path(target).parent_path(), error);
        if (error)
            return fail(office_error(error_text(error)));
        TRY_VOID(create_new_file(target, entry.bytes));
    }
    return {};
}

Result<ExtensionCache, std::string> capture_extension_cache(std::string const& profile, std::string_view release_record)
{
    auto folder = os::join_path(profile, "user/extensions");
    std::error_code error;
    // The status is read without following links, so a linked folder is refused before canonical
    // could resolve it.
    auto folder_status = fs::symlink_status(folder, error);
    if (error)
        return fail(error_text(error));
    if (fs::is_symlink(folder_status))
        return fail(std::string("linked extension cache"));
    // The root is canonical so that every later prefix test compares real paths.
    auto root_path = fs::canonical(folder, error);
    if (error)
        return fail(error_text(error));
    std::string root = root_path.string();
    // A release record without an identity fails before any file is read.
    auto identity = TRY(engine_identity(release_record));

    ExtensionCache files;
    std::vector<std::string> stack { root };
    size_t entries = 0;
    size_t total = 0;
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        fs::directory_iterator it(current, error);
        if (error)
            return fail(error_text(error));
        for (; it != fs::directory_iterator(); it.increment(error)) {
            // Directories count as entries too, so the 513th entry of any kind fails.
            if (++entries > EXTENSION_CACHE_MAX_ENTRIES)
                return fail(std::string("extension cache has too many entries"));
            std::string path = it->path().string();
            if (!is_within(path, root))
                return fail(std::string("invalid extension cache path"));
            // The root and the '/' after it are cut off, which leaves the path relative to the
            // extensions folder.
            fs::path relative(path.substr(root.size() + 1));
            size_t depth = 0;
            for (auto const& part : relative) {
                ++depth;
                if (part.empty() || part == "." || part == "..")
                    return fail(std::string("invalid extension cache path"));
            }
            // Depth counts components, so "a/b/c" has depth 3 and at most 12 are allowed.
            if (depth == 0 || depth > EXTENSION_CACHE_MAX_DEPTH)
                return fail(std::string("invalid extension cache path"));
            auto status = fs::symlink_status(path, error);
            if (error)
                return fail(error_text(error));
            if (fs::is_symlink(status))
                return fail(std::string("linked extension cache entry"));
            auto canonical = fs::canonical(path, error);
            if (error)
                return fail(error_text(error));
            // The canonical path is compared with the root again, which catches an escape through
            // a linked ancestor.
            if (!is_within(canonical.string(), root))
                return fail(std::string("extension cache escaped profile"));
            if (fs::is_directory(status)) {
                stack.push_back(path);
                continue;
            }
            auto length = fs::file_size(path, error);
            if (error)
                return fail(error_text(error));
            // The test is written as budget minus total because total never exceeds the budget
            // here, so the subtraction cannot wrap. With total 2000000 a file of 97153 bytes
            // fails, since only 97152 remain.
            if (length > EXTENSION_CACHE_BUDGET - total)
                return fail(std::string("extension cache exceeds budget"));
            // The file's size can change after it was measured, so the read is capped separately
            // and the sum is tested again afterwards.
            auto bytes = TRY(read_at_most(path, EXTENSION_CACHE_BUDGET + 1 - total));
            total += bytes.size();
            if (total > EXTENSION_CACHE_BUDGET)
                return fail(std::string("extension cache grew beyond budget"));
            files.push_back(ExtensionCacheEntry { relative.string(), std::move(bytes) });
        }
        // An error from increment ends the loop above and is reported here.
        if (error)
            return fail(error_text(error));
    }

    // Only a "buildid" at the top of the extensions folder counts.
    auto build = std::find_if(files.begin(), files.end(), [](ExtensionCacheEntry const& entry) { return entry.relative_path == "buildid"; });
    if (build == files.end())
        return fail(std::string("missing extension build identity"));
    if (!is_valid_utf8(build->bytes))
        return fail(std::string("invalid utf-8 in the extension build identity"));
    // The file's text with surrounding Unicode white space trimmed must equal the release record's
    // buildId exactly.
    if (trim_unicode_white_space(build->bytes) != identity)
        return fail(std::string("extension engine identity changed"));
    return files;
}

}
