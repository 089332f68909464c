#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>
#include <zerva/os/pidfd.hpp>
#include <zerva/os/unique_fd.hpp>

// A program running on a pseudo terminal of its own, for interactive shells.
//
// The life of one terminal:
//   auto pair = TRY(os::open_pty({ .rows = 24, .cols = 80 }));
//   auto process = TRY(os::spawn_on_pty(pair.slave, { .program = "/bin/sh", .env = env }));
//   pair.slave = {};                      // the parent must not keep the slave
//   auto reader = TRY(pair.master.clone_reader());   // to an output thread
//   auto writer = TRY(pair.master.take_writer());    // to whoever types
//   auto killer = process.killer();                  // kept beside the master
//   ... a waiter thread owns `process` and calls process.wait() ...
//
// The master is "the console": releasing it (destroying the PtyMaster) makes
// every reader drain what the kernel already holds and then report the end,
// and fails every write in progress or to come. It does not kill the program;
// kill the session for that. Closing the last terminal descriptor (master,
// readers and writer all gone) hangs up the terminal, which sends SIGHUP to
// what is left in the foreground.
//
// Every descriptor is close-on-exec. The master's open file description is
// non-blocking (readers and the writer share it and wait with poll), so no
// call here blocks without a way to be woken by releasing the master.

namespace zerva::os {

struct PtySize {
    uint16_t rows { 24 };
    uint16_t cols { 80 };
};

namespace detail {
struct PtyConsole;
struct PtyLeader;
}

// Reads what the terminal shows. Independent of the master (a descriptor of
// its own), so it can live on another thread; one reader per thread.
class PtyReader {
public:
    PtyReader() = default;
    PtyReader(PtyReader&&) noexcept = default;
    PtyReader& operator=(PtyReader&&) noexcept = default;
    ~PtyReader();

    // Blocks until output is there and reads at most `buffer.size()` bytes
    // (EINTR retried). 0 is the end: every slave descriptor is closed (the
    // program and everything that inherited the terminal ended), or the
    // master was released and the output queued until then has been read. A
    // grandchild that keeps the terminal open therefore cannot hold a reader
    // past the release of its master.
    [[nodiscard]] IoResult<size_t> read(std::span<char> buffer);

    // The same without waiting: nullopt while nothing is there (wait for
    // poll_fd() to become readable). After the master's release it never
    // gives nullopt: what was queued, then the end.
    [[nodiscard]] IoResult<std::optional<size_t>> read_now(std::span<char> buffer);

    // The descriptor an event loop waits on: readable (or hung up) when
    // read_now has something to give, writable when the terminal takes
    // input. Only for waiting; never read, written or closed by the caller.
    [[nodiscard]] int poll_fd() const { return m_fd.get(); }

private:
    friend class PtyMaster;
    PtyReader(UniqueFd fd, std::shared_ptr<detail::PtyConsole> console);
    UniqueFd m_fd;
    std::shared_ptr<detail::PtyConsole> m_console;
    size_t m_drained_after_release { 0 };
};

// The one writer of the terminal's input (what the program reads as typed
// keys). Shared by reference so that a caller can take it under its own table
// lock and write outside it. Writes from several threads are serialised: the
// bytes of one write_all stay together. Terminal writes are unbuffered, so
// there is nothing to flush.
class PtyWriter {
public:
    PtyWriter(PtyWriter const&) = delete;
    PtyWriter& operator=(PtyWriter const&) = delete;
    ~PtyWriter();

    // Writes every byte, waiting while the program does not read, for as long
    // as it takes, unless the master is released or close() is called
    // meanwhile: then a "broken pipe" error. A terminal whose slave side has
    // gone gives the system's error (EIO).
    [[nodiscard]] IoResult<void> write_all(std::string_view bytes);

    // Writes what the terminal takes at once and never waits: the number of
    // bytes written, 0 when the terminal is full or another thread's write is
    // in progress (so bytes never overtake that write). Same errors as
    // write_all.
    [[nodiscard]] IoResult<size_t> write_available(std::string_view bytes);

    // Fails the write in progress (at once) and every later one. Idempotent.
    void close();

private:
    friend class PtyMaster;
    struct Private;
    explicit PtyWriter(std::unique_ptr<Private> state);
    std::unique_ptr<Private> m_state;
};

// The controlling side of the terminal. Move-only; releasing it closes the
// console as described at the top of this file.
class PtyMaster {
public:
    PtyMaster() = default;
    PtyMaster(PtyMaster&&) noexcept = default;
    PtyMaster& operator=(PtyMaster&& other) noexcept;
    PtyMaster(PtyMaster const&) = delete;
    PtyMaster& operator=(PtyMaster const&) = delete;
    ~PtyMaster();

    [[nodiscard]] bool valid() const { return m_fd.valid(); }

