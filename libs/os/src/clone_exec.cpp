/*
 * Starts a program as a child that is a member of a given cgroup from its creation, by calling
 * clone3 directly. The parent blocks every signal around the clone; the child resets all handlers,
 * sets up its session or process group, standard descriptors and working directory, unblocks
 * signals and calls execve. A close-on-exec pipe carries either nothing, because a successful exec
 * closes the write end, or a ChildReport naming the failed step and its errno. On a failure the
 * parent reaps the child and returns that step.
 */
#include "clone_exec.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zerva::os::detail {

namespace {

// A fixed-size record written with one write call, so the parent can read it as a whole.
struct ChildReport {
    int step;
    int error;
};

[[noreturn]] void report_and_exit(int report_fd, CloneStep step)
{
    // errno is captured first, before any other call can change it.
    ChildReport report { static_cast<int>(step), errno };
    [[maybe_unused]] auto n = ::write(report_fd, &report, sizeof report);
    ::_exit(127);
}

// Runs in the cloned child: async-signal-safe calls only, no allocation.
[[noreturn]] void become_program(CloneExecPlan const& plan, int report_fd)
{
    // execve would keep ignored signals ignored; setting every signal that can be changed to
    // SIG_DFL gives the program default handling.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    }
    // A new session also makes a new process group, so the group setting is only used when no new
    // session is asked for.
    if (plan.session == Session::New) {
        if (::setsid() < 0)
            report_and_exit(report_fd, CloneStep::Session);
    } else if (plan.group == ProcessGroup::New) {
        if (::setpgid(0, 0) != 0)
            report_and_exit(report_fd, CloneStep::Group);
    }
    for (int target = 0; target < 3; ++target) {
        int source = plan.stdio[target];
        if (source < 0)
            continue;
        // When the source already is the target, dup2 would change nothing and close-on-exec would
        // stay set; clearing the flag keeps the descriptor across exec.
        if (source == target) {
            if (::fcntl(target, F_SETFD, 0) != 0)
                report_and_exit(report_fd, CloneStep::Dup2);
        } else if (::dup2(source, target) < 0) {
            report_and_exit(report_fd, CloneStep::Dup2);
        }
    }
    // Whatever this process inherited without close-on-exec stays here.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Used when close_range fails: closes every descriptor from 3 to 65535 except the report
        // pipe, which closes itself on exec.
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != report_fd)
                ::close(fd);
        }
    }
    if (plan.cwd && ::chdir(plan.cwd) != 0)
        report_and_exit(report_fd, CloneStep::Chdir);
    // The child inherits the mask in which the parent blocked every signal; it is cleared just
    // before exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    // Reached only when execve returned.
    report_and_exit(report_fd, CloneStep::Execve);
}

}

Result<ClonedChild, CloneFailure> clone_exec(CloneExecPlan const& plan)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(CloneFailure { CloneStep::Clone, errno });
    UniqueFd report_read(fds[0]);
    UniqueFd report_write(fds[1]);

    int pidfd = -1;
    struct clone_args args {};
    args.flags = CLONE_PIDFD | CLONE_INTO_CGROUP;
    // The kernel stores the new pidfd through this address.
    args.pidfd = reinterpret_cast<uint64_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    args.cgroup = static_cast<uint64_t>(plan.cgroup_fd);

    // No handler of this process may run in the child before it resets them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Returns 0 in the child and the child's pid in the parent.
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0)
        become_program(plan, report_write.get());
    // Saved before pthread_sigmask can change errno.
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return fail(CloneFailure { CloneStep::Clone, clone_error });
    // The parent's write end must be closed, or the read below would never see end of file.
    report_write.reset();
    UniqueFd owned_pidfd(pidfd);

    ChildReport report {};
    ssize_t n;
    do {
        n = ::read(report_read.get(), &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    // A read of 0 means the exec closed the pipe with nothing written, so execve succeeded.
    if (n != 0) {
        // The child wrote its failure (or the pipe broke) and exits with 127.
        siginfo_t info {};
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(owned_pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
        }
        // A short read cannot be decoded into a step, so it is reported as Execve with EIO.
        if (n != static_cast<ssize_t>(sizeof report))
            return fail(CloneFailure { CloneStep::Execve, EIO });
        return fail(CloneFailure { static_cast<CloneStep>(report.step), report.error });
    }
    return ClonedChild { static_cast<pid_t>(pid), std::move(owned_pidfd) };
}

}
