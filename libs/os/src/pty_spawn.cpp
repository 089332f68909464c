/*
 * Starts a program on a terminal's slave side and reports back which set-up step failed, if any.
 * spawn_on_pty resolves the program's path and builds argv and envp before forking, so the child
 * in become_program only makes system calls: it takes the slave as its controlling terminal and
 * standard streams, resets signals and execs. A failing step writes a ChildReport of step and
 * errno into a pipe and exits. The parent opens a pidfd on the child, then reads that pipe until
 * end of file, which means the exec went through, and turns a report into an IoError naming the
 * step.
 */
#include "pty_detail.hpp"

#include <zerva/os/fd_io.hpp>
#include <zerva/os/path_search.hpp>
#include <zerva/os/pty.hpp>

#include <fmt/format.h>
#include <zerva/base/quoted_text.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zerva::os {

namespace {

// The step of the child's set-up that failed, sent to the parent with errno.
enum class ChildStep : int { Setsid = 1, ControllingTerminal, Dup2, Chdir, Execve };

// Maps a reported step to the word used in the error text; a value outside the enum, such as 0
// left by a failed read of the report, falls through to "spawn".
char const* step_name(ChildStep step)
{
    switch (step) {
    case ChildStep::Setsid: return "setsid";
    case ChildStep::ControllingTerminal: return "TIOCSCTTY";
    case ChildStep::Dup2: return "dup2";
    case ChildStep::Chdir: return "chdir";
    case ChildStep::Execve: return "execve";
    }
    return "spawn";
}

// Fixed-size record written with one write call; the parent takes its error only when exactly
// sizeof bytes arrive.
struct ChildReport {
    int step;
    int error;
};

// "{step} `{subject}` in cwd `Some(\"{cwd}\")` failed: {error}" (`None` without
// a folder). The subject is the program, or the folder when entering it
// failed: the message blames what was wrong.
IoError step_failure(std::string_view step, PtySpawnOptions const& options, int code)
{
    // Only a chdir failure with a folder set blames the folder; e.g. program "ls" with cwd "/srv"
    // failing chdir names `/srv`, while any other step names `ls`.
    bool folder_failed = step == "chdir" && options.cwd;
    std::string const& subject = folder_failed ? *options.cwd : options.program;
    std::string cwd = options.cwd ? "Some(" + quoted_text(*options.cwd) + ")" : "None";
    auto text = fmt::format("{} `{}` in cwd `{}` failed: {}", step, subject, cwd, IoError::from_errno(code).display());
    return IoError::from_errno_as(code, std::move(text));
}

// The loop keeps overwriting, so the last PATH= entry wins; e.g. {"PATH=/a", "PATH=/b"} gives
// "/b", and an env without one gives nullopt.
std::optional<std::string_view> path_of(std::vector<std::string> const& env)
{
    std::optional<std::string_view> found;
    for (auto const& entry : env) {
        if (entry.starts_with("PATH="))
            found = std::string_view(entry).substr(5);
    }
    return found;
}

[[noreturn]] void report_and_exit(int report_fd, ChildStep step)
{
    // errno is captured into the report before the write call can change it.
    ChildReport report { static_cast<int>(step), errno };
    [[maybe_unused]] auto n = ::write(report_fd, &report, sizeof report);
    ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only, no allocation.
[[noreturn]] void become_program(int slave, int report_fd, char const* cwd, char const* path, char* const* argv, char* const* envp)
{
    // setsid must come first: only a session leader without a controlling terminal can take the
    // slave as its controlling terminal through TIOCSCTTY.
    if (::setsid() < 0)
        report_and_exit(report_fd, ChildStep::Setsid);
    if (::ioctl(slave, TIOCSCTTY, 0) != 0)
        report_and_exit(report_fd, ChildStep::ControllingTerminal);
    // The slave becomes stdin, stdout and stderr; when the slave already is one of 0 to 2, dup2
    // onto itself leaves it in place and the close below is skipped.
    for (int target = 0; target < 3; ++target) {
        if (::dup2(slave, target) < 0)
            report_and_exit(report_fd, ChildStep::Dup2);
    }
    if (slave > 2)
        ::close(slave);
    // A null cwd keeps the working folder inherited from the parent.
    if (cwd && ::chdir(cwd) != 0)
        report_and_exit(report_fd, ChildStep::Chdir);

    // Ignored signals and the signal mask survive execve, so every disposition except SIGKILL and
    // SIGSTOP, which cannot be changed, goes back to default and the mask is emptied before the
    // program starts.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Whatever this process inherited without close-on-exec must not reach
    // the program either (the report pipe is close-on-exec already).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Used when close_range fails: closes descriptors 3 to 65535 outright, except the report
        // pipe, which a later execve failure still needs.
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != report_fd)
                ::close(fd);
        }
    }
    ::execve(path, argv, envp);
    // execve only returns when it failed.
    report_and_exit(report_fd, ChildStep::Execve);
}

}

