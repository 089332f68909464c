// Tree scan against find(1) alone on the same synthetic trees, warm cache.
//
//   bench_scan [FILES...]   (default 10000 100000 300000)
//
// For each size builds FILES files, 20 to a folder, 100 folders to a top
// folder, under a fresh temp folder (removed afterwards). Times the full walk
// of scan_tree (this bench raises the caps of the command's call, so every
// file is listed), with and without the JSON reply, against
//   find ROOT ! -type d -printf '%s %T@ %p\n'
// started directly and read to its end (both stat every entry that is not a
// folder and print its size, time and path). Prints the medians, the cost
// per file and the ratio (below 1: faster than find).
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <vector>

#include "common/tree_bench.hpp"
#include "commands/workspace_files/scan_tree.hpp"

using namespace zerva;
using namespace zerva::bench;

namespace {

constexpr int FILES_PER_FOLDER = 20;
constexpr int FOLDERS_PER_TOP = 100;

TreeLayout const LAYOUT {
    .files_per_folder = FILES_PER_FOLDER,
    .folder_name = [](int folder) { return fmt::format("pkg{:03}/mod{:02}", folder / FOLDERS_PER_TOP, folder % FOLDERS_PER_TOP); },
    .file_name = [](int place) { return fmt::format("file{:02}.ts", place); },
    .text = "export const x = 1;\n",
};

desktop::ScanLimits whole_tree()
{
    desktop::ScanLimits limits;
    limits.max_files = std::numeric_limits<uint64_t>::max();
    limits.max_visits = std::numeric_limits<uint64_t>::max();
    limits.max_depth = desktop::SCAN_HIGHEST_MAX_DEPTH;
    return limits;
}

size_t run_scan(std::string const& root)
{
    auto result = desktop::run_scan_tree(root, whole_tree());
    return to_json_text(desktop::scan_tree_result_json(std::move(result))).size();
}

size_t run_walk_only(std::string const& root)
{
    return desktop::run_scan_tree(root, whole_tree()).files.size();
}

size_t run_find(std::string const& root)
{
    return tool_output_bytes({ .program = "find", .args = { root, "!", "-type", "d", "-printf", "%s %T@ %p\\n" } });
}

void measure(int total)
{
    SyntheticTree tree("scan", total, LAYOUT);
    auto const& root = tree.root();
    // Warm the cache and check both see every file.
    size_t listed = run_walk_only(root);
    size_t find_bytes = run_find(root);
    int rounds = total >= 200000 ? 5 : 9;
    std::vector<double> scan_times, walk_times, find_times;
    for (int round = 0; round < rounds; ++round) {
        scan_times.push_back(time_ms([&] { run_scan(root); }));
        walk_times.push_back(time_ms([&] { run_walk_only(root); }));
        find_times.push_back(time_ms([&] { run_find(root); }));
    }
    double scan = median_ms(scan_times);
    double walk = median_ms(walk_times);
    double find = median_ms(find_times);
    fmt::print("{:>7} files (listed {}, find printed {} bytes), medians of {}:\n"
               "  scan_tree with JSON reply {:8.1f} ms ({:.2f} us/file)\n"
               "  the walk alone            {:8.1f} ms ({:.2f} us/file)\n"
               "  find alone                {:8.1f} ms ({:.2f} us/file)\n"
               "  ratio scan/find {:.2f} (walk alone {:.2f})\n",
        total, listed, find_bytes, rounds, scan, scan * 1000 / total, walk, walk * 1000 / total, find, find * 1000 / total,
        scan / find, walk / find);
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    for (int total : tree_sizes(argc, argv, { 10000, 100000, 300000 }))
        measure(total);
    return 0;
}
