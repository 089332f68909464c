/*
 * Starts a child program from SpawnOptions and returns a ChildProcess that holds its pid, its
 * pidfd and this process's ends of any pipes. spawn first builds null-terminated argv and
 * environment arrays. It then takes one of two roads: spawn_into_cgroup fills a clone-and-exec
 * plan when a valid cgroup is given, and posix_spawn or posix_spawnp runs with file actions and
 * attributes otherwise. Both roads call wire_standard_streams first, which puts pipe ends straight
 * into the ChildProcess and keeps the child's ends open only until the start returns.
 */
#include <zerva/os/child_process.hpp>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/path_search.hpp>

#include "clone_exec.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zerva/os/files.hpp>

extern char** environ;

namespace zerva::os {

namespace {

// Starts from this process's environment only for EnvBase::Inherit, and from nothing otherwise.
// Each change removes every entry that begins with the name plus '=', then appends name=value if a
// value is given. So a change without a value deletes the variable, and a changed variable moves
// to the end. Example: inherited HOME=/h and PATH=/bin with a change of PATH to /usr/bin gives
// HOME=/h then PATH=/usr/bin; the '=' in the prefix leaves PATHX=1 untouched.
std::vector<std::string> build_environment(SpawnOptions const& options)
{
    std::vector<std::string> entries;
    if (options.env_base == EnvBase::Inherit) {
        for (char** e = environ; e && *e; ++e)
            entries.emplace_back(*e);
    }
    for (auto const& change : options.env) {
        std::string prefix = change.name + "=";
        std::erase_if(entries, [&](std::string const& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
        if (change.value)
            entries.push_back(prefix + *change.value);
    }
    return entries;
}

// Owns the file actions so they are destroyed on every return, including the early returns from
// TRY.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// What each standard stream of a child is given, the same on both roads of
// a start: the descriptor to place on 0, 1 and 2 (-1 keeps the inherited
// one) and the child's ends this process holds until the start. This
// process's ends of the pipes go to `parent_ends`.
struct StandardStreams {
    int source[3] { -1, -1, -1 };
    std::vector<UniqueFd> child_ends;
};

IoResult<StandardStreams> wire_standard_streams(SpawnOptions const& options, std::array<UniqueFd*, 3> parent_ends)
{
    StandardStreams streams;
    UniqueFd const* files[3] = { options.stdin_from, options.stdout_file, options.stderr_file };
    // A set stdin_from makes stdin a File stream whatever stdin_mode says.
    Stdio modes[3] = { options.stdin_from ? Stdio::File : options.stdin_mode, options.stdout_mode, options.stderr_mode };
    for (int target = 0; target < 3; ++target) {
        switch (modes[target]) {
        case Stdio::Inherit:
            break;
        // The caller's descriptor is used as it is and stays owned by the caller, so it is not
        // added to child_ends.
        case Stdio::File:
            if (!files[target] || !files[target]->valid())
                return fail(IoError::from_errno(EBADF, options.program));
            streams.source[target] = files[target]->get();
            break;
        case Stdio::Null: {
            // Read-only for stdin, write-only for stdout and stderr.
            UniqueFd null(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            if (!null)
                return fail(IoError::last(options.program));
            streams.source[target] = null.get();
            streams.child_ends.push_back(std::move(null));
            break;
        }
        case Stdio::Pipe: {
            auto pipe = make_pipe();
            if (!pipe)
                return fail(IoError::from_errno(pipe.error().os_code().value_or(EIO), options.program));
            // For stdin the child reads the pipe and this process writes; for stdout and stderr it
            // is the other way round.
            UniqueFd child_end = target == 0 ? std::move(pipe->read) : std::move(pipe->write);
            *parent_ends[target] = target == 0 ? std::move(pipe->write) : std::move(pipe->read);
            streams.source[target] = child_end.get();
            streams.child_ends.push_back(std::move(child_end));
            break;
        }
        }
    }
    return streams;
}

}

// clone_exec gets a resolved path, so a bare name is looked up here and a miss gives ENOENT. The
// plan holds raw pointers into path, argv, envp and the cwd string, and all of them live until
// clone_exec returns. spawn calls this only with a valid cgroup. Failures name their step: clone3
// for the clone, chdir with the folder for cwd, and the program for every other step.
IoResult<ChildProcess> spawn_into_cgroup(SpawnOptions const& options, std::vector<char*> const& argv, std::vector<char*> const& envp)
{
    ChildProcess child;
    auto stdio = TRY(wire_standard_streams(options, { &child.m_stdin, &child.m_stdout, &child.m_stderr }));
    detail::CloneExecPlan plan {};
    for (int target = 0; target < 3; ++target)
        plan.stdio[target] = stdio.source[target];
    // posix_spawnp searches this process's PATH; so does this start.
    std::string path = options.program;
    if (options.program.find('/') == std::string::npos) {
        auto found = find_on_path(options.program);
        if (!found)
            return fail(IoError::from_errno(ENOENT, options.program));
        path = *found;
    }
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = options.cwd ? options.cwd->c_str() : nullptr;
    plan.group = options.group;
    plan.session = options.session;
    plan.cgroup_fd = options.cgroup->fd();

    auto cloned = detail::clone_exec(plan);
    // This process's copies of the child's ends close whether or not the start worked, so a reader
    // of a stdout pipe sees end of file once the child closes its own write end.
    stdio.child_ends.clear();
    if (!cloned) {
        auto const& failure = cloned.error();
        switch (failure.step) {
        case detail::CloneStep::Clone:
            return fail(IoError::from_errno(failure.error, "clone3"));
        case detail::CloneStep::Chdir:
            return fail(IoError::from_errno(failure.error, "chdir " + *options.cwd));
        default:
            return fail(IoError::from_errno(failure.error, options.program));
        }
    }
    child.m_pid = cloned->pid;
    child.m_pidfd = Pidfd(std::move(cloned->pidfd));
    return child;
}

IoResult<ChildProcess> spawn(SpawnOptions const& options)
{
    std::vector<std::string> argv_storage;
    // Example: program ls, an empty arg0 and args {-l} give argv ls, -l, then a null pointer.
    argv_storage.push_back(options.arg0.empty() ? options.program : options.arg0);
    for (auto const& a : options.args)
        argv_storage.push_back(a);
    std::vector<char*> argv;
    // These pointers stay valid because the storage vectors are not changed afterwards.
    for (auto& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_storage = build_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_storage)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    if (options.cgroup && options.cgroup->valid())
        return spawn_into_cgroup(options, argv, envp);

    FileActions actions;
    SpawnAttributes attributes;
    ChildProcess child;
    auto stdio = TRY(wire_standard_streams(options, { &child.m_stdin, &child.m_stdout, &child.m_stderr }));
    for (int target = 0; target < 3; ++target) {
        if (stdio.source[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions.actions, stdio.source[target], target);
    }
    // Whatever this process inherited without close-on-exec stays here too.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    if (options.cwd)
        posix_spawn_file_actions_addchdir_np(&actions.actions, options.cwd->c_str());

    // The child starts with no blocked signals and with every signal reset to its default action.
    // SIGKILL and SIGSTOP are left out because their action cannot be changed.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes.attributes, &empty);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);
    // A new session wins over a new process group, since setsid already makes the child the leader
    // of a new group. setpgroup 0 gives a group whose id is the child's pid.
    if (options.session == Session::New) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.group == ProcessGroup::New) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes.attributes, 0);
    }
    posix_spawnattr_setflags(&attributes.attributes, flags);

    pid_t pid = -1;
    bool search = options.program.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, options.program.c_str(), &actions.actions, &attributes.attributes, argv.data(), envp.data())
                    : posix_spawn(&pid, options.program.c_str(), &actions.actions, &attributes.attributes, argv.data(), envp.data());
    stdio.child_ends.clear();
    if (rc != 0) {
        // posix_spawn reports a working folder it cannot enter like a missing
        // program: look at the folder, so the error blames the right one.
        if (options.cwd) {
            // The checks run in order: cannot stat, not a folder (ENOTDIR), no search permission.
            // Example: a cwd naming a regular file gives ENOTDIR under "chdir <cwd>". If all
            // checks pass, rc is reported under the program's name.
            auto st = stat_path(*options.cwd);
            int folder_error = 0;
            if (!st)
                folder_error = st.error().os_code().value_or(EIO);
            else if (!S_ISDIR(st->st_mode))
                folder_error = ENOTDIR;
            else if (::access(options.cwd->c_str(), X_OK) != 0)
                folder_error = errno;
            if (folder_error)
                return fail(IoError::from_errno(folder_error, "chdir " + *options.cwd));
        }
        return fail(IoError::from_errno(rc, options.program));
    }
    child.m_pid = pid;
    auto pidfd = Pidfd::open(pid);
    if (!pidfd) {
        // Without a pidfd we cannot supervise it safely: end it now, while the
        // unreaped pid cannot be recycled.
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The ChildProcess is discarded with the failure and no longer names the reaped pid.
        child.m_pid = -1;
        return fail(pidfd.error());
    }
    child.m_pidfd = std::move(*pidfd);
    return child;
}

// Drops the call name only when it equals the program, as in the failures above that name
// options.program; clone3 and "chdir <cwd>" stay. Example: ENOENT reported under program ls loses
// its "ls: " prefix.
IoError without_program_name(IoError const& error, SpawnOptions const& options)
{
    return error.call() == options.program ? error.without_call() : error;
}

}