IoResult<PtyProcess> spawn_on_pty(PtySlave const& slave, PtySpawnOptions const& options)
{
    // An invalid slave is reported as EBADF under the step name "spawn", without forking.
    if (!slave.valid())
        return fail(step_failure("spawn", options, EBADF));

    // Everything the child needs is built here, before the fork.
    std::string path = options.program;
    // A name without a slash is searched on the child's env PATH, else this process's PATH, else a
    // fixed default; e.g. "bash" with env "PATH=/opt/bin" searches only /opt/bin. Not found is
    // reported as execve failing with ENOENT.
    if (options.program.find('/') == std::string::npos) {
        auto search = path_of(options.env);
        char const* own = std::getenv("PATH");
        auto found = find_on_path(options.program, search ? *search : std::string_view(own ? own : "/usr/local/bin:/usr/bin:/bin"));
        if (!found)
            return fail(step_failure("execve", options, ENOENT));
        path = *found;
    }
    std::vector<std::string> argv_storage;
    // argv[0] is the program as given, not the resolved path.
    argv_storage.push_back(options.program);
    argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
    // These pointers point into argv_storage, so that vector must not change after this loop.
    std::vector<char*> argv;
    for (auto& arg : argv_storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = options.env;
    std::vector<char*> envp;
    for (auto& entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char const* cwd = options.cwd ? options.cwd->c_str() : nullptr;

    auto report = TRY(make_pipe());
    pid_t pid = ::fork();
    if (pid < 0)
        return fail(step_failure("fork", options, errno));
    if (pid == 0)
        become_program(slave.get(), report.write.get(), cwd, path.c_str(), argv.data(), envp.data());
    // The parent closes its write end so the read below sees end of file once the child's copy
    // goes away at execve or exit; without this the read would block for ever.
    report.write.reset();

    // Opened while the child is still unreaped, so the pid cannot yet name another process.
    auto pidfd = Pidfd::open(pid);
    if (!pidfd) {
        // Unsupervisable: end it now, while its unreaped pid cannot be reused.
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return fail(pidfd.error());
    }

    ChildReport child_report {};
    ssize_t n;
    // Retries on EINTR; n is 0 after a successful exec and sizeof the report when a step failed.
    do {
        n = ::read(report.read.get(), &child_report, sizeof child_report);
    } while (n < 0 && errno == EINTR);
    if (n != 0) {
        // The child wrote its failure (or the pipe broke): it exits with 127.
        (void)reap_pidfd(*pidfd, true);
        // Only a complete report supplies the errno, otherwise EIO; after a failed read the
        // zero-initialised step names "spawn".
        int code = n == static_cast<ssize_t>(sizeof child_report) ? child_report.error : EIO;
        auto step = static_cast<ChildStep>(child_report.step);
        return fail(step_failure(step_name(step), options, code));
    }

    // The leader keeps pid and pidfd for the returned PtyProcess.
    auto leader = std::make_shared<detail::PtyLeader>();
    leader->pid = pid;
    leader->pidfd = std::move(*pidfd);
    return PtyProcess(std::move(leader));
}

}
