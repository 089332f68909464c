/*
 * Watches files and folder trees with inotify and reports creations, removals and changes to a
 * handler on a background thread. FileWatcher only holds a shared Core; create starts a detached
 * thread running Core::run, which polls an eventfd for wake-ups and the inotify descriptor for
 * events. Core maps watch descriptors to paths under its mutex, because watch_recursive adds
 * entries from the caller's thread; folders are watched recursively, and renames inside a tree
 * change the paths of the watches below. Errors found on the caller's thread are queued and the
 * eventfd is written so that the thread reports them. stop sets stopping and writes the eventfd,
 * and the thread leaves on its next turn.
 */
#include <zerva/os/file_watcher.hpp>

#include <cerrno>
#include <climits>
#include <optional>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zerva/os/paths.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

namespace {

// Names, attributes, size and write time: what a folder watcher promises.
constexpr uint32_t CHANGE_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
// Used for folders below a root: IN_DONT_FOLLOW keeps a link inside the tree from leading into
// another folder, and IN_ONLYDIR makes the watch fail when the name is no longer a folder.
constexpr uint32_t FOLDER_MASK = CHANGE_MASK | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The root itself may be a link to the folder to watch.
constexpr uint32_t ROOT_MASK = CHANGE_MASK | IN_ONLYDIR | IN_EXCL_UNLINK;
// A single watched file: changes to contents or attributes, and its own removal or move.
constexpr uint32_t FILE_MASK = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// A relative path is joined to the current directory; if getcwd fails, the path is used as given.
std::string absolute_path(std::string const& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        return path;
    return join_path(buffer, path);
}

// The errno values that mean the watch limit or memory ran out, as opposed to a path that vanished
// or cannot be read.
bool limit_errno(int code)
{
    return code == ENOSPC || code == ENOMEM;
}

}

struct FileWatcher::Core {
    struct Watch {
        std::string path;
        // A watch placed directly on a file reports events about that file; a folder watch reports
        // events about its entries.
        bool single_file { false };
    };

    UniqueFd inotify;
    // An eventfd that wakes run's poll for queued errors or for stop.
    UniqueFd wake;
    FileWatchHandler handler;
    FileWatcherOptions options;

    // Guards watches, pending_errors, stopping and roots; moved_from is used only on the watcher
    // thread.
    std::mutex lock;
    std::map<int, Watch> watches;
    std::vector<std::string> pending_errors;
    bool stopping { false };

    std::vector<std::string> roots;

    std::vector<std::string> folder_roots()
    {
        std::lock_guard guard(lock);
        return roots;
    }

    // Folders moved away, by rename cookie, until their other half arrives.
    std::map<uint32_t, std::string> moved_from;

    // Called on the watcher thread, without the lock held, so the handler may call back into the
    // watcher.
    void report(FileChangeKind kind, std::string path)
    {
        FileChange change { kind, { std::move(path) }, false };
        handler(FileWatchReport(std::move(change)));
    }

    void report_error(std::string description) { handler(FileWatchReport(FileWatchError { std::move(description) })); }

    // For the caller's thread: the error is queued and the eventfd is written, so the watcher
    // thread reports it.
    void post_error(std::string description)
    {
        {
            std::lock_guard guard(lock);
            pending_errors.push_back(std::move(description));
        }
        uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }

    enum class Contents { Report, Silent };

    // Watches `top` and every folder below it. With Contents::Report each
    // entry found is reported as created: it appeared before its folder was
    // watched. Returns the first watch-limit failure, if any.
    enum class Top { Follow, NoFollow };

