#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"
#include "commands/workspace_git/git_runner.hpp"

namespace zerva::desktop {

inline constexpr size_t GIT_SNAPSHOT_MAX_ENTRIES = 2000;
inline constexpr size_t GIT_HASH_BATCH = 512;

inline constexpr std::string_view GIT_NO_REPOSITORY_WARNING = "Not a Git repository; no change attribution available.";
inline constexpr std::string_view GIT_FAILED_RUN_WARNING = "Git snapshot timed out or failed; no change attribution available.";
inline constexpr std::string_view GIT_BUDGET_WARNING = "Git snapshot exceeded its operation budget; change attribution may be partial.";

// One picture of a working tree (status, index ids, working-file ids, head)
// within one budget. Never fails because of git; only a root that is not a
// folder is an error.
[[nodiscard]] CommandResult<OrderedJson> git_snapshot(std::string const& root, GitLimits const& limits = {});
[[nodiscard]] OrderedJson capture_git_snapshot(std::string const& root, GitClock::time_point deadline, GitLimits const& limits = {});

// Lines ending at LF (a CR before it dropped), trimmed of white space; empty
// ones skipped.
class TrimmedLines {
public:
    explicit TrimmedLines(std::string_view text)
        : m_text(text)
    {
    }
    [[nodiscard]] std::optional<std::string> next_trimmed_line();

private:
    std::string_view m_text;
};

}
