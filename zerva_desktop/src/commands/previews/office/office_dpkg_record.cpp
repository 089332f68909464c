/*
 * Reads what dpkg recorded about the installed LibreOffice engine and checks the files under an
 * engine root against that record. read_dpkg_engine_record takes the installed core package and
 * its version from the status file. It then scans the md5sums lists of that package and of
 * OFFICE_FILE_PACKAGES for the required paths. verify_dpkg_office_engine confirms that each
 * required file is listed once and sits inside the root, and compares the MD5 of each critical
 * file. It then builds the release JSON that goes out with the entry path.
 */
#include "commands/previews/office/office_dpkg_record.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <functional>
#include <glib.h>
#include <memory>
#include <set>
#include <string_view>
#include <unistd.h>
#include <zerva/base/json.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>

#include "commands/previews/office/office_engine_check.hpp"
#include "commands/previews/office/office_error.hpp"

namespace zerva::desktop {

namespace {

// Calls `take` with each line of the file at `path` (without its line
// feed); false when it cannot be opened or read. Read through a
// close-on-exec descriptor: a child started meanwhile inherits nothing.
bool for_each_line(std::string const& path, std::function<void(std::string_view)> const& take)
{
    auto fd = os::open_regular_file(path);
    if (!fd)
        return false;
    std::string pending;
    // A piece may end in the middle of a line. Complete lines are handed on and the tail stays in
    // pending, so pieces "ab\nc" and then "d\n" yield "ab" and then "cd".
    auto read = read_in_chunks(fd->get(), [&](std::string_view piece) {
        pending.append(piece);
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            take(std::string_view(pending).substr(start, end - start));
        pending.erase(0, start);
    });
    if (!read)
        return false;
    // A last line with no trailing line feed is still delivered.
    if (!pending.empty())
        take(pending);
    return true;
}

// The version of the first of `packages` that the status file shows as
// installed, with that package's name.
std::optional<std::pair<std::string, std::string>> installed_engine_package(std::string const& status_path)
{
    // Results are keyed by package name. The order of OFFICE_ENGINE_PACKAGES, not the order of
    // stanzas in the file, decides which package wins when both are installed.
    std::map<std::string, std::string> found;
    std::string package, state, version;
    // A stanza counts only when its Status is exactly "install ok installed" and it had a Version.
    // The fields are then cleared so nothing carries into the next stanza.
    auto end_stanza = [&] {
        for (auto name : OFFICE_ENGINE_PACKAGES) {
            if (package == name && state == "install ok installed" && !version.empty())
                found.emplace(package, version);
        }
        package.clear();
        state.clear();
        version.clear();
    };
    bool read = for_each_line(status_path, [&](std::string_view line) {
        if (line.empty()) {
            end_stanza();
        } else if (line.starts_with("Package: ")) {
            package = line.substr(9);
        } else if (line.starts_with("Status: ")) {
            state = line.substr(8);
        } else if (line.starts_with("Version: ")) {
            version = line.substr(9);
        }
    });
    if (!read)
        return std::nullopt;
    // The last stanza may have no blank line after it, so it is closed here as well.
    end_stanza();
    for (auto name : OFFICE_ENGINE_PACKAGES) {
        if (auto it = found.find(std::string(name)); it != found.end())
            return *it;
    }
    return std::nullopt;
}

// The checksum lists of `package`: "<package>.md5sums", or one per
// architecture ("<package>:<arch>.md5sums") for a package of several.
std::vector<std::string> checksum_lists(std::string const& info_folder, std::string_view package)
{
    std::vector<std::string> lists;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(info_folder.c_str()), ::closedir);
    if (!folder)
        return lists;
    while (auto* entry = ::readdir(folder.get())) {
        std::string_view name = entry->d_name;
        if (name.size() <= package.size() || name.substr(0, package.size()) != package || !name.ends_with(".md5sums"))
            continue;
        auto rest = name.substr(package.size());
        // For "libreoffice-core", both "libreoffice-core.md5sums" and
        // "libreoffice-core:amd64.md5sums" pass. "libreoffice-core-nogui.md5sums" shares the
        // prefix, but its rest starts with '-', so it is skipped.
        if (rest == ".md5sums" || rest.front() == ':')
            lists.push_back(os::join_path(info_folder, std::string(name)));
    }
    // readdir returns entries in no set order; sorting makes the order of a file's digests
    // repeatable.
    std::sort(lists.begin(), lists.end());
    return lists;
}

// "<digest>  <path relative to />" lines; the digests of the wanted paths.
void read_checksum_list(std::string const& list, std::map<std::string, std::string> const& wanted,
    std::map<std::string, std::vector<std::string>>& digests)
{
    (void)for_each_line(list, [&](std::string_view line) {
        // dpkg separates digest and path with two spaces, and lines without them are skipped. The
        // path must equal a wanted key exactly, and a list that cannot be read adds nothing.
        auto gap = line.find("  ");
        if (gap == std::string_view::npos)
            return;
        if (auto it = wanted.find(std::string(line.substr(gap + 2))); it != wanted.end())
            digests[it->second].emplace_back(line.substr(0, gap));
    });
}

CommandResult<std::string> md5_of(int fd)
{
    // Streams the whole descriptor through GLib's MD5. The resulting hex string is compared as-is
    // with the digests from the md5sums lists.
    std::unique_ptr<GChecksum, void (*)(GChecksum*)> checksum(g_checksum_new(G_CHECKSUM_MD5), g_checksum_free);
    TRY_VOID(read_in_chunks(fd, [&](std::string_view piece) {
        g_checksum_update(checksum.get(), reinterpret_cast<guchar const*>(piece.data()), static_cast<gssize>(piece.size()));
    }));
    return std::string(g_checksum_get_string(checksum.get()));
}

// "buildid=<40 hex>" of the engine's version file, for the extension cache.
std::string build_id_of(std::string const& root)
{
    std::string build_id;
    (void)for_each_line(os::join_path(root, "program/versionrc"), [&](std::string_view line) {
        if (build_id.empty() && line.starts_with("buildid="))
            build_id = line.substr(8);
    });
    return build_id;
}

}

