/*
 * Builds one JSON picture of a Git working tree within a single deadline. git status lists the
 * changed paths, ls-files -s gives their index object ids, hash-object gives the ids of the
 * working files, and rev-parse gives the short head. The steps run in that order and share one
 * deadline through run_git_until, so later steps can be skipped once earlier ones use up the
 * budget; the reply then sets timedOut and carries a warning. Git failures never become an error:
 * they become a reply with repository false or with fields left null.
 */
#include "commands/workspace_git/git_snapshot.hpp"

#include <unordered_map>
#include <sys/stat.h>
#include <zerva/base/utf8.hpp>

#include "commands/workspace_git/git_diff.hpp"
#include "commands/workspace_git/git_paths.hpp"
#include <zerva/base/unicode_text.hpp>
#include <zerva/os/files.hpp>

namespace zerva::desktop {

namespace {

// One changed path from git status. worktree_oid is filled later by hashing; it stays empty for
// deleted, non-regular or unhashed files.
struct SnapshotEntry {
    std::string path;
    std::optional<std::string> old_path;
    char index_status;
    char worktree_status;
    std::optional<std::string> worktree_oid;
};

// truncated tells the reply that entries past GIT_SNAPSHOT_MAX_ENTRIES were dropped.
struct StatusParse {
    std::vector<SnapshotEntry> entries;
    bool truncated { false };
};

// Skips empty records and accepts a last record without a closing NUL; for example "A\0\0B\0"
// gives "A" and "B".
std::vector<std::string_view> nul_records(std::string_view output)
{
    std::vector<std::string_view> records;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\0', start);
        if (end == std::string_view::npos)
            end = output.size();
        if (end > start)
            records.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

bool is_status_letter(char c)
{
    return std::string_view(" !?ACDMRTU").find(c) != std::string_view::npos;
}

StatusParse parse_status(std::string_view output)
{
    StatusParse parsed;
    auto records = nul_records(output);
    for (size_t i = 0; i < records.size(); ++i) {
        auto record = records[i];
        // Each record is "XY path": two status letters, a space, then the path. Anything shorter
        // than three bytes, or with another third byte, is not an entry.
        if (record.size() < 3 || !is_status_letter(record[0]) || !is_status_letter(record[1]) || record[2] != ' ')
            continue;
        SnapshotEntry entry { lossy_utf8(record.substr(3)), std::nullopt, record[0], record[1], std::nullopt };
        // With -z, a rename or copy record is followed by a separate record holding its source
        // path. That record is consumed here so it is not read as an entry. An R or C in the last
        // record gets no old path.
        if ((record[0] == 'R' || record[0] == 'C') && i + 1 < records.size())
            entry.old_path = lossy_utf8(records[++i]);
        parsed.entries.push_back(std::move(entry));
    }
    // The cap is applied after all records are parsed, so the old paths of dropped entries never
    // reach the index lookup.
    if (parsed.entries.size() > GIT_SNAPSHOT_MAX_ENTRIES) {
        parsed.entries.resize(GIT_SNAPSHOT_MAX_ENTRIES);
        parsed.truncated = true;
    }
    return parsed;
}

// Stage 0 wins; of a conflict's stages the first listed is kept. Only the
// paths the entries ask for are kept: the index may list every file of a
// large tree.
using IndexTable = std::unordered_map<std::string, std::optional<std::string>>;

// Seeds an empty id for every current and old path, so parse_index fills only the paths the status
// named.
IndexTable wanted_index_paths(std::vector<SnapshotEntry> const& entries)
{
    IndexTable table;
    for (auto const& entry : entries) {
        table.try_emplace(entry.path);
        if (entry.old_path)
            table.try_emplace(*entry.old_path);
    }
    return table;
}

void parse_index(std::string_view output, IndexTable& index)
{
    std::string path;
    for (auto record : nul_records(output)) {
        auto tab = record.find('\t');
        // Each record is "mode oid stage<TAB>path". A record with no path after the tab is
        // skipped.
        if (tab == std::string_view::npos || tab + 1 >= record.size())
            continue;
        auto raw_path = record.substr(tab + 1);
        path = is_valid_utf8(raw_path) ? std::string(raw_path) : lossy_utf8(raw_path);
        // Paths the status did not name are dropped here, before their fields are cut apart.
        auto slot = index.find(path);
        if (slot == index.end())
            continue;
        auto fields = record.substr(0, tab);
        auto first_space = fields.find(' ');
        // A missing or doubled space means the oid field cannot be cut out, so the record is
        // ignored.
        if (first_space == std::string_view::npos || first_space == 0)
            continue;
        auto second_space = fields.find(' ', first_space + 1);
        if (second_space == std::string_view::npos || second_space == first_space + 1)
            continue;
        auto oid = fields.substr(first_space + 1, second_space - first_space - 1);
        auto stage = fields.substr(second_space + 1);
        stage = stage.substr(0, stage.find(' '));
        // Example: a conflict listed as stages 1, 2 and 3 keeps stage 1's id, because the later
        // stages find the slot filled. A stage 0 line overwrites whatever is there.
        if (stage == "0" || !slot->second)
            slot->second = std::string(oid);
    }
}

std::string trimmed_lossy(std::string_view bytes)
{
    auto text = lossy_utf8(bytes);
    return std::string(trim_unicode_white_space(text));
}

// The position in the entry list, and the path text handed to hash-object.
struct Candidate {
    size_t entry;
    std::string path;
};

// Skips deleted entries, paths that repo_relative_path rejects, and anything that is not a regular
// file; none of these get a working id.
std::vector<Candidate> hashing_candidates(std::string const& root, std::vector<SnapshotEntry> const& entries)
{
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        if (entry.index_status == 'D' || entry.worktree_status == 'D')
            continue;
        auto working = repo_relative_path(root, entry.path);
        if (!working)
            continue;
        if (!os::is_regular_file(*working))
            continue;
        // git reads one path per line: a line break would split the name.
        auto text = lossy_utf8(*working);
        if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos)
            continue;
        candidates.push_back(Candidate { i, std::move(text) });
    }
    return candidates;
}

// Returns false when the budget ran out.
bool hash_working_files(std::string const& root, GitClock::time_point deadline, GitLimits const& limits,
    std::vector<SnapshotEntry>& entries, std::vector<Candidate> const& candidates)
{
    // Each hash-object run takes up to GIT_HASH_BATCH paths, so 1100 candidates take runs of 512,
    // 512 and 76. The budget is checked before each batch.
    for (size_t first = 0; first < candidates.size(); first += GIT_HASH_BATCH) {
        if (budget_exhausted(deadline, limits))
            return false;
        size_t last = std::min(candidates.size(), first + GIT_HASH_BATCH);
        std::string input;
        for (size_t i = first; i < last; ++i)
            input += candidates[i].path + "\n";
        auto run = run_git_until(deadline, root, { "hash-object", "--stdin-paths" }, limits, std::move(input));
        if (run && run->status.success()) {
            auto text = lossy_utf8(run->output);
            TrimmedLines lines(text);
            std::vector<std::string> ids;
            while (auto line = lines.next_trimmed_line())
                ids.push_back(std::move(*line));
            // Ids are paired with paths by position, so they are used only when the count matches
            // exactly. Otherwise the batch falls back to one run per file.
            if (ids.size() == last - first) {
                for (size_t i = first; i < last; ++i)
                    entries[candidates[i].entry].worktree_oid = std::move(ids[i - first]);
                continue;
            }
        }
        // A failing single run leaves that entry without an id but does not stop the others. Only
        // an exhausted budget ends hashing with false.
        for (size_t i = first; i < last; ++i) {
            if (budget_exhausted(deadline, limits))
                return false;
            auto single = run_git_until(deadline, root, { "hash-object", "--", candidates[i].path }, limits);
            if (single && single->status.success())
                entries[candidates[i].entry].worktree_oid = trimmed_lossy(single->output);
        }
    }
    return true;
}

// Milliseconds since the Unix epoch, keeping the fraction: 1 s plus 500,000,000 ns gives (1 + 0.5)
// × 1000 = 1500. A clock before the epoch gives 0.
double captured_at_ms()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

OrderedJson reply(bool repository, std::optional<std::string> const& head, OrderedJson entries, bool truncated, bool timed_out,
    std::optional<std::string_view> warning)
{
    OrderedJson snapshot = OrderedJson::object();
    snapshot["repository"] = repository;
    snapshot["head"] = text_or_null(head);
    snapshot["entries"] = std::move(entries);
    snapshot["capturedAt"] = captured_at_ms();
    snapshot["truncated"] = truncated;
    snapshot["timedOut"] = timed_out;
    snapshot["warning"] = warning ? OrderedJson(std::string(*warning)) : OrderedJson(nullptr);
    return snapshot;
}

}

