// The search command against rg alone, same query and arguments, warm cache.
//
//   bench_search [FILES...]   (default 1000 10000 100000)
//
// For each size builds FILES text files (60 lines each, 100 to a folder)
// under a fresh temp folder and searches it for a text that occurs nowhere,
// so both sides scan the whole tree: `search` (rg started, its output read
// and parsed, the reply built) against rg started directly with the very
// arguments `search` gives it, read to its end. Prints the medians, the cost
// per file and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/workspace_files/search.hpp"

namespace fs = std::filesystem;
using namespace zerva;

namespace {

constexpr int FILES_PER_FOLDER = 100;
constexpr char const* ABSENT = "nowhere_in_the_tree";

void build_tree(std::string const& root, int total)
{
    std::string text;
    for (int line = 0; line < 60; ++line)
        text += line % 10 == 0 ? fmt::format("const needle{} = compute({});\n", line, line) : fmt::format("let value{} = {};\n", line, line * 7);
    for (int file = 0; file < total; ++file) {
        auto folder = fmt::format("{}/dir{:04}", root, file / FILES_PER_FOLDER);
        if (file % FILES_PER_FOLDER == 0)
            fs::create_directories(folder);
        std::ofstream(fmt::format("{}/src{:03}.js", folder, file % FILES_PER_FOLDER)) << text;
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

desktop::SearchQuery query_for(std::string const& root)
{
    return { .query = ABSENT, .path = root };
}

size_t run_search(std::string const& root)
{
    auto matches = desktop::search(query_for(root));
    return matches ? to_json_text(desktop::search_matches_json(*matches)).size() : 0;
}

size_t run_rg(std::string const& root)
{
    auto child = os::spawn({ .program = "rg", .args = desktop::search_arguments(query_for(root)), .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return 0;
    auto output = os::read_to_end(child->stdout_pipe().get());
    (void)child->wait();
    return output ? output->size() : 0;
}

void measure(int total)
{
    auto root = (fs::temp_directory_path() / fmt::format("zerva-bench-search-{}-{}", ::getpid(), total)).string();
    build_tree(root, total);
    fmt::print("{:>6} files: search reply {} bytes, rg output {} bytes\n", total, run_search(root), run_rg(root));
    std::vector<double> search_times, rg_times;
    for (int round = 0; round < 9; ++round) {
        search_times.push_back(time_ms([&] { run_search(root); }));
        rg_times.push_back(time_ms([&] { run_rg(root); }));
    }
    double ours = median_ms(search_times);
    double theirs = median_ms(rg_times);
    fmt::print("  search    {:8.2f} ms ({:.2f} us/file)\n  rg alone  {:8.2f} ms ({:.2f} us/file)\n  ratio search/rg {:.2f}\n", ours,
        ours * 1000 / total, theirs, theirs * 1000 / total, ours / theirs);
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
        sizes = { 1000, 10000, 100000 };
    for (int total : sizes)
        measure(total);
    return 0;
}