    // A reader on a duplicate of the master's descriptor.
    [[nodiscard]] IoResult<PtyReader> clone_reader() const;
    // The writer; it can be taken once (a second call fails).
    [[nodiscard]] IoResult<std::shared_ptr<PtyWriter>> take_writer();
    // Sets the window size (TIOCSWINSZ, pixel sizes 0); the kernel sends
    // SIGWINCH to the terminal's foreground process group.
    [[nodiscard]] IoResult<void> resize(PtySize size) const;
    [[nodiscard]] IoResult<PtySize> size() const;

    // Releases the console now (what the destructor does).
    void release();

private:
    friend IoResult<struct PtyPair> open_pty(PtySize size);
    UniqueFd m_fd;
    std::shared_ptr<detail::PtyConsole> m_console;
    bool m_writer_taken { false };
};

// The side a program is started on. Keep it only until spawn_on_pty has
// returned: a parent holding it never sees the end of the output.
class PtySlave {
public:
    PtySlave() = default;
    explicit PtySlave(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    [[nodiscard]] int get() const { return m_fd.get(); }
    [[nodiscard]] bool valid() const { return m_fd.valid(); }

private:
    UniqueFd m_fd;
};

struct PtyPair {
    PtyMaster master;
    PtySlave slave;
};

// Opens a new pseudo terminal of `size` (UTF-8 input mode on). Errors name
// the failing call ("open /dev/ptmx: …").
[[nodiscard]] IoResult<PtyPair> open_pty(PtySize size);

struct PtySpawnOptions {
    // A path, run as given. A name without "/" is looked up on the PATH entry
    // of `env` (this process's PATH when `env` has none) before starting.
    std::string program;
    // The arguments after argv[0] (which is `program`).
    std::vector<std::string> args {};
    // The working directory; this process's own when absent.
    std::optional<std::string> cwd {};
    // The program's whole environment as "NAME=value" entries, used exactly
    // as given (callers add TERM and the like themselves).
    std::vector<std::string> env {};
};

// Ends a program's whole terminal session from any thread, also while
// another thread waits for it.
class PtyKiller {
public:
    PtyKiller() = default;
    // SIGKILL to the session leader and to every process of its session,
    // background jobs in process groups of their own and processes forked
    // meanwhile included. Processes that left the session (setsid) are not
    // reached. Succeeds when there is nothing left to kill.
    [[nodiscard]] IoResult<void> kill_session() const;

private:
    friend class PtyProcess;
    explicit PtyKiller(std::shared_ptr<detail::PtyLeader> leader)
        : m_leader(std::move(leader))
    {
    }
    std::shared_ptr<detail::PtyLeader> m_leader;
};

// A program started on a terminal: the leader of a new session whose
// controlling terminal is the slave. Move-only; destroying a process that was
// not reaped kills its session and reaps it, so nothing is left a zombie.
class PtyProcess {
public:
    PtyProcess() = default;
    PtyProcess(PtyProcess&&) noexcept = default;
    PtyProcess& operator=(PtyProcess&& other) noexcept;
    PtyProcess(PtyProcess const&) = delete;
    PtyProcess& operator=(PtyProcess const&) = delete;
    ~PtyProcess();

    [[nodiscard]] pid_t pid() const;
    [[nodiscard]] PtyKiller killer() const { return PtyKiller(m_leader); }
    // Blocks until the leader ends and reaps it; later calls give the same
    // status. Only the leader is waited for: processes it left running in the
    // session do not delay this (kill the session to end them).
    [[nodiscard]] IoResult<ExitStatus> wait();
    [[nodiscard]] bool reaped() const;
    // The leader's pidfd, for an event loop: readable once the leader has
    // ended, after which wait() returns at once. Only for waiting.
    [[nodiscard]] int poll_fd() const;

private:
    friend IoResult<PtyProcess> spawn_on_pty(PtySlave const& slave, PtySpawnOptions const& options);
    explicit PtyProcess(std::shared_ptr<detail::PtyLeader> leader)
        : m_leader(std::move(leader))
    {
    }
    void kill_and_reap();
    std::shared_ptr<detail::PtyLeader> m_leader;
};

// Starts a program on the slave: a new session (setsid) with the slave as its
// controlling terminal and as descriptors 0, 1 and 2, in `cwd`, with exactly
// `env`; signal mask and dispositions reset, every other descriptor closed.
// A failure to start (a bad cwd, ENOENT, EACCES) is an error, never a pid
// that dies; its display reads
//   "execve `/bin/nope` in cwd `/tmp`: No such file or directory (os error 2)"
// naming the step that failed (chdir, execve, setsid, TIOCSCTTY, fork, …).
[[nodiscard]] IoResult<PtyProcess> spawn_on_pty(PtySlave const& slave, PtySpawnOptions const& options);

}
