// Tree scan against find(1) on the same synthetic tree, warm cache.
//
//   bench_scan [ROOT]
//
// Builds 100 000 files in 5 000 folders under ROOT (a fresh temp folder by
// default, removed afterwards), then times scan_tree with maxFiles 10000,
// JSON reply included, against
//   find ROOT -maxdepth 13 -type f -printf '%s %T@ %p\n' | head -10000
// and prints the medians and their ratio (below 1: faster than find).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>
#include <zerva/os/process.hpp>

#include "commands/workspace_files/scan_tree.hpp"

namespace fs = std::filesystem;
using namespace zerva;

namespace {

constexpr int TOP_FOLDERS = 50;
constexpr int FOLDERS_PER_TOP = 99; // 50 + 50 * 99 = 5 000 folders
constexpr int FILES_PER_LEAF = 20;  // 4 950 leaves * 20 + the rest in the tops
constexpr int TOTAL_FILES = 100000;
constexpr int ROUNDS = 9;

void build_tree(std::string const& root)
{
    int files = 0;
    for (int top = 0; top < TOP_FOLDERS; ++top) {
        auto top_path = fmt::format("{}/pkg{:02}", root, top);
        for (int sub = 0; sub < FOLDERS_PER_TOP; ++sub) {
            auto folder = fmt::format("{}/mod{:02}", top_path, sub);
            fs::create_directories(folder);
            for (int f = 0; f < FILES_PER_LEAF; ++f, ++files)
                std::ofstream(fmt::format("{}/file{:02}.ts", folder, f)) << "export const x = 1;\n";
        }
    }
    // The rest directly in the top folders.
    for (int top = 0; files < TOTAL_FILES; top = (top + 1) % TOP_FOLDERS, ++files)
        std::ofstream(fmt::format("{}/pkg{:02}/extra{}.ts", root, top, files)) << "x\n";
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

size_t run_scan(std::string const& root)
{
    auto limits = desktop::make_scan_limits(10000, {}, {}, {});
    auto result = desktop::run_scan_tree(root, limits);
    return to_json_text(desktop::scan_tree_result_json(std::move(result))).size();
}

size_t run_walk_only(std::string const& root)
{
    return desktop::run_scan_tree(root, desktop::make_scan_limits(10000, {}, {}, {})).files.size();
}

size_t run_find(std::string const& root)
{
    auto child = os::spawn({ .program = "sh",
        .args = { "-c", "find \"$1\" -maxdepth 13 -type f -printf '%s %T@ %p\\n' | head -10000", "sh", root },
        .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return 0;
    auto output = os::read_to_end(child->stdout_pipe().get());
    (void)child->wait();
    return output ? output->size() : 0;
}

}

int main(int argc, char** argv)
{
    std::string root;
    bool own_tree = argc < 2;
    if (own_tree) {
        root = (fs::temp_directory_path() / fmt::format("zerva-bench-scan-{}", ::getpid())).string();
        fmt::print("building {} files in {} folders under {}\n", TOTAL_FILES, TOP_FOLDERS * (FOLDERS_PER_TOP + 1), root);
        build_tree(root);
    } else {
        root = argv[1];
    }

    // Warm the cache and check both produce output.
    size_t scan_bytes = run_scan(root);
    size_t find_bytes = run_find(root);
    fmt::print("scan_tree reply {} bytes, find output {} bytes\n", scan_bytes, find_bytes);

    std::vector<double> scan_times, walk_times, find_times;
    for (int round = 0; round < ROUNDS; ++round) {
        scan_times.push_back(time_ms([&] { run_scan(root); }));
        walk_times.push_back(time_ms([&] { run_walk_only(root); }));
        find_times.push_back(time_ms([&] { run_find(root); }));
    }
    double scan = median_ms(scan_times);
    double walk = median_ms(walk_times);
    double find = median_ms(find_times);
    fmt::print("scan_tree (maxFiles 10000), JSON reply included: {:.2f} ms\n"
               "  of which the walk alone:                       {:.2f} ms\n"
               "find | head -10000:                              {:.2f} ms\n"
               "ratio scan/find: {:.2f} (walk alone {:.2f})\n",
        scan, walk, find, scan / find, walk / find);

    if (own_tree) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return 0;
}
