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
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "common/tree_bench.hpp"
#include "commands/workspace_files/search.hpp"

using namespace zerva;
using namespace zerva::bench;

namespace {

constexpr int FILES_PER_FOLDER = 100;
constexpr char const* ABSENT = "nowhere_in_the_tree";

std::string file_text()
{
    std::string text;
    for (int line = 0; line < 60; ++line)
        text += line % 10 == 0 ? fmt::format("const needle{} = compute({});\n", line, line) : fmt::format("let value{} = {};\n", line, line * 7);
    return text;
}

TreeLayout const LAYOUT {
    .files_per_folder = FILES_PER_FOLDER,
    .folder_name = [](int folder) { return fmt::format("dir{:04}", folder); },
    .file_name = [](int place) { return fmt::format("src{:03}.js", place); },
    .text = file_text(),
};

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
    return tool_output_bytes({ .program = "rg", .args = desktop::search_arguments(query_for(root)) });
}

void measure(int total)
{
    SyntheticTree tree("search", total, LAYOUT);
    auto const& root = tree.root();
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
}

}

int main(int argc, char** argv)
{
    for (int total : tree_sizes(argc, argv, { 1000, 10000, 100000 }))
        measure(total);
    return 0;
}
