#include "pty_detail.hpp"

#include <zerva/os/pty.hpp>
#include <zerva/os/process_tree.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zerva/os/files.hpp>

namespace zerva::os {

namespace {

constexpr std::chrono::milliseconds SESSION_SWEEP_DEADLINE { 2000 };

bool alive_in_session(pid_t pid, pid_t sid)
{
    auto stat = read_proc_stat(pid);
    return stat && stat->session == sid && stat->state != 'Z' && stat->state != 'X';
}

std::vector<pid_t> list_processes()
{
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (auto* entry = ::readdir(dir)) {
        char* end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && value > 0)
            pids.push_back(static_cast<pid_t>(value));
    }
    ::closedir(dir);
    return pids;
}

}

void detail::kill_session_members(pid_t sid)
{
    if (sid <= 0 || ::getsid(0) == sid)
        return;
    std::set<pid_t> signalled;
    // A member may fork while we sweep; its child joins the session and is
    // found by the next pass. A pass that signals nobody new ends the sweep
    // (processes already signalled may take a moment to die).
    for (int pass = 0; pass < 64; ++pass) {
        bool signalled_new = false;
        for (pid_t pid : list_processes()) {
            if (signalled.contains(pid) || !alive_in_session(pid, sid))
                continue;
            // Pin the process, then check it is still the one we saw.
            auto pidfd = Pidfd::open(pid);
            if (!pidfd || !alive_in_session(pid, sid))
                continue;
            (void)pidfd->send_signal(SIGKILL);
            signalled.insert(pid);
            signalled_new = true;
        }
        if (!signalled_new)
            return;
    }
}

IoResult<void> PtyKiller::kill_session() const
{
    if (!m_leader)
        return {};
    auto& leader = *m_leader;
    std::lock_guard guard(leader.lock);
    if (!leader.status) {
        // Unreaped under the lock, the leader keeps its pid and session id.
        // Members that made sessions of their own (setsid) or groups of their
        // own are still its descendants while it lives: freeze it and them
        // before anything dies, so none is reparented out of reach.
        auto swept = freeze_and_kill_tree(leader.pid, [&](int signal) { return leader.pidfd.send_signal(signal); },
            { .group = true, .session = true }, std::chrono::steady_clock::now() + SESSION_SWEEP_DEADLINE);
        if (!swept)
            (void)leader.pidfd.send_signal(SIGKILL);
        detail::kill_session_members(leader.pid);
        return swept;
    } else {
        // The leader is reaped: its pid stays reserved only while members of
        // its session live. A live process under that pid is a newcomer that
        // may lead a session of the same number; leave it alone.
        if (path_exists("/proc/" + std::to_string(leader.pid)))
            return {};
    }
    detail::kill_session_members(leader.pid);
    return {};
}

PtyProcess& PtyProcess::operator=(PtyProcess&& other) noexcept
{
    if (this != &other) {
        kill_and_reap();
        m_leader = std::move(other.m_leader);
    }
    return *this;
}

PtyProcess::~PtyProcess()
{
    kill_and_reap();
}

void PtyProcess::kill_and_reap()
{
    if (!m_leader || reaped())
        return;
    (void)killer().kill_session();
    (void)wait();
}

pid_t PtyProcess::pid() const
{
    return m_leader ? m_leader->pid : -1;
}

int PtyProcess::poll_fd() const
{
    return m_leader ? m_leader->pidfd.get() : -1;
}

bool PtyProcess::reaped() const
{
    if (!m_leader)
        return true;
    std::lock_guard guard(m_leader->lock);
    return m_leader->status.has_value();
}

IoResult<ExitStatus> PtyProcess::wait()
{
    if (!m_leader)
        return fail(IoError::from_errno(ECHILD, "waitid"));
    auto& leader = *m_leader;
    {
        std::lock_guard guard(leader.lock);
        if (leader.status)
            return *leader.status;
    }
    // Wait without reaping, so the pid stays reserved; the reap itself
    // happens under the lock that kill_session holds while it signals.
    for (;;) {
        siginfo_t info {};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(leader.pidfd.get()), &info, WEXITED | WNOWAIT) == 0)
            break;
        if (errno != EINTR)
            return fail(IoError::last("waitid"));
    }
    std::lock_guard guard(leader.lock);
    if (leader.status)
        return *leader.status;
    auto status = TRY(reap_pidfd(leader.pidfd, false));
    if (!status)
        return fail(IoError::from_errno(ECHILD, "waitid"));
    leader.status = *status;
    return *status;
}

}
