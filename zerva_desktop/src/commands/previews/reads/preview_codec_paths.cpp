/*
 * Maps a decoder provider name to the canonical paths of its script and wasm files under the
 * resource folder's preview/codecs. Each path is checked with a stat that does not follow links,
 * so the page gets only regular files inside that folder. The entry table is scanned in order,
 * every row of the provider must resolve, and any one failure fails the whole answer.
 */
#include "commands/previews/reads/preview_codec_paths.hpp"

#include <array>
#include <string_view>
#include <sys/stat.h>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/paths.hpp>

namespace zerva::desktop {

namespace {

// One row: the provider it belongs to, the key it gets in the answer map, and its path relative to
// the codecs folder.
struct CodecEntry {
    std::string_view provider;
    std::string_view key;
    std::string_view relative_path;
};

// A provider may own several rows; "tiff" contributes the two keys "tiffPako" and "tiffUtif",
// "heif" only one.
constexpr std::array<CodecEntry, 7> CODEC_ENTRIES { {
    { "cad", "cad", "cad/occt-import-js.js" },
    { "cad", "cadWasm", "cad/occt-import-js.wasm" },
    { "archive", "archive", "archive/libarchive.js" },
    { "archive", "archiveWasm", "archive/libarchive.wasm" },
    { "tiff", "tiffPako", "tiff/pako.min.js" },
    { "tiff", "tiffUtif", "tiff/UTIF.js" },
    { "heif", "heif", "heif/libheif-bundle.js" },
} };

// lstat reports the entry itself rather than a link's target, and any stat failure counts as not
// regular.
bool is_regular_file_itself(std::string const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}

CommandResult<Json> preview_codec_paths(os::IoResult<std::string> const& resource_dir, std::string const& provider)
{
    if (!resource_dir)
        return fail(CommandError::message(resource_dir.error().display()));
    // The folder is resolved before the provider is looked up, so a missing folder fails even for
    // an unknown provider name.
    auto folder = os::canonical_path(os::join_path(*resource_dir, "preview/codecs"));
    if (!folder)
        return fail(CommandError::message("预览解码器资源缺失，请修复 Zerva 安装"));

    Json paths = Json::object();
    bool known = false;
    for (auto const& entry : CODEC_ENTRIES) {
        if (entry.provider != provider)
            continue;
        known = true;
        auto path = os::canonical_path(os::join_path(*folder, entry.relative_path));
        if (!path)
            return fail(CommandError::message("预览解码器文件缺失：" + std::string(entry.relative_path)));
        // Equality with the folder itself, a path outside it, or a non-regular entry all get the
        // same refusal.
        if (*path == *folder || !os::path_is_inside(*folder, *path) || !is_regular_file_itself(*path))
            return fail(CommandError::message("预览解码器路径无效"));
        paths[std::string(entry.key)] = std::move(*path);
    }
    // known stays false only when no row names the provider; otherwise paths holds every key of
    // that provider.
    if (!known)
        return fail(CommandError::message("未知预览解码器"));
    return paths;
}

}
