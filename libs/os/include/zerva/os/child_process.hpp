#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>
#include <zerva/os/pidfd.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

class Cgroup;

// File: the stream goes to an open file of the caller's (`*_file` below).
enum class Stdio { Null, Pipe, Inherit, File };
enum class ProcessGroup { Inherit, New };
enum class Session { Inherit, New };
enum class EnvBase { Inherit, Empty };

// One change to the child's environment: set (an empty value is set as
// empty) or remove. Names are matched exactly.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

struct SpawnOptions {
    // A name without "/" is looked up on this process's PATH.
    std::string program;
    std::vector<std::string> args;
    // argv[0]; the program text when empty.
    std::string arg0 {};
    std::optional<std::string> cwd {};
    EnvBase env_base { EnvBase::Inherit };
    std::vector<EnvChange> env {};
    Stdio stdin_mode { Stdio::Null };
    // When set, the child's standard input is this descriptor (stdin_mode is
    // then ignored); the caller keeps its own copy.
    UniqueFd const* stdin_from { nullptr };
    Stdio stdout_mode { Stdio::Null };
    Stdio stderr_mode { Stdio::Null };
    // For Stdio::File: the descriptor the stream is given a copy of; both
    // streams may share one (they then share its offset). Ours stays open.
    UniqueFd const* stdout_file { nullptr };
    UniqueFd const* stderr_file { nullptr };
    ProcessGroup group { ProcessGroup::Inherit };
    Session session { Session::Inherit };
    // When set, the child starts as a member of this cgroup (clone3 with
    // CLONE_INTO_CGROUP), before any code of its own runs. A kernel that
    // refuses that clone fails the start with the call "clone3".
    Cgroup const* cgroup { nullptr };
};

// A started child: pid, pidfd and the parent's ends of its pipes.
// Destroying a child that was not reaped kills it (SIGKILL) and reaps it, so
// no zombie is ever left; `detach` hands a live child to a reaper thread.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] Pidfd const& pidfd() const { return m_pidfd; }
    [[nodiscard]] bool reaped() const { return m_status.has_value(); }
    [[nodiscard]] std::optional<ExitStatus> const& status() const { return m_status; }

    UniqueFd& stdin_pipe() { return m_stdin; }
    UniqueFd& stdout_pipe() { return m_stdout; }
    UniqueFd& stderr_pipe() { return m_stderr; }
    UniqueFd take_stdin() { return std::move(m_stdin); }
    UniqueFd take_stdout() { return std::move(m_stdout); }
    UniqueFd take_stderr() { return std::move(m_stderr); }
    // Hands the pidfd over (for a shared owner); the child is then reaped by
    // whoever holds it: see reap_pidfd.
    Pidfd take_pidfd();

    // Reaps if ended; never blocks.
    [[nodiscard]] IoResult<std::optional<ExitStatus>> try_wait();
    // Blocks until the child ends and reaps it.
    [[nodiscard]] IoResult<ExitStatus> wait();
    // Waits until the deadline; nullopt when still running.
    [[nodiscard]] IoResult<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
    [[nodiscard]] IoResult<void> kill(int signal = 9);
    // Kills the child's process group (the child must lead one). Does
    // nothing once the child was reaped or its pidfd handed over.
    [[nodiscard]] IoResult<void> kill_group(int signal = 9);
    // Gives up ownership; a background thread reaps the child when it ends.
    void detach();

private:
    friend IoResult<ChildProcess> spawn(SpawnOptions const& options);
    friend IoResult<ChildProcess> spawn_into_cgroup(SpawnOptions const& options, std::vector<char*> const& argv,
        std::vector<char*> const& envp);
    void kill_and_reap();
    pid_t m_pid { -1 };
    Pidfd m_pidfd;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
    std::optional<ExitStatus> m_status;
};

// Starts a program. A failure to start is an error, never a pid that dies: the
// program's own failure (ENOENT, EACCES) names the program as its call; a
// working folder that cannot be entered names "chdir <folder>" instead.
[[nodiscard]] IoResult<ChildProcess> spawn(SpawnOptions const& options);

// A start error for a message that already shows the program: its own
// failure without the name again, a folder failure unchanged.
[[nodiscard]] IoError without_program_name(IoError const& error, SpawnOptions const& options);

}
