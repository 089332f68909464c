// The search command against rg piped into head, same query, warm cache.
//
//   bench_search [ROOT QUERY]
//
// Builds 10 000 text files with matching lines under a fresh temp folder by
// default, then times `search` (rg ended after 200 matches, parsed and
// sorted) against
//   rg --no-heading --line-number --no-config -F -- QUERY ROOT | head -200
// and prints the medians and their ratio.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>
#include <zerva/os/process.hpp>

#include "commands/workspace_files/search.hpp"

namespace fs = std::filesystem;
using namespace zerva;

namespace {

constexpr int FOLDERS = 100;
constexpr int FILES_PER_FOLDER = 100;
constexpr int ROUNDS = 9;

void build_tree(std::string const& root)
{
    std::string text;
    for (int line = 0; line < 60; ++line)
        text += line % 10 == 0 ? fmt::format("const needle{} = compute({});\n", line, line) : fmt::format("let value{} = {};\n", line, line * 7);
    for (int folder = 0; folder < FOLDERS; ++folder) {
        auto path = fmt::format("{}/dir{:03}", root, folder);
        fs::create_directories(path);
        for (int file = 0; file < FILES_PER_FOLDER; ++file)
            std::ofstream(fmt::format("{}/src{:03}.js", path, file)) << text;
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

size_t run_search(std::string const& root, std::string const& query)
{
    auto matches = desktop::search({ .query = query, .path = root });
    return matches ? to_json_text(desktop::search_matches_json(*matches)).size() : 0;
}

size_t run_rg(std::string const& root, std::string const& query)
{
    auto child = os::spawn({ .program = "sh",
        .args = { "-c", "rg --no-heading --line-number --no-config -F -- \"$1\" \"$2\" | head -200", "sh", query, root },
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
    std::string query = "needle";
    bool own_tree = argc < 3;
    if (own_tree) {
        root = (fs::temp_directory_path() / fmt::format("zerva-bench-search-{}", ::getpid())).string();
        fmt::print("building {} files under {}\n", FOLDERS * FILES_PER_FOLDER, root);
        build_tree(root);
    } else {
        root = argv[1];
        query = argv[2];
    }

    fmt::print("search reply {} bytes, rg | head output {} bytes\n", run_search(root, query), run_rg(root, query));
    std::vector<double> search_times, rg_times;
    for (int round = 0; round < ROUNDS; ++round) {
        search_times.push_back(time_ms([&] { run_search(root, query); }));
        rg_times.push_back(time_ms([&] { run_rg(root, query); }));
    }
    double ours = median_ms(search_times);
    double theirs = median_ms(rg_times);
    fmt::print("search:          {:.2f} ms\nrg | head -200:  {:.2f} ms\nratio search/rg: {:.2f}\n", ours, theirs, ours / theirs);

    if (own_tree) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return 0;
}
