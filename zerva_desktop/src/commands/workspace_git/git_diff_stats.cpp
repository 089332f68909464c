/*
 * Builds per-path counts of added and deleted lines. git_diff_stats keeps only paths that pass
 * repo_relative_path, runs one `git diff --numstat -z HEAD --` over them with a deadline of at
 * most eight seconds, and parses its NUL-ended records into a map keyed by path. A path git did
 * not report, or every path when the run fails, falls back to the working file, whose lines all
 * count as additions. Binary content gives null counts with `binary` set. The reply array follows
 * the order of the kept paths.
 */
#include <map>
#include <sys/stat.h>
#include <zerva/base/decimal.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/files.hpp>

#include "commands/workspace_git/git_diff.hpp"
#include "commands/workspace_git/git_paths.hpp"

namespace zerva::desktop {

namespace {

// Capped again by limits.longest_run; the smaller of the two applies.
inline constexpr auto DIFF_STATS_RUN_LIMIT = std::chrono::seconds(8);

// Counts are optional because binary entries have none; they become JSON null.
struct DiffStat {
    std::optional<uint64_t> additions;
    std::optional<uint64_t> deletions;
    bool binary { false };
};

// With -z each record reads "added\tdeleted\tpath" ended by NUL, so "3\t1\tsrc/a.c" gives 3
// additions and 1 deletion for "src/a.c".
std::map<std::string, DiffStat> parse_numstat(std::string_view output)
{
    std::map<std::string, DiffStat> stats;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\0', start);
        if (end == std::string_view::npos)
            end = output.size();
        auto record = output.substr(start, end - start);
        start = end + 1;
        auto first_tab = record.find('\t');
        // A record without a tab, or with nothing after its first tab, is skipped.
        if (first_tab == std::string_view::npos || first_tab + 1 >= record.size())
            continue;
        auto second_tab = record.find('\t', first_tab + 1);
        if (second_tab == std::string_view::npos)
            continue;
        auto added = record.substr(0, first_tab);
        auto deleted = record.substr(first_tab + 1, second_tab - first_tab - 1);
        auto path = record.substr(second_tab + 1);
        path = path.substr(0, path.find('\t'));
        // A count that is not valid UTF-8 is treated as git's "-" marker.
        if (!is_valid_utf8(added))
            added = "-";
        if (!is_valid_utf8(deleted))
            deleted = "-";
        DiffStat stat;
        // Git writes "-" for both counts of a binary file.
        if (added == "-" && deleted == "-")
            stat.binary = true;
        else
            stat = DiffStat { parse_decimal(added, LeadingPlus::Allowed), parse_decimal(deleted, LeadingPlus::Allowed), false };
        // Keyed by the path made valid UTF-8; a later record for the same path overwrites an
        // earlier one.
        stats[lossy_utf8(path)] = stat;
    }
    return stats;
}

// Newlines plus one for an unterminated last line: "a\nb" gives 2, "a\n" gives 1, "" gives 0.
uint64_t count_lines(std::string_view content)
{
    uint64_t lines = 0;
    for (char c : content)
        lines += c == '\n';
    if (!content.empty() && content.back() != '\n')
        ++lines;
    return lines;
}

// Read without following a link and never from anything but a regular file:
// a FIFO or a device in the tree must not hang or flood the read.
DiffStat working_file_stat(std::string const& path)
{
    auto st = os::stat_path(path, os::FollowLinks::No);
    // A missing entry, a folder, a link or a file over the limit gives no counts and no binary
    // flag.
    if (!st || S_ISDIR(st->st_mode) || S_ISLNK(st->st_mode) || static_cast<uint64_t>(st->st_size) > GIT_DIFF_SIZE_LIMIT)
        return {};
    auto fd = os::open_regular_file(path, os::FollowLinks::No);
    if (!fd)
        return {};
    auto content = os::read_capped(fd->get(), GIT_DIFF_SIZE_LIMIT);
    // A file that grew past the limit since the stat is dropped the same way.
    if (!content || content->size() > GIT_DIFF_SIZE_LIMIT)
        return {};
    if (has_nul_in_sniff(*content))
        return DiffStat { std::nullopt, std::nullopt, true };
    // The whole file counts as added and nothing as deleted.
    return DiffStat { count_lines(*content), 0, false };
}

OrderedJson optional_count(std::optional<uint64_t> count)
{
    return count ? OrderedJson(*count) : OrderedJson(nullptr);
}

}

bool has_nul_in_sniff(std::string_view content)
{
    // Only the first 8000 bytes are searched; a later NUL still counts as text.
    return content.substr(0, BINARY_SNIFF_BYTES).find('\0') != std::string_view::npos;
}

CommandResult<void> require_git_root(std::string const& root)
{
    if (!os::is_directory(root))
        return fail(CommandError::not_a_directory(root));
    return {};
}

CommandResult<OrderedJson> git_diff_stats(std::string const& root, std::vector<std::string> const& paths, GitLimits const& limits)
{
    TRY_VOID(require_git_root(root));
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto const& path : paths) {
        // Paths that break the rule are left out of the reply without an error.
        if (auto working = repo_relative_path(root, path))
            kept.emplace_back(path, std::move(*working));
    }
    OrderedJson reply = OrderedJson::array();
    if (kept.empty())
        return reply;

    std::vector<std::string> args { "diff", "--numstat", "-z", "HEAD", "--" };
    for (auto const& [sent, working] : kept)
        args.push_back(sent);
    auto limit = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(DIFF_STATS_RUN_LIMIT), limits.longest_run);
    auto run = run_git({ .root = root, .args = std::move(args), .deadline = GitClock::now() + limit }, limits.program);
    std::map<std::string, DiffStat> from_git;
    // A failed or timed-out run or a nonzero exit leaves the map empty, so every path falls back
    // to its working file.
    if (run && run->status.success())
        from_git = parse_numstat(run->output);

    for (auto const& [sent, working] : kept) {
        auto found = from_git.find(sent);
        DiffStat stat = found != from_git.end() ? found->second : working_file_stat(working);
        OrderedJson entry = OrderedJson::object();
        entry["path"] = sent;
        entry["additions"] = optional_count(stat.additions);
        entry["deletions"] = optional_count(stat.deletions);
        entry["binary"] = stat.binary;
        reply.push_back(std::move(entry));
    }
    return reply;
}

}
