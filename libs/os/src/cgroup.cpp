/*
 * Manages one cgroup v2 folder as an owned object. create makes the folder and keeps a directory
 * descriptor to it, and every later read or write of a control file goes through openat on that
 * descriptor. kill uses cgroup.kill and, where that file does not exist, freezes the group,
 * signals each listed pid and thaws it again. wait_empty watches cgroup.events for "populated 0".
 * The destructor and move assignment kill any members that remain, wait for them and remove the
 * folder, while own_cgroup2_folder finds the calling process's own group from the mount table and
 * /proc/self/cgroup.
 */
#include <zerva/os/cgroup.hpp>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zerva/os/files.hpp>
#include <zerva/os/mount_info.hpp>
#include <zerva/os/paths.hpp>
#include <zerva/os/pidfd.hpp>

namespace zerva::os {

namespace {

// Upper bound on waiting for a freeze to take effect, or for killed members to leave.
constexpr std::chrono::milliseconds RELEASE_WAIT { 2000 };

IoResult<std::string> read_text_file(std::string const& path)
{
    auto fd = TRY(open_regular_file(path));
    return read_all(fd.get());
}

// Opens a control file by name, relative to the group's folder descriptor.
IoResult<std::string> read_at(int folder, char const* name)
{
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(IoError::last(name));
    return read_all(fd.get());
}

// A single write call; only a negative return counts as failure.
IoResult<void> write_at(int folder, char const* name, std::string_view text)
{
    UniqueFd fd(::openat(folder, name, O_WRONLY | O_CLOEXEC));
    if (!fd)
        return fail(IoError::last(name));
    if (::write(fd.get(), text.data(), text.size()) < 0)
        return fail(IoError::last(name));
    return {};
}

// The pids of a cgroup.procs text, one a line.
std::vector<pid_t> pids_in(std::string const& procs)
{
    // in >> pid stops at the first text that is not a number, so empty text gives an empty list.
    std::vector<pid_t> pids;
    std::istringstream in(procs);
    pid_t pid = 0;
    while (in >> pid)
        pids.push_back(pid);
    return pids;
}

// True only if some line of cgroup.events equals line exactly, such as "populated 0"; a file that
// cannot be read counts as false.
bool events_say(int folder, std::string_view line)
{
    auto events = read_at(folder, "cgroup.events");
    if (!events)
        return false;
    std::istringstream in(*events);
    std::string each;
    while (std::getline(in, each)) {
        if (each == line)
            return true;
    }
    return false;
}

// The kernel without cgroup.kill: frozen members cannot fork or exit on their
// own, so the list read while frozen is complete and its pids current.
IoResult<void> kill_frozen(int folder)
{
    // Freezing first means no member forks or exits while the list is read.
    TRY_VOID(write_at(folder, "cgroup.freeze", "1"));
    auto deadline = std::chrono::steady_clock::now() + RELEASE_WAIT;
    // Checks every 5 ms until "frozen 1" appears or RELEASE_WAIT passes; after the deadline it
    // goes on regardless.
    while (!events_say(folder, "frozen 1") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto procs = read_at(folder, "cgroup.procs");
    if (procs) {
        for (pid_t pid : pids_in(*procs)) {
            // A pid that can no longer be opened as a pidfd is skipped.
            if (auto pidfd = Pidfd::open(pid))
                (void)pidfd->send_signal(SIGKILL);
        }
    }
    (void)write_at(folder, "cgroup.freeze", "0");
    if (!procs)
        return fail(procs.error());
    return {};
}

}

IoResult<std::string> own_cgroup2_folder()
{
    auto mounts = TRY(read_mount_info("self"));
    std::string mount_point;
    std::string mount_root;
    // The first cgroup2 entry in the mount table is used.
    for (auto const& mount : mounts) {
        if (mount.type == "cgroup2") {
            mount_root = mount.root;
            mount_point = mount.mount_point;
            break;
        }
    }
    if (mount_point.empty())
        return fail(IoError::with_message(IoErrorKind::NotFound, "no cgroup2 file system is mounted"));

    auto groups = TRY(read_text_file("/proc/self/cgroup"));
    std::istringstream entries(groups);
    std::string line;
    while (std::getline(entries, line)) {
        // Only the unified hierarchy's line counts, which has hierarchy id 0 and an empty
        // controller list, such as "0::/user.slice/app".
        if (!line.starts_with("0::"))
            continue;
        std::string own = line.substr(3);
        // A mount of a subtree shows the paths below its root.
        if (mount_root != "/" && own.starts_with(mount_root))
            own = own.substr(mount_root.size());
        // With mount root "/a" and own group "/a/b", own becomes "/b" and the result is the mount
        // point followed by "/b"; a group of "/" maps to the mount point itself.
        if (own.empty() || own == "/")
            return mount_point;
        return mount_point + own;
    }
    return fail(IoError::with_message(IoErrorKind::NotFound, "this process is in no cgroup2 group"));
}

Cgroup::Cgroup(Cgroup&& other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_path(std::move(other.m_path))
{
}

// The group this object already holds is killed and removed before other's is taken over.
Cgroup& Cgroup::operator=(Cgroup&& other) noexcept
{
    if (this != &other) {
        kill_and_remove();
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Cgroup::~Cgroup()
{
    kill_and_remove();
}

// Only a group that is already empty skips the kill. After a kill it waits up to RELEASE_WAIT,
// then attempts removal in every case and drops any rmdir error.
void Cgroup::kill_and_remove()
{
    if (!m_fd.valid())
        return;
    if (!wait_empty(std::chrono::milliseconds(0))) {
        (void)kill();
        (void)wait_empty(RELEASE_WAIT);
    }
    (void)remove();
}

IoResult<Cgroup> Cgroup::create(std::string const& parent, std::string const& name)
{
    auto path = join_path(parent, name);
    // mkdir fails if the folder already exists, so create never takes over an existing group.
    if (::mkdir(path.c_str(), 0755) != 0)
        return fail(IoError::last("mkdir " + path));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        auto error = IoError::last("open " + path);
        ::rmdir(path.c_str());
        return fail(error);
    }
    return Cgroup(std::move(fd), std::move(path));
}

IoResult<void> Cgroup::kill() const
{
    if (!m_fd.valid())
        return {};
    auto killed = write_at(m_fd.get(), "cgroup.kill", "1");
    // An ENOENT from opening cgroup.kill selects the freeze fallback; success and any other error
    // are returned as they are.
    if (killed || killed.error().os_code() != ENOENT)
        return killed;
    return kill_frozen(m_fd.get());
}

bool Cgroup::wait_empty(std::chrono::milliseconds timeout) const
{
    // A zero timeout checks once and returns.
    if (!m_fd.valid())
        return true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Kept open for poll. If it cannot be opened, poll is given no descriptors and only sleeps out
    // the cap.
    UniqueFd events(::openat(m_fd.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
    for (;;) {
        if (events_say(m_fd.get(), "populated 0"))
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // cgroup.events signals a change with POLLPRI; the short cap covers a
        // change between the read above and the poll.
        struct pollfd p { events.get(), POLLPRI, 0 };
        (void)::poll(&p, events ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
}

// Finds a "key value" line in a flat keyed file. With key "anon", the line "anon 4096" gives 4096,
// "anon_thp 0" is skipped because the character after the key must be a space, and trailing
// non-digits make a line not match.
std::optional<uint64_t> Cgroup::counter(char const* file, std::string_view key) const
{
    auto text = read_at(m_fd.get(), file);
    if (!text)
        return std::nullopt;
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        // The last line may lack a newline; then the rest is consumed whole.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ')
            continue;
        auto digits = line.substr(key.size() + 1);
        uint64_t count = 0;
        auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        if (error == std::errc() && at == digits.data() + digits.size())
            return count;
    }
    return std::nullopt;
}

IoResult<std::vector<pid_t>> Cgroup::members() const
{
    return pids_in(TRY(read_at(m_fd.get(), "cgroup.procs")));
}

IoResult<void> Cgroup::write_control(char const* file, std::string_view value) const
{
    return write_at(m_fd.get(), file, value);
}

// After a successful rmdir the descriptor is dropped, so later kill, wait and remove calls return
// at once; if rmdir fails the object still owns the group.
IoResult<void> Cgroup::remove()
{
    if (!m_fd.valid())
        return {};
    if (::rmdir(m_path.c_str()) != 0)
        return fail(IoError::last("rmdir " + m_path));
    m_fd.reset();
    return {};
}

}
