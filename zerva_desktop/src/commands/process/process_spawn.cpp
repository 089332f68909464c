/*
 * Starts a child process and registers it for supervision. process_spawn checks admission and the
 * recovery identity, and takes the team owner lock for team runs. It spawns the child, in a new
 * group and an agent cgroup for team runs, and retries without the cgroup when its start is
 * refused. It then starts a stdout reader thread and an optional stderr reader, wraps stdin in a
 * writer, inserts a table entry and hands everything to a detached exit watcher. StartedChild
 * records how far this got, so any later failure stops and reaps the child and undoes its journal
 * and table entry.
 */
#include "commands/process/process_spawn.hpp"

#include <zerva/base/log.hpp>
#include <zerva/os/detached_thread.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/process_tree.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include "commands/process/process_exit_watcher.hpp"
#include "commands/process/process_output_readers.hpp"
#include <zerva/base/unicode_text.hpp>
#include "commands/process/spawn_admission.hpp"
#include "commands/process/team_owner_lock.hpp"

namespace zerva::desktop {

// The first id given is proc-1; fetch_add gives concurrent spawns distinct numbers.
std::atomic<uint64_t> PROCESS_COUNTER { 0 };

namespace {

constexpr std::string_view APPEND_SYSTEM_PROMPT = "--append-system-prompt";
constexpr std::string_view REDACTED_VALUE = "<redacted>";

// Runs only when a recovery identity is given. The run id, turn id, project key and conversation
// id must all be present and non-empty after Unicode white-space trimming.
CommandResult<void> check_identity(ProcessSpawnRequest const& request)
{
    auto const& identity = *request.recovery_identity;
    bool owned = !trim_unicode_white_space(identity.run_id).empty() && !trim_unicode_white_space(identity.turn_id).empty()
        && request.project_key && !trim_unicode_white_space(*request.project_key).empty()
        && request.conversation_id && !trim_unicode_white_space(*request.conversation_id).empty();
    if (!owned)
        return fail(CommandError::attachment_rejected(std::string(OUTPUT_RECOVERY_OWNER_REQUIRED)));
    return {};
}

// Returns no lock unless the identity marks a team-owned run. Dereferencing conversation_id relies
// on check_identity having passed first, as process_spawn ensures. An empty result from acquire
// means another holder has the lock, and it is reported as busy.
CommandResult<std::optional<TeamOwnerLock>> take_team_owner_lock(ProcessSpawnRequest const& request)
{
    if (!request.recovery_identity || !request.recovery_identity->team_owned())
        return std::optional<TeamOwnerLock>();
    if (!request.cwd)
        return fail(CommandError::attachment_rejected(std::string(TEAM_OWNER_REQUIRES_CWD)));
    auto lock = TRY(acquire_team_owner_lock(*request.cwd, *request.conversation_id));
    if (!lock)
        return fail(CommandError::attachment_rejected(std::string(TEAM_OWNER_BUSY)));
    return lock;
}

// stdin and stdout are always piped; stderr is piped only when it is captured, and is sent to null
// otherwise. Each env pair is appended to options.env in the map's order.
os::SpawnOptions child_options(ProcessSpawnRequest const& request, bool team_owned)
{
    os::SpawnOptions options {
        .program = request.command,
        .args = request.args,
        .cwd = request.cwd,
        .stdin_mode = os::Stdio::Pipe,
        .stdout_mode = os::Stdio::Pipe,
        .stderr_mode = request.capture_stderr ? os::Stdio::Pipe : os::Stdio::Null,
        // A team-owned child leads its own group, so a stop ends the whole
        // team run with it.
        .group = team_owned ? os::ProcessGroup::New : os::ProcessGroup::Inherit,
    };
    if (request.env) {
        for (auto const& [name, value] : *request.env)
            options.env.push_back({ name, value });
    }
    return options;
}

CommandError process_error(std::string const& command, std::string message)
{
    return CommandError::io_message("(process) " + command, std::move(message));
}

// A child that runs but cannot be supervised must not be left behind: end
// its tree (a team child's whole cgroup, where it has one), reap it, and take
// back what was registered for it.
struct StartedChild {
    ProcessState& state;
    std::string id;
    os::SharedProcessHandle process;
    std::shared_ptr<TeamProcessGroup> team_group;
    bool journaled { false };
    bool inserted { false };
    std::chrono::milliseconds tree_kill_deadline;