// Only a view is kept, so the source text must outlive the object. For example "a\r\n\n b \n"
// yields "a", then "b", then nothing.
std::optional<std::string> TrimmedLines::next_trimmed_line()
{
    while (!m_text.empty()) {
        size_t end = m_text.find('\n');
        std::string_view line = m_text.substr(0, end);
        m_text = end == std::string_view::npos ? std::string_view() : m_text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto trimmed = trim_unicode_white_space(line);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::nullopt;
}

OrderedJson capture_git_snapshot(std::string const& root, GitClock::time_point deadline, GitLimits const& limits)
{
    // --untracked-files=all lists each untracked file instead of only its folder, so each one can
    // be hashed.
    auto status = run_git_until(deadline, root, { "status", "--porcelain=v1", "-z", "--untracked-files=all" }, limits);
    if (!status)
        return reply(false, std::nullopt, OrderedJson::array(), false, budget_exhausted(deadline, limits), GIT_FAILED_RUN_WARNING);
    // Any non-zero exit is reported as not a repository.
    if (!status->status.success())
        return reply(false, std::nullopt, OrderedJson::array(), false, false, GIT_NO_REPOSITORY_WARNING);
    auto parsed = parse_status(status->output);
    // Frees the status output once it is parsed; the entries hold their own copies.
    status.reset();

    auto index = wanted_index_paths(parsed.entries);
    // The index listing is optional. If it fails, every indexOid stays null.
    if (auto listed = run_git_until(deadline, root, { "ls-files", "-s", "-z" }, limits); listed && listed->status.success())
        parse_index(listed->output, index);

    bool hashed_all = hash_working_files(root, deadline, limits, parsed.entries, hashing_candidates(root, parsed.entries));

    std::optional<std::string> head;
    if (auto rev = run_git_until(deadline, root, { "rev-parse", "--short", "HEAD" }, limits); rev && rev->status.success()) {
        auto text = trimmed_lossy(rev->output);
        if (!text.empty())
            head = std::move(text);
    }

    // Timed out when hashing stopped early, or when head is missing and the budget is spent. A
    // missing head alone, as in a repository with no commits, is not a timeout.
    bool timed_out = !hashed_all || (!head && budget_exhausted(deadline, limits));
    OrderedJson entries = OrderedJson::array();
    for (auto& entry : parsed.entries) {
        OrderedJson item = OrderedJson::object();
        item["path"] = entry.path;
        item["oldPath"] = text_or_null(entry.old_path);
        item["indexStatus"] = std::string(1, entry.index_status);
        item["worktreeStatus"] = std::string(1, entry.worktree_status);
        item["worktreeOid"] = text_or_null(entry.worktree_oid);
        std::optional<std::string> index_oid;
        // Uses the id of the current path. When that path has none, the old path of a rename or
        // copy supplies it.
        if (auto found = index.find(entry.path); found != index.end() && found->second)
            index_oid = found->second;
        else if (entry.old_path) {
            if (auto old = index.find(*entry.old_path); old != index.end())
                index_oid = old->second;
        }
        item["indexOid"] = text_or_null(index_oid);
        // True for entries deleted in either column. These never get a worktreeOid.
        item["missing"] = entry.index_status == 'D' || entry.worktree_status == 'D';
        entries.push_back(std::move(item));
    }
    return reply(true, head, std::move(entries), parsed.truncated, timed_out,
        timed_out ? std::optional<std::string_view>(GIT_BUDGET_WARNING) : std::nullopt);
}

CommandResult<OrderedJson> git_snapshot(std::string const& root, GitLimits const& limits)
{
    TRY_VOID(require_git_root(root));
    // The budget starts counting after the root check passes.
    return capture_git_snapshot(root, GitClock::now() + limits.snapshot_budget, limits);
}

}
