#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// What changed, in the coarse kinds a recursive watcher can promise.
enum class FileChangeKind { Create, Modify, Remove, Access, Any, Other };

struct FileChange {
    FileChangeKind kind { FileChangeKind::Any };
    // Absolute when the watched path was made absolute (relative roots are
    // joined to the current folder); raw bytes, not necessarily UTF-8.
    std::vector<std::string> paths;
    // Set when changes may have been missed and the tree should be re-read.
    bool rescan { false };
};

struct FileWatchError {
    std::string description;
};

using FileWatchReport = std::variant<FileChange, FileWatchError>;
using FileWatchHandler = std::function<void(FileWatchReport const&)>;

struct FileWatcherOptions {
    // Called on the watcher's thread before each read of the kernel queue.
    // Tests hold the reader here to let the kernel queue overflow.
    std::function<void()> before_read {};
};

// A recursive file-system watcher over inotify. inotify watches one folder
// at a time, so recursion is emulated: a watch per folder at start, and each
// folder that appears later is watched and scanned (what it already holds is
// reported as created, since its own events came before its watch). A
// dropped kernel queue (IN_Q_OVERFLOW) or a watch that cannot be added (the
// per-user watch limit) is reported as an error; the caller re-reads. After
// an overflow the tree is walked again first, so folders whose creation was
// lost are watched by the time the error arrives.
//
// The handler runs on the watcher's own thread. Destroying the watcher stops
// that thread without waiting for it; the handler is released when the
// thread ends.
class FileWatcher {
public:
    FileWatcher() = default;
    FileWatcher(FileWatcher&&) noexcept = default;
    FileWatcher& operator=(FileWatcher&& other) noexcept;
    FileWatcher(FileWatcher const&) = delete;
    FileWatcher& operator=(FileWatcher const&) = delete;
    ~FileWatcher();

    [[nodiscard]] static IoResult<FileWatcher> create(FileWatchHandler handler, FileWatcherOptions options = {});

    // Watches a folder and everything below it, or a single file. Returns
    // once the kernel has accepted every folder of the tree; only a failure
    // to watch `path` itself fails the call.
    [[nodiscard]] IoResult<void> watch_recursive(std::string const& path);

    struct Core;

private:
    void stop();
    std::shared_ptr<Core> m_core;
};

}
