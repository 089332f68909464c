/*
 * Runs git as a child in a new process group, with stdin piped only when the request has input,
 * stdout piped, stderr discarded, and GIT_OPTIONAL_LOCKS and GIT_TERMINAL_PROMPT set to "0".
 * run_git drives one poll loop that writes pending input and reads output without blocking. A
 * passed deadline or a read error kills the whole group, reaps it and yields nullopt; output past
 * output_limit kills it too but returns what was read with output_capped set. run_git_until
 * derives each run's deadline from an overall budget in GitLimits.
 */
#include "commands/workspace_git/git_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <zerva/os/child_process.hpp>

namespace zerva::desktop {

namespace {

void set_nonblocking(int fd)
{
    // fcntl failures are ignored; the descriptor then stays blocking.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// No deadline gives -1, an endless wait; otherwise milliseconds left plus one, capped at 2^30 to
// fit an int: 250.4 ms left truncates to 250 and polls for 251, so poll does not wake just short
// of the deadline.
int poll_timeout(std::optional<GitClock::time_point> deadline)
{
    if (!deadline)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - GitClock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

bool passed(std::optional<GitClock::time_point> deadline)
{
    return deadline && GitClock::now() >= *deadline;
}

// Kills git and whatever it started, then reaps it.
void end_group(os::ChildProcess& child)
{
    (void)child.kill_group(SIGKILL);
    (void)child.wait();
}

}

std::optional<GitRun> run_git(GitRunRequest const& request, std::string const& program)
{
    // "-C root" goes before the command's arguments so git runs in the root.
    std::vector<std::string> args { "-C", request.root };
    args.insert(args.end(), request.args.begin(), request.args.end());
    auto spawned = os::spawn({
        .program = program,
        .args = std::move(args),
        .env = { { "GIT_OPTIONAL_LOCKS", "0" }, { "GIT_TERMINAL_PROMPT", "0" } },
        .stdin_mode = request.input ? os::Stdio::Pipe : os::Stdio::Null,
        .stdout_mode = os::Stdio::Pipe,
        .stderr_mode = os::Stdio::Null,
        .group = os::ProcessGroup::New,
    });
    if (!spawned)
        return std::nullopt;
    auto& child = *spawned;
    os::UniqueFd out = child.take_stdout();
    os::UniqueFd in = child.take_stdin();
    set_nonblocking(out.get());
    std::string_view pending;
    if (in) {
        set_nonblocking(in.get());
        pending = *request.input;
        // Empty input closes stdin at once so git sees end of input.
        if (pending.empty())
            in.reset();
    }

    GitRun run { {}, {}, false };
    char buffer[65536];
    while (out) {
        // Once stdin is closed its slot gets -1, which poll ignores.
        struct pollfd fds[2] = { { out.get(), POLLIN, 0 }, { in ? in.get() : -1, POLLOUT, 0 } };
        int n = ::poll(fds, 2, poll_timeout(request.deadline));
        if (n < 0 && errno == EINTR)
            continue;
        // A timeout, a poll error, or a deadline passed even while events arrived all end the run.
        if (n <= 0 || passed(request.deadline)) {
            end_group(child);
            return std::nullopt;
        }
        if (in && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Partial writes shorten pending; EAGAIN keeps the rest for the next round.
            ssize_t wrote = ::write(in.get(), pending.data(), pending.size());
            if (wrote > 0)
                pending.remove_prefix(static_cast<size_t>(wrote));
            // A git that stops reading early still gets its output read.
            if (pending.empty() || (wrote < 0 && errno != EAGAIN && errno != EINTR))
                in.reset();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            size_t want = sizeof buffer;
            if (request.output_limit)
                want = std::min(want, *request.output_limit + 1 - run.output.size());
            ssize_t got = ::read(out.get(), buffer, want);
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                end_group(child);
                return std::nullopt;
            }
            // End of output closes stdout, which ends the loop.
            if (got == 0)
                out.reset();
            if (got > 0)
                run.output.append(buffer, static_cast<size_t>(got));
            if (request.output_limit && run.output.size() > *request.output_limit) {
                run.output_capped = true;
                end_group(child);
                // The status after the kill, or a default ExitStatus when none is available.
                run.status = child.status().value_or(os::ExitStatus {});
                return run;
            }
        }
    }
    in.reset();
    std::optional<os::ExitStatus> status;
    // Waits only for the time left, or not at all once the deadline has passed.
    if (request.deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline - GitClock::now());
        auto waited = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
        if (waited)
            status = *waited;
    } else if (auto waited = child.wait()) {
        status = *waited;
    }
    // A child not reaped in time is killed and the run counts as failed.
    if (!status) {
        end_group(child);
        return std::nullopt;
    }
    run.status = *status;
    return run;
}

bool budget_exhausted(GitClock::time_point deadline, GitLimits const& limits)
{
    // True when less than least_remaining is left before the deadline.
    return deadline - GitClock::now() < limits.least_remaining;
}

std::optional<GitRun> run_git_until(GitClock::time_point deadline, std::string const& root, std::vector<std::string> args,
    GitLimits const& limits, std::optional<std::string> input)
{
    if (budget_exhausted(deadline, limits))
        return std::nullopt;
    // Each run ends at the earlier of the overall deadline and now plus longest_run.
    auto limit = std::min<GitClock::time_point>(deadline, GitClock::now() + limits.longest_run);
    return run_git({ .root = root, .args = std::move(args), .input = std::move(input), .deadline = limit }, limits.program);
}

}
