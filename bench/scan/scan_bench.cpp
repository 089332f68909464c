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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <string>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/workspace_files/scan_tree.hpp"

namespace fs = std::filesystem;
using namespace zerva;

namespace {

constexpr int FILES_PER_FOLDER = 20;
constexpr int FOLDERS_PER_TOP = 100;

void build_tree(std::string const& root, int total)
{
    for (int file = 0; file < total; ++file) {
        int folder = file / FILES_PER_FOLDER;
        auto path = fmt::format("{}/pkg{:03}/mod{:02}", root, folder / FOLDERS_PER_TOP, folder % FOLDERS_PER_TOP);
        if (file % FILES_PER_FOLDER == 0)
            fs::create_directories(path);
        std::ofstream(fmt::format("{}/file{:02}.ts", path, file % FILES_PER_FOLDER)) << "export const x = 1;\n";
    }
}

double median_ms(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template<typename F>
double time_ms(F&& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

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
    auto child = os::spawn({ .program = "find", .args = { root, "!", "-type", "d", "-printf", "%s %T@ %p\\n" }, .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return 0;
    auto output = os::read_to_end(child->stdout_pipe().get());
    (void)child->wait();
    return output ? output->size() : 0;
}

void measure(int total)
{
    auto root = (fs::temp_directory_path() / fmt::format("zerva-bench-scan-{}-{}", ::getpid(), total)).string();
    build_tree(root, total);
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
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = { 10000, 100000, 300000 };
    for (int total : sizes)
        measure(total);
    return 0;
}
