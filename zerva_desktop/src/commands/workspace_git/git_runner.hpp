#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include <zerva/os/pidfd.hpp>

namespace zerva::desktop {

using GitClock = std::chrono::steady_clock;

// The git program and the time rules of background runs, injectable so tests
// can use a fake git and short limits.
struct GitLimits {
    std::string program { "git" };
    // Longest single run.
    std::chrono::milliseconds longest_run { std::chrono::seconds(8) };
    // A run is not started with less than this left of its budget.
    std::chrono::milliseconds least_remaining { std::chrono::milliseconds(150) };
    // Budget of one snapshot.
    std::chrono::milliseconds snapshot_budget { std::chrono::seconds(20) };
};

struct GitRunRequest {
    std::string root;
    std::vector<std::string> args;
    // Written to git's standard input while its output is read; standard
    // input is empty when absent.
    std::optional<std::string> input {};
    // The run is ended (its whole process group killed) when this passes.
    std::optional<GitClock::time_point> deadline {};
    // At most this many bytes plus one are read; then git is ended.
    std::optional<size_t> output_limit {};
};

struct GitRun {
    os::ExitStatus status;
    std::string output;
    // The output passed `output_limit` and git was ended early.
    bool output_capped { false };
};

// Runs `git -C root args…` in a process group of its own, with optional
// locks off (a background run never takes the user's index.lock) and
// terminal prompts off; standard error is discarded. Nothing when git cannot
// be started or waited for, or the deadline passes first.
[[nodiscard]] std::optional<GitRun> run_git(GitRunRequest const& request, std::string const& program = "git");

// A run under a shared budget: nothing without starting git when less than
// `least_remaining` is left; otherwise limited to the rest of the budget, at
// most `longest_run`.
[[nodiscard]] std::optional<GitRun> run_git_until(GitClock::time_point deadline, std::string const& root,
    std::vector<std::string> args, GitLimits const& limits, std::optional<std::string> input = std::nullopt);

// Whether less than `least_remaining` is left before the deadline.
[[nodiscard]] bool budget_exhausted(GitClock::time_point deadline, GitLimits const& limits);

}
