#include <zerva/os/process_tree_memory.hpp>

#include <charconv>
#include <string>
#include <unordered_set>
#include <zerva/os/files.hpp>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/process_tree.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

namespace {

// The members of the tree under `root` in `stats`: root, its descendants,
// and the group it leads.
std::vector<pid_t> tree_members(ProcStat const& root, std::vector<ProcStat> const& stats)
{
    std::vector<pid_t> members = descendants_of(root.pid, stats);
    members.push_back(root.pid);
    if (root.pgrp == root.pid) {
        std::unordered_set<pid_t> listed(members.begin(), members.end());
        for (auto const& stat : stats) {
            if (stat.pgrp == root.pid && listed.insert(stat.pid).second)
                members.push_back(stat.pid);
        }
    }
    return members;
}

std::optional<uint64_t> resident_bytes_of(pid_t pid)
{
    auto text = open_regular_file("/proc/" + std::to_string(pid) + "/status").and_then([](UniqueFd fd) { return read_all(fd.get()); });
    if (!text)
        return std::nullopt;
    return resident_bytes_in_status(*text);
}

}

std::optional<uint64_t> resident_bytes_in_status(std::string_view status)
{
    // Only at the start of a line: the name on the first line is the
    // process's own to choose.
    constexpr std::string_view key = "\nVmRSS:";
    auto at = status.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = status.substr(at + key.size());
    auto digits = rest.find_first_not_of(" \t");
    if (digits == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(digits);
    uint64_t kib = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    // The kernel writes the size in kB.
    if (error != std::errc() || std::string_view(end, rest.data() + rest.size()).substr(0, 3) != " kB")
        return std::nullopt;
    return kib * 1024;
}

IoResult<std::vector<pid_t>> process_tree_members(pid_t root)
{
    auto stats = TRY(list_proc_stats());
    for (auto const& stat : stats) {
        if (stat.pid == root)
            return tree_members(stat, stats);
    }
    return fail(IoError::with_message(IoErrorKind::NotFound, "process " + std::to_string(root) + " is not in /proc"));
}

TreeMemory resident_memory_of(std::vector<pid_t> const& pids)
{
    TreeMemory memory;
    for (pid_t pid : pids) {
        // A process that ended since the listing holds nothing any more.
        if (auto resident = resident_bytes_of(pid)) {
            memory.resident_bytes += *resident;
            ++memory.processes;
        }
    }
    return memory;
}

IoResult<TreeMemory> process_tree_memory(pid_t root)
{
    return resident_memory_of(TRY(process_tree_members(root)));
}

}
