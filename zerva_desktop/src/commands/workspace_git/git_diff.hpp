#pragma once

#include <optional>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"
#include "commands/workspace_git/git_runner.hpp"

namespace zerva::desktop {

// Content over this many bytes is neither decoded nor sent.
inline constexpr size_t GIT_DIFF_SIZE_LIMIT = 2'097'152;
// Binary detection looks for a NUL among the first bytes only.
inline constexpr size_t BINARY_SNIFF_BYTES = 8'000;

// Per path: lines added and deleted against HEAD, from one
// `git diff --numstat -z HEAD` run, or counted from the working file when git
// says nothing about it. Git's own failures are never errors.
[[nodiscard]] CommandResult<OrderedJson> git_diff_stats(std::string const& root, std::vector<std::string> const& paths,
    GitLimits const& limits = {});

// The committed and the working text of one file, for a side-by-side view.
[[nodiscard]] CommandResult<OrderedJson> git_file_diff(std::string const& root, std::string const& path,
    std::optional<std::string> const& old_path, GitLimits const& limits = {});

// The file `relative` in the last commit; nothing when git fails. Reads at
// most GIT_DIFF_SIZE_LIMIT + 1 bytes and then ends git.
[[nodiscard]] std::optional<std::string> git_show_head(std::string const& root, std::string const& relative,
    GitLimits const& limits = {});

// Fails with NotADirectory holding `root` unless it is a folder (links followed).
[[nodiscard]] CommandResult<void> require_git_root(std::string const& root);

[[nodiscard]] bool has_nul_in_sniff(std::string_view content);

}
