#include "commands/workspace_files/path_policy.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>
#include <sys/statfs.h>
#include <zerva/os/files.hpp>

namespace zerva::desktop {

namespace {

constexpr std::string_view POLICY_LABEL = "(work_host)";

CommandError refused(std::string message)
{
    return CommandError::io_message(std::string(POLICY_LABEL), std::move(message), os::IoErrorKind::PermissionDenied);
}

// True when `path` equals `prefix` or lies below it, by whole components.
// Both are canonical absolute paths: no "." or "..", no doubled or trailing
// slash (except the root "/").
bool starts_with_components(std::string_view path, std::string_view prefix)
{
    if (prefix == "/")
        return true;
    if (path.substr(0, prefix.size()) != prefix)
        return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// File systems whose files live on another machine (statfs f_type).
constexpr std::array<unsigned long, 10> NETWORK_FILE_SYSTEMS = {
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x564C,     // NCP
    0x73757245, // Coda
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x01021997, // 9P
    0x00C36400, // Ceph
};

bool is_device_or_network_path(std::string const& canonical)
{
    for (std::string_view pseudo : { "/dev", "/proc", "/sys" }) {
        if (starts_with_components(canonical, pseudo))
            return true;
    }
    struct statfs info {};
    if (::statfs(canonical.c_str(), &info) != 0)
        return false;
    auto type = static_cast<unsigned long>(static_cast<unsigned int>(info.f_type));
    for (auto network : NETWORK_FILE_SYSTEMS) {
        if (type == network)
            return true;
    }
    return false;
}

}

CommandError outside_allowed_root(std::string const& file_path)
{
    return refused(fmt::format("目标不在当前项目根目录内，已拒绝打开: {}", file_path));
}

CommandResult<std::string> resolve_allowed_path(std::string const& file_path, std::string const& allowed_root)
{
    auto allowed = TRY(resolve_allowed_target(file_path, allowed_root));
    return std::move(allowed.target);
}

CommandResult<AllowedPath> resolve_allowed_target(std::string const& file_path, std::string const& allowed_root)
{
    auto canonical_root = os::canonical_path(allowed_root);
    if (!canonical_root)
        return fail(refused(fmt::format("项目根目录不可用 ({}): {}", allowed_root, canonical_root.error().display())));
    auto root = os::pin_root(*canonical_root);
    if (!root)
        return fail(refused(fmt::format("项目根目录不可用 ({}): {}", allowed_root, root.error().display())));
    auto target = os::canonical_path(file_path);
    if (!target)
        return fail(refused(fmt::format("目标不存在或不可访问 ({}): {}", file_path, target.error().display())));

    // Both tests name the target text, the root's included: the page asked
    // to open the target.
    if (is_device_or_network_path(*target) || is_device_or_network_path(root->path))
        return fail(refused(fmt::format("设备或网络路径不允许打开: {}", file_path)));

    if (*target == root->path || !starts_with_components(*target, root->path))
        return fail(outside_allowed_root(file_path));
    return AllowedPath { file_path, std::move(*root), std::move(*target) };
}

}
