/*
 * Measures memory held in tmpfs mounts that exist only in other processes' mount namespaces, plus
 * memory files those processes keep open. find visits each namespace once and skips mounts this
 * process also has. It keeps an open root descriptor, keyed by device, for each remaining sized
 * tmpfs. used_bytes sums the used blocks through those descriptors. open_memory_file_bytes adds
 * regular files open in the processes that lie on tmpfs or hugetlbfs, skipping the devices it is
 * given, so passing devices() avoids counting a held mount twice.
 */
#include <zerva/os/private_memory_mounts.hpp>

#include <algorithm>
#include <cerrno>
#include <linux/magic.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <utility>
#include <zerva/os/directory_fd.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/mount_info.hpp>

namespace zerva::os {

namespace {

// Enough for any process's descriptor table a converter keeps.
constexpr size_t OPEN_FILE_LIST_LIMIT = 1 << 20;

std::string proc_entry_path(pid_t pid, std::string_view rest)
{
    return "/proc/" + std::to_string(pid) + "/" + std::string(rest);
}

// A namespace is identified by the inode number of /proc/<pid>/ns/mnt, which is the same for every
// process sharing it.
std::optional<ino_t> mount_namespace_of(std::string const& pid)
{
    struct stat info {};
    if (::stat(("/proc/" + pid + "/ns/mnt").c_str(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}

// The mount point as that process sees it, opened from its root one folder
// at a time without following a link: the names on the way are the
// namespace's own to choose.
std::optional<UniqueFd> open_mount_root(pid_t pid, std::string const& mount_point)
{
    // The walk starts at the process's root directory, so the mount point resolves in that
    // process's view rather than ours.
    auto folder = open_directory(proc_entry_path(pid, "root"));
    if (!folder)
        return std::nullopt;
    auto fd = std::move(*folder);
    std::string_view rest(mount_point);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto name = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (name.empty())
            continue;
        // Dot components are refused, so the walk cannot leave the path it was given.
        if (name == "." || name == "..")
            return std::nullopt;
        auto next = open_directory_at(fd.get(), std::string(name), FollowLinks::No);
        if (!next)
            return std::nullopt;
        fd = std::move(*next);
    }
    return fd;
}

IoResult<std::set<dev_t>> own_mount_devices()
{
    std::set<dev_t> devices;
    for (auto const& mount : TRY(read_mount_info("self")))
        devices.insert(mount.device);
    return devices;
}

bool is_memory_file_system(long type)
{
    return type == TMPFS_MAGIC || type == HUGETLBFS_MAGIC;
}

}

bool PrivateMemoryMounts::holds(dev_t device) const
{
    return std::any_of(m_held.begin(), m_held.end(), [device](Held const& held) { return held.device == device; });
}

IoResult<void> PrivateMemoryMounts::find(std::vector<pid_t> const& pids)
{
    // This process's namespace is looked up once and seeded into looked_at, so a pid sharing it is
    // never read.
    if (!m_own_namespace) {
        m_own_namespace = mount_namespace_of("self");
        if (!m_own_namespace)
            return fail(IoError::last("stat /proc/self/ns/mnt"));
    }
    std::set<ino_t> looked_at { *m_own_namespace };
    for (pid_t pid : pids) {
        auto name = std::to_string(pid);
        auto space = mount_namespace_of(name);
        // Only the first pid seen in each namespace is read. A pid whose namespace cannot be read
        // is passed over.
        if (!space || !looked_at.insert(*space).second)
            continue;
        auto mounts = read_mount_info(name);
        if (!mounts)
            continue;
        for (auto const& mount : *mounts) {
            // Devices already held are skipped, so repeated calls to find do not add the same
            // mount twice.
            if ((mount.type != "tmpfs" && mount.type != "ramfs") || holds(mount.device))
                continue;
            // Ours are listed again only when a device turns up that was not
            // ours before: one mounted here since would be ours too.
            if (m_own_devices.count(mount.device))
                continue;
            m_own_devices = TRY(own_mount_devices());
            if (m_own_devices.count(mount.device))
                continue;
            if (mount.type == "ramfs")
                return fail(IoError::with_message(IoErrorKind::Unsupported, "ramfs mounted at " + mount.mount_point + " keeps no count of what it holds"));
            auto root = open_mount_root(pid, mount.mount_point);
            if (!root)
                continue;
            struct stat info {};
            struct statfs usage {};
            // A mount over it since the listing, or the namespace changing
            // under the walk: what was opened is not that mount.
            if (::fstat(root->get(), &info) != 0 || info.st_dev != mount.device || ::fstatfs(root->get(), &usage) != 0
                || usage.f_type != TMPFS_MAGIC)
                continue;
            // A tmpfs reporting zero total blocks fails the whole search, and mounts held before
            // it stay held.
            if (usage.f_blocks == 0)
                return fail(IoError::with_message(IoErrorKind::Unsupported, "the tmpfs at " + mount.mount_point + " has no size"));
            m_held.push_back({ mount.device, std::move(*root) });
        }
    }
    return {};
}

IoResult<uint64_t> PrivateMemoryMounts::used_bytes() const
{
    uint64_t used = 0;
    for (auto const& held : m_held) {
        struct statfs usage {};
        if (::fstatfs(held.root.get(), &usage) != 0)
            return fail(IoError::last("fstatfs"));
        // Each mount adds (f_blocks - f_bfree) × f_bsize. For example, 1000 blocks with 400 free
        // at 4096 bytes adds 2,457,600.
        used += static_cast<uint64_t>(usage.f_blocks - usage.f_bfree) * static_cast<uint64_t>(usage.f_bsize);
    }
    return used;
}

std::vector<dev_t> PrivateMemoryMounts::devices() const
{
    std::vector<dev_t> devices;
    for (auto const& held : m_held)
        devices.push_back(held.device);
    return devices;
}

IoResult<uint64_t> open_memory_file_bytes(std::vector<pid_t> const& pids, std::vector<dev_t> const& counted)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    uint64_t bytes = 0;
    for (pid_t pid : pids) {
        auto folder_path = proc_entry_path(pid, "fd");
        auto folder = open_directory(folder_path);
        if (!folder) {
            auto code = folder.error().os_code();
            // Processes that are gone or cannot be inspected are skipped. Any other failure aborts
            // with its errno, or EIO if it has none.
            if (code == ENOENT || code == ESRCH || code == EACCES || code == EPERM)
                continue;
            return fail(IoError::from_errno(folder.error().os_code().value_or(EIO), "open " + folder_path));
        }
        auto names = read_directory_names(folder->get(), OPEN_FILE_LIST_LIMIT);
        if (!names)
            continue;
        for (auto const& name : *names) {
            // The descriptor's own file, through its link: a descriptor
            // closed since the listing is passed over.
            auto path = folder_path + "/" + name;
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            // Files on devices already counted through mounts are skipped. A file open in several
            // processes or descriptors is counted once, by its device and inode pair.
            if (std::find(counted.begin(), counted.end(), info.st_dev) != counted.end() || !seen.insert({ info.st_dev, info.st_ino }).second)
                continue;
            struct statfs where {};
            if (::statfs(path.c_str(), &where) != 0 || !is_memory_file_system(where.f_type))
                continue;
            // st_blocks is in 512-byte units, so this counts allocated space rather than file
            // length.
            bytes += static_cast<uint64_t>(info.st_blocks) * 512;
        }
    }
    return bytes;
}

}