std::optional<DpkgEngineRecord> read_dpkg_engine_record(std::string const& dpkg_folder, std::string const& engine_root,
    std::vector<std::string> const& required)
{
    auto installed = installed_engine_package(os::join_path(dpkg_folder, "status"));
    if (!installed)
        return std::nullopt;
    DpkgEngineRecord record { .package = installed->first, .version = installed->second, .digests = {} };
    // dpkg names files by their path below "/", without the leading "/".
    std::string prefix = engine_root;
    // With engine_root "/usr/lib/libreoffice" and path "program/soffice", the key becomes
    // "usr/lib/libreoffice/program/soffice", which maps back to "program/soffice".
    while (!prefix.empty() && prefix.front() == '/')
        prefix.erase(0, 1);
    std::map<std::string, std::string> wanted;
    for (auto const& path : required)
        wanted.emplace(os::join_path(prefix, path), path);
    auto info = os::join_path(dpkg_folder, "info");
    // The installed core package is searched first, then the shared packages. A file that more
    // than one list holds gets one digest per list, and the verification rejects it.
    std::vector<std::string_view> packages { record.package };
    packages.insert(packages.end(), std::begin(OFFICE_FILE_PACKAGES), std::end(OFFICE_FILE_PACKAGES));
    for (auto package : packages) {
        for (auto const& list : checksum_lists(info, package))
            read_checksum_list(list, wanted, record.digests);
    }
    return record;
}

CommandResult<OfficeEngine> verify_dpkg_office_engine(std::string const& root, DpkgEngineRecord const& record,
    OfficeEngineLayout const& layout)
{
    auto canonical_root = os::canonical_path(root);
    if (!canonical_root)
        return fail(office_error(canonical_root.error().without_call().display()));
    std::set<std::string> critical(layout.critical.begin(), layout.critical.end());
    OrderedJson digests = OrderedJson::object();
    // A file with no listing is only noted here, so a listed but broken file reports its own
    // message first. The "incomplete" failure comes only after the loop.
    bool complete = true;
    for (auto const& path : layout.required) {
        auto listed = record.digests.find(path);
        if (listed == record.digests.end()) {
            complete = false;
            continue;
        }
        // Two packages claiming one file: the lists no longer say which
        // content is the installed one.
        if (listed->second.size() != 1)
            return fail(office_error("Office 引擎清单包含无效路径"));
        auto file = os::canonical_path(os::join_path(root, path));
        if (!file)
            return fail(office_error(fmt::format("Office 引擎文件缺失：{}", path)));
        if (!is_within_root(*file, *canonical_root))
            return fail(office_error("Office 引擎文件超出资源目录"));
        auto fd = os::open_regular_file(*file);
        if (!fd)
            return fail(office_error(fd.error().without_call().display()));
        // Every required file must open as a regular file, but only the critical ones are hashed.
        // md5sums record no sizes, so nothing else is compared.
        if (!critical.contains(path))
            continue;
        auto digest = TRY(md5_of(fd->get()));
        if (digest != listed->second.front())
            return fail(office_error(fmt::format("Office 引擎校验失败：{}", path)));
        // Only the MD5s of matching critical files reach criticalFiles, keyed by their path
        // relative to the root.
        digests[path] = digest;
    }
    if (!complete)
        return fail(office_error("Office 引擎不完整"));
    // sourceUrl names the package and version, as in "deb:libreoffice-core=<version>". buildId is
    // empty when versionrc has no buildid line.
    OrderedJson release = {
        { "provider", "libreoffice" },
        { "version", record.version },
        { "buildId", build_id_of(root) },
        { "sourceUrl", fmt::format("deb:{}={}", record.package, record.version) },
        { "criticalFiles", digests },
    };
    return OfficeEngine { os::join_path(root, layout.entry), to_pretty_json_text(release) };
}

}