    // Steps run in order: stop the tree, reap the child, then undo only what the flags say was
    // registered. Errors from stop and wait are ignored, since the spawn is already failing.
    void abandon()
    {
        (void)stop_tracked_process(process, team_group.get(), tree_kill_deadline);
        (void)process.wait();
        if (inserted) {
            std::lock_guard guard(state.processes->lock);
            state.processes->entries.erase(id);
        }
        if (journaled)
            drop_output_journal(*state.recovery, id);
    }
};

// Boxing the move-only reader in a shared_ptr makes the thread lambda copyable; the body then gets
// the reader moved out once.
os::IoResult<void> start_reader(void (*body)(OutputReader), OutputReader reader)
{
    auto shared = std::make_shared<OutputReader>(std::move(reader));
    return os::start_detached_thread([body, shared] { body(std::move(*shared)); });
}

}

// kill_requested is set before any kill. With a valid cgroup, the cgroup stop is used instead of
// the tree kill. A child with no team group, or with no usable cgroup, gets the tree kill within
// the deadline.
os::IoResult<void> stop_tracked_process(os::SharedProcessHandle const& process, TeamProcessGroup* team_group,
    std::chrono::milliseconds deadline)
{
    // A team-owned child leads its group, which the tree kill takes whole;
    // its cgroup, where it has one, holds also what left the group.
    if (team_group) {
        team_group->kill_requested.store(true);
        if (team_group->cgroup && team_group->cgroup->valid())
            return stop_agent_cgroup(process, *team_group->cgroup, deadline);
    }
    return os::terminate_process_tree(process, { .deadline = deadline });
}

// Hides the value of the system prompt flag in both its spaced and = forms. Example: -p
// --append-system-prompt text --append-system-prompt=more gives -p --append-system-prompt
// <redacted> --append-system-prompt=<redacted>. A trailing flag with no value is shown alone.
std::string redact_spawn_args(std::vector<std::string> const& args)
{
    std::string out;
    bool hide_next = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (i)
            out += ' ';
        if (hide_next) {
            out += REDACTED_VALUE;
            hide_next = false;
            continue;
        }
        if (arg == APPEND_SYSTEM_PROMPT) {
            hide_next = true;
            out += arg;
        } else if (arg.size() > APPEND_SYSTEM_PROMPT.size() && arg.substr(0, APPEND_SYSTEM_PROMPT.size()) == APPEND_SYSTEM_PROMPT
            && arg[APPEND_SYSTEM_PROMPT.size()] == '=') {
            out += APPEND_SYSTEM_PROMPT;
            out += '=';
            out += REDACTED_VALUE;
        } else {
            out += arg;
        }
    }
    return out;
}

// Shows names only, with whether each value is non-empty: {A:"", B:"x"} gives A=configured:false,
// B=configured:true. The none and empty results tell an absent env from an empty one.
std::string describe_spawn_env(std::optional<std::map<std::string, std::string>> const& env)
{
    if (!env)
        return "none";
    if (env->empty())
        return "empty";
    std::string out;
    for (auto const& [name, value] : *env) {
        if (!out.empty())
            out += ", ";
        out += name + "=configured:" + (value.empty() ? "false" : "true");
    }
    return out;
}

