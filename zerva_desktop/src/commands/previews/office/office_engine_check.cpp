/*
 * Verifies a LibreOffice installation described by a manifest against the release record built
 * into the program, and holds the path and reading helpers that the dpkg check also uses.
 * verify_office_engine first reads the record's critical digests, version and build id. It then
 * reads and parses the size-capped manifest and ties it to the record by version, build id and the
 * digest of its whole file list. Last, it walks the listed files, checking each path, the running
 * size total, presence inside the canonical root, the file size and, for critical files, the
 * SHA-256.
 */
#include "commands/previews/office/office_engine_check.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/base/digest.hpp>
#include <zerva/base/json.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>

#include "commands/previews/office/office_error.hpp"
#include "commands/previews/office/office_manifest.hpp"

namespace zerva::desktop {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

CommandResult<std::string> hash_file(int fd)
{
    Sha256Hasher hasher;
    TRY_VOID(read_in_chunks(fd, [&](std::string_view piece) { hasher.update(piece); }));
    auto digest = hasher.finish();
    return hex_lower(digest);
}

struct ReleaseRecord {
    std::map<std::string, std::string> critical;
    Json version;
    Json build_id;
    Json distribution;
};

CommandResult<ReleaseRecord> read_release_record(OfficeEngineLayout const& layout)
{
    auto parsed = parse_json(layout.release_record);
    if (!parsed)
        return fail(office_error(parsed.error().message));
    auto const& record = *parsed;
    auto critical = record.is_object() ? record.find("criticalFiles") : record.end();
    if (critical == record.end() || !critical->is_object())
        return fail(office_error("Office 引擎版本配置无效"));
    ReleaseRecord out;
    // Digests that are not strings are dropped here, so a critical file given such a value fails
    // the completeness check below.
    for (auto const& [path, digest] : critical->items()) {
        if (digest.is_string())
            out.critical.emplace(path, digest.get<std::string>());
    }
    // A record that names no digest for a file the layout calls critical
    // would let that file pass unhashed.
    for (auto const& path : layout.critical) {
        if (!out.critical.contains(path))
            return fail(office_error("Office 引擎版本配置无效"));
    }
    // An absent key becomes a null Json, which equals_string never matches. A record without
    // version or buildId therefore fails the comparison later.
    auto member = [&](char const* key) { return record.contains(key) ? record.at(key) : Json(); };
    out.version = member("version");
    out.build_id = member("buildId");
    out.distribution = member("distributionFilesSha256");
    return out;
}

bool equals_string(Json const& value, std::string const& text)
{
    return value.is_string() && value.get_ref<std::string const&>() == text;
}

}

bool is_within_root(std::string_view path, std::string_view root)
{
    // The file-system root holds every absolute path.
    if (root == "/")
        return !path.empty() && path.front() == '/';
    if (path.size() < root.size() || path.substr(0, root.size()) != root)
        return false;
    // A match must end on a component boundary. Root "/opt/lo" holds "/opt/lo" itself and
    // "/opt/lo/x", but not "/opt/lo2/x".
    return path.size() == root.size() || path[root.size()] == '/';
}

bool is_normal_manifest_path(std::string_view path)
{
    // Rejects paths that start with a drive, such as "C:foo" or "c:\x".
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return false;
    if (!path.empty() && is_separator(path.front()))
        return false;
    bool first = true;
    size_t start = 0;
    // Using <= lets the segment after the last separator, even an empty one, be examined. "./a"
    // fails on its leading ".", while "a/./b" and "a//b" pass.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        auto segment = path.substr(start, end - start);
        if (segment == "..")
            return false;
        if (segment == "." && first)
            return false;
        if (!segment.empty())
            first = false;
        start = end + 1;
    }
    return true;
}