    // Depth first with an explicit stack; only the top itself, and only with Top::Follow, is
    // watched and opened through a link.
    std::optional<std::string> watch_tree(std::string const& top, Contents contents, Top top_links = Top::NoFollow)
    {
        std::optional<std::string> limit_error;
        std::vector<std::string> stack { top };
        while (!stack.empty()) {
            std::string folder = std::move(stack.back());
            stack.pop_back();
            bool follow = top_links == Top::Follow && folder == top && stack.empty();
            int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), follow ? ROOT_MASK : FOLDER_MASK);
            if (wd < 0) {
                if (limit_errno(errno) && !limit_error)
                    limit_error = fmt::format("cannot watch {}: {}", folder, IoError::last("inotify_add_watch").display());
                continue; // gone, not a folder any more, or unreadable
            }
            {
                std::lock_guard guard(lock);
                // Adding a watch on a folder already watched gives back the same descriptor, so
                // the entry is replaced, not duplicated.
                watches[wd] = Watch { folder, false };
            }
            // Listed only after the watch exists, so an entry created in between is either found
            // here or reported by the watch.
            UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
            if (!fd)
                continue;
            DIR* dir = ::fdopendir(fd.release());
            if (!dir)
                continue;
            while (auto* entry = ::readdir(dir)) {
                std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                std::string child = join_path(folder, name);
                if (contents == Contents::Report)
                    report(FileChangeKind::Create, child);
                bool is_folder = entry->d_type == DT_DIR;
                // Some file systems leave d_type empty; then the type is looked up without
                // following a link.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    is_folder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (is_folder)
                    stack.push_back(std::move(child));
            }
            ::closedir(dir);
        }
        return limit_error;
    }

    // Changes the moved folder's path and every path below it: moving "/r/a" to "/r/b" turns
    // "/r/a/x" into "/r/b/x" but leaves "/r/ab" alone, because of the '/' check.
    void rename_subtree(std::string const& from, std::string const& to)
    {
        std::lock_guard guard(lock);
        for (auto& [wd, watch] : watches) {
            if (watch.path == from)
                watch.path = to;
            else if (watch.path.size() > from.size() && watch.path.compare(0, from.size(), from) == 0 && watch.path[from.size()] == '/')
                watch.path = to + watch.path.substr(from.size());
        }
    }

    // Removes the watches of a folder and of everything below it, using the same prefix rule as
    // rename_subtree.
    void drop_subtree(std::string const& top)
    {
        std::lock_guard guard(lock);
        for (auto it = watches.begin(); it != watches.end();) {
            auto const& path = it->second.path;
            bool inside = path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
            if (inside) {
                ::inotify_rm_watch(inotify.get(), it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(struct inotify_event const& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            // Folders made while events were dropped have no watch yet; they
            // get one before the error tells the caller to re-read.
            std::optional<std::string> limit;
            // Roots are rescanned silently; folders already watched just get their entry replaced.
            for (auto const& root : folder_roots()) {
                auto failure = watch_tree(root, Contents::Silent, Top::Follow);
                if (failure && !limit)
                    limit = std::move(failure);
            }
            report_error("inotify event queue overflowed; changes were dropped");
            if (limit)
                report_error(*limit);
            return;
        }
        Watch watch;
        {
            std::lock_guard guard(lock);
            auto it = watches.find(event.wd);
            if (it == watches.end())
                return;
            // IN_IGNORED means the kernel dropped the watch, so its entry goes too.
            if (event.mask & IN_IGNORED) {
                watches.erase(it);
                return;
            }
            // Copied, so the handler can run after the lock is released.
            watch = it->second;
        }
        if (watch.single_file) {
            if (event.mask & IN_DELETE_SELF)
                report(FileChangeKind::Remove, watch.path);
            else if (event.mask & (IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF))
                report(FileChangeKind::Modify, watch.path);
            return;
        }
        // A folder's events about itself repeat what its parent reports.
        if (event.len == 0 || event.name[0] == '\0')
            return;
        std::string path = join_path(watch.path, event.name);
        bool is_folder = event.mask & IN_ISDIR;
        if (event.mask & IN_CREATE) {
            report(FileChangeKind::Create, path);
            if (is_folder) {
                // A new folder is watched and its contents are reported as created, since they may
                // have appeared before the watch did.
                if (auto limit = watch_tree(path, Contents::Report))
                    report_error(*limit);
            }
        } else if (event.mask & IN_DELETE) {
            report(FileChangeKind::Remove, path);
        } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
            report(FileChangeKind::Modify, path);
        } else if (event.mask & IN_MOVED_FROM) {
            // Both halves of a move are reported as Modify, each on its own path.
            report(FileChangeKind::Modify, path);
            if (is_folder)
                moved_from[event.cookie] = path;
        } else if (event.mask & IN_MOVED_TO) {
            report(FileChangeKind::Modify, path);
            if (is_folder) {
                auto from = moved_from.find(event.cookie);
                if (from != moved_from.end()) {
                    // A move inside the tree keeps its watches; only their paths change.
                    rename_subtree(from->second, path);
                    moved_from.erase(from);
                } else if (auto limit = watch_tree(path, Contents::Silent)) {
                    report_error(*limit);
                }
            }
        }
    }

    // A folder whose move has no second half left the tree.
    void settle_moves()
    {
        if (moved_from.empty())
            return;
        int queued = 0;
        // FIONREAD gives the number of bytes still waiting on the inotify descriptor.
        if (::ioctl(inotify.get(), FIONREAD, &queued) == 0 && queued > 0)
            return; // the other half may be the next read
        // No IN_MOVED_TO arrived, so the folder left the tree and its watches are removed.
        for (auto const& [cookie, path] : moved_from)
            drop_subtree(path);
        moved_from.clear();
    }

    // Returns false once the watcher is stopping.
    bool deliver_wake()
    {
        uint64_t count = 0;
        (void)!::read(wake.get(), &count, sizeof count);
        std::vector<std::string> errors;
        bool stop = false;
        {
            std::lock_guard guard(lock);
            errors.swap(pending_errors);
            stop = stopping;
        }
        if (stop)
            return false;
        for (auto& error : errors)
            report_error(std::move(error));
        return true;
    }

    void run()
    {
        // Aligned for inotify_event records; one read can return many events.
        alignas(struct inotify_event) char buffer[256 * 1024];
        for (;;) {
            // The before_read hook runs on the watcher thread before every poll.
            if (options.before_read)
                options.before_read();
            struct pollfd fds[2] = { { wake.get(), POLLIN, 0 }, { inotify.get(), POLLIN, 0 } };
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                report_error(IoError::last("poll").display());
                return;
            }
            // The wake descriptor is handled first, so a stop is seen before more events are read.
            if (fds[0].revents & POLLIN) {
                if (!deliver_wake())
                    return;
            }
            if (!(fds[1].revents & POLLIN))
                continue;
            ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                report_error(IoError::last("read").display());
                return;
            }
            // Each record is the fixed header followed by len bytes of name; the loop walks them
            // until the end of what was read.
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
                auto const* event = reinterpret_cast<struct inotify_event const*>(buffer + offset);
                handle(*event);
                offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
            // Runs after the whole batch, so two halves of a move that arrive in one read are
            // paired first.
            settle_moves();
            // Checked after every batch, since stop may be called while events are being handled.
            std::lock_guard guard(lock);
            if (stopping)
                return;
        }
    }
};

