/*
 * Verifies a bundled media engine against a JSON manifest before its tools are used. The manifest
 * names an encoder and a probe under entries and lists files with their relative path, byte size
 * and SHA-256; resolve_media_engine canonicalises the engine root, checks each listed file in turn
 * and answers the encoder and probe paths joined to that root. media_engine_paths runs the
 * resolution once per MediaState and keeps its result, success or failure, for later calls.
 */
#include "commands/previews/media/media_engine.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zerva/base/digest.hpp>
#include <zerva/base/json.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::desktop {

namespace {

// One entry of the manifest's files array; size and sha256 are compared against the file on disk.
struct ManifestFile {
    std::string path;
    uint64_t size { 0 };
    std::string sha256;
};

struct Manifest {
    std::string encoder;
    std::string probe;
    std::vector<ManifestFile> files;
};

// Answers a message naming the key when it is absent or not a string; other keys of the object are
// ignored.
Result<std::string, std::string> required_string(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end())
        return fail(fmt::format("missing field `{}`", key));
    if (!found->is_string())
        return fail(fmt::format("invalid type for `{}`: expected a string", key));
    return found->get<std::string>();
}

// Expects an object with entries holding encoder and probe and files holding records of path, size
// and sha256; the first problem found answers, and an empty files array is accepted.
Result<Manifest, std::string> parse_manifest(std::string_view text)
{
    auto root = parse_json(text);
    if (!root)
        return fail(root.error().message);
    if (!root->is_object())
        return fail(std::string("invalid type: expected a manifest object"));
    auto entries = root->find("entries");
    if (entries == root->end())
        return fail(std::string("missing field `entries`"));
    if (!entries->is_object())
        return fail(std::string("invalid type for `entries`: expected an object"));
    Manifest manifest;
    manifest.encoder = TRY(required_string(*entries, "encoder"));
    manifest.probe = TRY(required_string(*entries, "probe"));
    auto files = root->find("files");
    if (files == root->end())
        return fail(std::string("missing field `files`"));
    if (!files->is_array())
        return fail(std::string("invalid type for `files`: expected an array"));
    for (auto const& record : *files) {
        if (!record.is_object())
            return fail(std::string("invalid type for a file record: expected an object"));
        ManifestFile file;
        file.path = TRY(required_string(record, "path"));
        auto size = record.find("size");
        if (size == record.end())
            return fail(std::string("missing field `size`"));
        // A negative or fractional size fails here instead of being converted to uint64_t.
        if (!size->is_number_unsigned())
            return fail(std::string("invalid type for `size`: expected an unsigned 64-bit integer"));
        file.size = size->get<uint64_t>();
        file.sha256 = TRY(required_string(record, "sha256"));
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

// Relative, and every piece an ordinary name.
bool ordinary_relative_path(std::string_view path)
{
    // Example: bin/tool passes; /bin/tool, ./tool and a/../tool fail.
    if (path.starts_with('/'))
        return false;
    size_t start = 0;
    // The bound includes path.size() so the piece after the last slash is checked too; start then
    // steps past the end and the loop stops.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto piece = path.substr(start, end - start);
        if (piece == "." || piece == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Compares strings only, so both sides must already be canonical. Adding the slash keeps root
// /opt/e from matching /opt/engine/x.
bool lies_under(std::string const& path, std::string const& root)
{
    if (path == root)
        return true;
    std::string prefix = root.ends_with('/') ? root : root + "/";
    return path.starts_with(prefix);
}

std::string joined(std::string const& root, std::string_view relative)
{
    return root.ends_with('/') ? root + std::string(relative) : root + "/" + std::string(relative);
}

Result<void, std::string> check_file(std::string const& root, ManifestFile const& file, std::vector<uint8_t>& buffer)
{
    if (!ordinary_relative_path(file.path))
        return fail(std::string("媒体引擎路径无效"));
    // The resolved path, not the manifest text, is what gets compared against the root; any
    // failure to resolve is reported as a missing file.
    auto found = os::canonical_path(joined(root, file.path));
    if (!found)
        return fail(fmt::format("媒体引擎文件缺失：{}", file.path));
    if (!lies_under(*found, root))
        return fail(std::string("媒体引擎路径超出资源目录"));
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO; fstat on the same descriptor
    // then rejects anything that is not a regular file.
    os::UniqueFd fd(::open(found->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return fail(os::IoError::last().display());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(os::IoError::last().display());
    // Size is compared before hashing, so a file of the wrong length is rejected without being
    // read.
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != file.size)
        return fail(fmt::format("媒体引擎大小异常：{}", file.path));
    Sha256Hasher hasher;
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // Interrupted reads are retried; any other error ends the check.
            if (errno == EINTR)
                continue;
            return fail(os::IoError::last().display());
        }
        if (got == 0)
            break;
        hasher.update(std::span<uint8_t const>(buffer.data(), static_cast<size_t>(got)));
    }
    auto digest = hasher.finish();
    // The manifest's digest must be lowercase hex to match.
    if (hex_lower(digest) != file.sha256)
        return fail(fmt::format("媒体引擎校验失败：{}", file.path));
    return {};
}

}

Result<MediaEngine, std::string> resolve_media_engine(std::string const& engine_root, std::string_view manifest_text)
{
    auto manifest = TRY(parse_manifest(manifest_text));
    auto root = os::canonical_path(engine_root);
    if (!root)
        return fail(std::string("媒体兼容引擎缺失，请修复 Zerva 安装"));
    // One buffer for every file: the whole engine is tens of megabytes.
    std::vector<uint8_t> buffer(65536);
    for (auto const& file : manifest.files)
        TRY_VOID(check_file(*root, file, buffer));
    // The encoder and probe paths are joined to the canonical root as written.
    return MediaEngine { joined(*root, manifest.encoder), joined(*root, manifest.probe) };
}

Result<MediaEngine, std::string> media_engine_paths(MediaState& state)
{
    // call_once makes concurrent first callers wait for a single resolution; later calls copy the
    // stored result, so a failed check is not retried for this state.
    std::call_once(state.engine_once, [&] { state.engine = resolve_media_engine(state.engine_root, state.engine_manifest); });
    return *state.engine;
}

}