CommandResult<std::string> verify_office_engine(std::string const& root, std::string const& manifest_path,
    OfficeEngineLayout const& layout)
{
    auto record = TRY(read_release_record(layout));

    struct stat manifest_stat {};
    if (::stat(manifest_path.c_str(), &manifest_stat) != 0)
        return fail(office_error("Office 预览引擎资源缺失，请修复 Zerva 安装"));
    // stat turns away an oversized file before any read. The size of the text actually read is
    // checked again, since the file can change in between.
    if (static_cast<uint64_t>(manifest_stat.st_size) > OFFICE_MANIFEST_LIMIT)
        return fail(office_error("Office 引擎清单过大"));
    auto manifest_fd = os::open_regular_file(manifest_path);
    if (!manifest_fd)
        return fail(office_error(manifest_fd.error().without_call().display()));
    auto text = os::read_capped(manifest_fd->get(), OFFICE_MANIFEST_LIMIT);
    if (!text)
        return fail(office_error(text.error().without_call().display()));
    if (text->size() > OFFICE_MANIFEST_LIMIT)
        return fail(office_error("Office 引擎清单过大"));
    auto parsed_manifest = parse_office_manifest(*text);
    if (!parsed_manifest)
        return fail(office_error(parsed_manifest.error()));
    auto manifest = std::move(*parsed_manifest);

    if (manifest.schema_version != 1 || manifest.provider != "libreoffice" || manifest.entry != layout.entry
        || manifest.files.size() > OFFICE_MANIFEST_MAX_FILES)
        return fail(office_error("Office 引擎清单不受支持"));
    if (!equals_string(record.version, manifest.version) || !equals_string(record.build_id, manifest.build_id))
        return fail(office_error("Office 引擎版本与发行配置不一致"));
    // Hashing the sorted file list binds the whole manifest to the build-time record, not only its
    // required files.
    if (!equals_string(record.distribution, office_distribution_digest(manifest.files)))
        return fail(office_error("Office 引擎文件清单校验失败"));

    auto canonical_root = os::canonical_path(root);
    if (!canonical_root)
        return fail(office_error(canonical_root.error().without_call().display()));

    std::set<std::string> missing(layout.required.begin(), layout.required.end());
    std::set<std::string_view> seen;
    // The running total covers every listed file, required or not. With two entries of 1.5 GiB,
    // the second pushes the total past OFFICE_ENGINE_SIZE_LIMIT of 2 GiB.
    uint64_t total = 0;
    for (auto const& entry : manifest.files) {
        if (!is_normal_manifest_path(entry.path) || !seen.insert(entry.path).second)
            return fail(office_error("Office 引擎清单包含无效路径"));
        // If the 64-bit sum would wrap, this fails at once instead of letting the total restart
        // near zero and slip under the limit.
        if (__builtin_add_overflow(total, entry.size, &total))
            return fail(office_error("Office 引擎大小溢出"));
        if (total > OFFICE_ENGINE_SIZE_LIMIT)
            return fail(office_error("Office 引擎超过大小限制"));
        // Files that are not required are checked only by their path and size in the manifest;
        // they are never opened.
        if (!missing.contains(entry.path))
            continue;
        auto file = os::canonical_path(os::join_path(root, entry.path));
        if (!file)
            return fail(office_error(fmt::format("Office 引擎文件缺失：{}", entry.path)));
        if (!is_within_root(*file, *canonical_root))
            return fail(office_error("Office 引擎文件超出资源目录"));
        auto fd = os::open_regular_file(*file);
        if (!fd)
            return fail(office_error(fd.error().without_call().display()));
        auto meta = os::stat_fd(fd->get());
        if (!meta)
            return fail(office_error(meta.error().without_call().display()));
        if (static_cast<uint64_t>(meta->st_size) != entry.size)
            return fail(office_error(fmt::format("Office 引擎文件大小异常：{}", entry.path)));
        if (auto expected = record.critical.find(entry.path); expected != record.critical.end()) {
            auto digest = TRY(hash_file(fd->get()));
            // The SHA-256 must match both the record and the manifest, so neither of them can be
            // changed on its own.
            if (digest != expected->second || digest != entry.sha256)
                return fail(office_error(fmt::format("Office 引擎校验失败：{}", entry.path)));
        }
        missing.erase(entry.path);
    }
    // Any path left here was required but never listed in the manifest.
    if (!missing.empty())
        return fail(office_error("Office 引擎不完整"));
    return os::join_path(root, manifest.entry);
}

CommandResult<void> read_in_chunks(int fd, std::function<void(std::string_view)> const& take)
{
    // Reads 64 KiB at a time. A read interrupted by a signal is retried, and a zero-byte read ends
    // the loop.
    std::string buffer(65536, '\0');
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(office_error(os::IoError::last().display()));
        }
        if (got == 0)
            return {};
        take(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

}