IoResult<FileWatcher> FileWatcher::create(FileWatchHandler handler, FileWatcherOptions options)
{
    // Shared with the thread, so the Core lives until both this watcher and run are done with it.
    auto core = std::make_shared<Core>();
    // Non-blocking, so a read after a poll wake-up with nothing queued gives EAGAIN instead of
    // blocking.
    core->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!core->inotify)
        return fail(IoError::last("inotify_init1"));
    core->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!core->wake)
        return fail(IoError::last("eventfd"));
    core->handler = std::move(handler);
    core->options = std::move(options);
    std::thread([core] { core->run(); }).detach();
    FileWatcher watcher;
    watcher.m_core = std::move(core);
    return watcher;
}

IoResult<void> FileWatcher::watch_recursive(std::string const& path)
{
    if (!m_core)
        return fail(IoError::with_message(IoErrorKind::InvalidInput, "the watcher has stopped"));
    std::string root = absolute_path(path);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        return fail(IoError::last(root));
    if (!S_ISDIR(st.st_mode)) {
        // Something that is not a folder is watched as a single file and is not added to roots, so
        // an overflow rescan skips it.
        int wd = ::inotify_add_watch(m_core->inotify.get(), root.c_str(), FILE_MASK);
        if (wd < 0)
            return fail(IoError::last("inotify_add_watch"));
        std::lock_guard guard(m_core->lock);
        m_core->watches[wd] = Core::Watch { root, true };
        return {};
    }
    // The root follows links; nothing below it does.
    int wd = ::inotify_add_watch(m_core->inotify.get(), root.c_str(), ROOT_MASK);
    if (wd < 0)
        return fail(IoError::last("inotify_add_watch"));
    {
        std::lock_guard guard(m_core->lock);
        // Kept so that an inotify queue overflow can rescan this tree.
        m_core->roots.push_back(root);
    }
    if (auto limit = m_core->watch_tree(root, Core::Contents::Silent, Core::Top::Follow))
        m_core->post_error(std::move(*limit));
    return {};
}

FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept
{
    if (this != &other) {
        stop();
        m_core = std::move(other.m_core);
    }
    return *this;
}

FileWatcher::~FileWatcher()
{
    stop();
}

// Does not join the thread: events already being handled may still reach the handler after stop
// returns.
void FileWatcher::stop()
{
    if (!m_core)
        return;
    {
        std::lock_guard guard(m_core->lock);
        m_core->stopping = true;
    }
    uint64_t one = 1;
    (void)!::write(m_core->wake.get(), &one, sizeof one);
    // Only this reference is dropped; the thread's copy keeps Core and its descriptors alive until
    // run returns.
    m_core.reset();
}

}