CommandResult<OrderedJson> process_spawn(ProcessState& state, ProcessSpawnRequest request, ProcessTimings const& timings)
{
    // Declared first, so it is dropped last: after the child was registered,
    // or ended with everything that held it.
    auto in_flight = admit_spawn(state.processes);
    if (!in_flight)
        return fail(process_error(request.command, std::string(PROCESS_SHUTTING_DOWN)));
    // Checked before any lock or child exists, so a rejection leaves nothing to undo.
    if (request.recovery_identity)
        TRY_VOID(check_identity(request));
    auto team_lock = TRY(take_team_owner_lock(request));
    // True only for a team-owned identity, the one case in which a lock is taken.
    bool team_owned = team_lock.has_value();

    std::string shown_args = redact_spawn_args(request.args);
    logf("{} process_spawn: label={} command={} args=[{}] env=[{}]", BACKEND_TAG, request.label, request.command, shown_args,
        describe_spawn_env(request.env));
    if (request.cwd)
        logf("{}   cwd={}", BACKEND_TAG, *request.cwd);

    auto options = child_options(request, team_owned);
    std::optional<os::Cgroup> cgroup;
    // The cgroup may be absent; the child then starts without one.
    if (team_owned)
        cgroup = create_agent_cgroup(*state.cgroups);
    if (cgroup)
        options.cgroup = &*cgroup;
    auto child = os::spawn(options);
    // Only a refusal tied to the cgroup is retried, once, without it. team_group->cgroup then
    // stays empty, so stops fall back to the tree kill.
    if (!child && cgroup && cgroup_start_refused(child.error())) {
        log_cgroup_fallback(*state.cgroups, child.error());
        options.cgroup = nullptr;
        cgroup.reset();
        child = os::spawn(options);
    }
    if (!child) {
        // The text omits the program name; process_error adds the command itself.
        auto text = os::without_program_name(child.error(), options).display();
        logf("{}   spawn FAILED: {}", BACKEND_TAG, text);
        return fail(process_error(request.command, text));
    }
    auto pid = static_cast<uint32_t>(child->pid());
    logf("{}   spawn ok, pid={}", BACKEND_TAG, pid);

    auto team_group = team_owned ? std::make_shared<TeamProcessGroup>() : nullptr;
    if (team_group)
        team_group->cgroup = std::move(cgroup);
    // From here on the child is running, and every failure goes through started.abandon() so the
    // child is stopped and reaped.
    auto stdin_pipe = child->take_stdin();
    auto stdout_pipe = child->take_stdout();
    auto stderr_pipe = child->take_stderr();
    StartedChild started { state, {}, os::SharedProcessHandle::adopt(*child), team_group, false, false, timings.tree_kill_deadline };
    if (state.hooks.child_started)
        state.hooks.child_started(pid);
    // The id is made only after a successful spawn, so failed spawns use no number.
    started.id = "proc-" + std::to_string(PROCESS_COUNTER.fetch_add(1) + 1);
    std::string const& id = started.id;

    std::shared_ptr<OutputJournal> journal;
    // Registered before the readers start, so each reader gets the journal. The dereferences rely
    // on check_identity, and journaled lets abandon drop the journal.
    if (request.recovery_identity) {
        journal = register_output_journal(*state.recovery,
            ProcessRecord { id, pid, *request.project_key, *request.conversation_id, *request.recovery_identity });
        started.journaled = true;
    }
    if (!stdout_pipe.valid() || !stdin_pipe.valid()) {
        started.abandon();
        // When both pipes are missing, the message names stdout.
        return fail(process_error(request.command, stdout_pipe.valid() ? "no stdin from process" : "no stdout from process"));
    }

    // Shared by the stderr reader, which counts delivered lines, and the exit watch; the stdout
    // reader gets none.
    auto stderr_lines = std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<OneShotReceiver> all_delivered;
    std::vector<OneShotReceiver> reader_done;
    // Each reader gets two fresh senders. The matching receivers are collected in start order for
    // the exit watch, which gets them together with reader_deadline.
    auto start_stream_reader = [&](void (*body)(OutputReader), os::UniqueFd pipe, window::Channel channel, bool counts) {
        auto [done_sender, done_receiver] = make_one_shot();
        auto [delivered_sender, delivered_receiver] = make_one_shot();
        reader_done.push_back(std::move(done_receiver));
        all_delivered.push_back(std::move(delivered_receiver));
        return start_reader(body,
            OutputReader { std::move(pipe), std::move(channel), journal, std::move(done_sender), std::move(delivered_sender),
                counts ? stderr_lines : nullptr });
    };
    if (auto r = start_stream_reader(read_process_stdout, std::move(stdout_pipe), request.on_output, false); !r) {
        started.abandon();
        return fail(process_error(request.command, r.error().display()));
    }
    // Without capture, the child's stderr went to null, so only the stdout pair of receivers
    // exists.
    if (request.capture_stderr) {
        if (!stderr_pipe.valid()) {
            started.abandon();
            return fail(process_error(request.command, "no stderr from process"));
        }
        if (auto r = start_stream_reader(read_process_stderr, std::move(stderr_pipe), request.on_stderr, true); !r) {
            started.abandon();
            return fail(process_error(request.command, r.error().display()));
        }
    }

    auto writer = os::InterruptibleWriter::create(std::move(stdin_pipe));
    if (!writer) {
        started.abandon();
        return fail(process_error(request.command, writer.error().display()));
    }
    // Both controls are shared by the table entry and the exit watch.
    auto input = std::make_shared<InputControl>(std::move(*writer));
    auto stop = std::make_shared<ProcessStopControl>(
        [process = started.process, team_group, deadline = timings.tree_kill_deadline] {
            return stop_tracked_process(process, team_group.get(), deadline);
        });
    {
        // The teardown sets shutting_down in the same hold of this lock as it
        // sweeps the entries: registered before the sweep, the child is
        // stopped with the rest; after it, no one else would stop it, so this
        // spawn ends it (the teardown waits for that).
        std::lock_guard guard(state.processes->lock);
        if (!state.processes->shutting_down) {
            state.processes->entries.insert_or_assign(id,
                ProcessEntry { request.label, request.project_key, request.conversation_id, request.run_id, input, stop, pid });
            started.inserted = true;
        }
    }
    if (!started.inserted) {
        logf("{}   process {} ended: the shell is shutting down", BACKEND_TAG, id);
        started.abandon();
        return fail(process_error(request.command, std::string(PROCESS_SHUTTING_DOWN)));
    }

    // team_lock and both receiver lists are moved into the watch, so they live as long as it does.
    auto watch = std::make_shared<ExitWatch>(ExitWatch {
        .id = id,
        .label = request.label,
        .pid = pid,
        .process = started.process,
        .input = input,
        .stop = stop,
        .table = state.processes,
        .recovery = state.recovery,
        .journal = journal,
        .team_group = team_group,
        .team_lock = std::move(team_lock),
        .on_output = request.on_output,
        .stderr_lines = stderr_lines,
        .all_delivered = std::move(all_delivered),
        .reader_done = std::move(reader_done),
        .reader_deadline = timings.reader_deadline,
    });
    // The entry is already in the table here; inserted makes abandon erase it.
    if (auto r = os::start_detached_thread([watch] { watch_process_exit(std::move(*watch)); }); !r) {
        started.abandon();
        return fail(process_error(request.command, r.error().display()));
    }
    logf("{}   process {} registered, returning DTO", BACKEND_TAG, id);

    OrderedJson reply = OrderedJson::object();
    reply["id"] = id;
    reply["pid"] = pid;
    reply["label"] = request.label;
    // Shows the redacted arguments; with no arguments the string ends in a space.
    reply["command"] = request.command + " " + shown_args;
    return reply;
}

}
