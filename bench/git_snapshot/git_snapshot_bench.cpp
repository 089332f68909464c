// git_snapshot against the same git runs done by hand, in one process.
//
//   bench_git_snapshot [ROOT]
//
// Builds a repository of 20 000 tracked files with 1 000 of them modified and
// 1 000 untracked files under ROOT (a fresh temp folder by default, removed
// afterwards). Each round times git_snapshot, JSON reply included, and then
// the sum of the raw runs it stands for: status, ls-files, one
// hash-object --stdin-paths per 512 changed files, rev-parse. Prints the
// medians and their ratio (1 means no overhead beyond git itself).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/workspace_git/git_snapshot.hpp"

namespace fs = std::filesystem;
using namespace zerva;

namespace {

// File i gets modified when i is a multiple of 20, so MODIFIED * 20 must stay within TRACKED (1000
// * 20 = 20000).
constexpr int TRACKED = 20000;
constexpr int MODIFIED = 1000;
constexpr int UNTRACKED = 1000;
// An odd count, so median() returns a value that was actually measured rather than the upper of
// two middles.
constexpr int ROUNDS = 7;

// Runs git in root with a fixed identity, so the commit works without global config. Stdin is null
// unless input is given. It returns stdout, or an empty string when reading fails, and ignores the
// exit status. The whole process exits when git cannot start.
std::string run(std::string const& root, std::vector<std::string> args, std::string const& input = {})
{
    std::vector<std::string> full { "-C", root, "-c", "user.name=bench", "-c", "user.email=bench@zerva.invalid" };
    full.insert(full.end(), args.begin(), args.end());
    // The same environment as the snapshot's runs: no index refresh written.
    auto child = os::spawn({ .program = "git", .args = full, .env = { { "GIT_OPTIONAL_LOCKS", "0" } }, .stdin_mode = input.empty() ? os::Stdio::Null : os::Stdio::Pipe,
        .stdout_mode = os::Stdio::Pipe });
    if (!child) {
        std::fprintf(stderr, "cannot start git\n");
        std::exit(1);
    }
    std::string out;
    if (!input.empty()) {
        // Written from a thread so the output is drained meanwhile.
        auto fd = child->take_stdin();
        // Feeding stdin from this thread alone could deadlock: git blocks on a full stdout pipe
        // while this thread blocks on a full stdin pipe.
        std::thread writer([&input, fd = std::move(fd)]() mutable { (void)os::write_all(fd.get(), input); });
        out = os::read_to_end(child->stdout_pipe().get()).value_or("");
        writer.join();
    } else {
        out = os::read_to_end(child->stdout_pipe().get()).value_or("");
    }
    (void)child->wait();
    return out;
}

// File i lands in src/m{i/100}/f{i%100}.ts. For example, i = 1234 gives src/m012/f034.ts. Each
// folder is created when i % 100 == 0, before its first file.
void build_repository(std::string const& root)
{
    run(root, { "init", "-q" });
    for (int i = 0; i < TRACKED; ++i) {
        auto folder = fmt::format("{}/src/m{:03}", root, i / 100);
        if (i % 100 == 0)
            fs::create_directories(folder);
        std::ofstream(fmt::format("{}/f{:03}.ts", folder, i % 100)) << "export const value = " << i << ";\n";
    }
    run(root, { "add", "-A" });
    run(root, { "commit", "-q", "-m", "tracked" });
    for (int i = 0; i < MODIFIED; ++i)
        std::ofstream(fmt::format("{}/src/m{:03}/f{:03}.ts", root, i * 20 / 100, i * 20 % 100), std::ios::app) << "// changed\n";
    // Created after the commit and never added, so status reports all of these as untracked.
    fs::create_directories(root + "/new");
    for (int i = 0; i < UNTRACKED; ++i)
        std::ofstream(fmt::format("{}/new/n{:04}.ts", root, i)) << "new " << i << "\n";
}

std::vector<std::string> changed_paths(std::string const& root, std::string const& status)
{
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < status.size()) {
        size_t end = status.find('\0', start);
        if (end == std::string::npos)
            end = status.size();
        if (end - start > 3)
            paths.push_back(root + "/" + status.substr(start + 3, end - start - 3));
        start = end + 1;
    }
    return paths;
}

double raw_runs_ms(std::string const& root)
{
    auto started = std::chrono::steady_clock::now();
    auto status = run(root, { "status", "--porcelain=v1", "-z", "--untracked-files=all" });
    (void)run(root, { "ls-files", "-s", "-z" });
    auto paths = changed_paths(root, status);
    // Batches of 512. For example, 2000 changed paths start batches at 0, 512, 1024 and 1536: four
    // hash-object runs, the last with 464 paths.
    for (size_t first = 0; first < paths.size(); first += 512) {
        std::string input;
        for (size_t i = first; i < std::min(paths.size(), first + 512); ++i)
            input += paths[i] + "\n";
        (void)run(root, { "hash-object", "--stdin-paths" }, input);
    }
    (void)run(root, { "rev-parse", "--short", "HEAD" });
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Sorts a copy and returns the element at size/2, so the vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Without ROOT, a per-process folder under the temp directory is used and removed at the end;
    // a given ROOT is left in place.
    bool own = argc < 2;
    std::string root = own ? (fs::temp_directory_path() / fmt::format("zerva-bench-git-{}", ::getpid())).string() : argv[1];
    fs::create_directories(root);
    std::fprintf(stderr, "building %d tracked files, %d modified, %d untracked in %s\n", TRACKED, MODIFIED, UNTRACKED, root.c_str());
    build_repository(root);

    std::vector<double> ours;
    std::vector<double> raw;
    size_t entries = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto started = std::chrono::steady_clock::now();
        // The timed span includes the JSON text conversion, so reply building counts as overhead.
        auto snapshot = desktop::git_snapshot(root);
        auto text = snapshot ? to_json_text(*snapshot) : std::string();
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        // Only the last round's entry count is printed.
        entries = snapshot ? (*snapshot)["entries"].size() : 0;
        // Raw runs follow within the same round, so both sides see the same machine state.
        raw.push_back(raw_runs_ms(root));
    }
    double a = median(ours);
    double b = median(raw);
    std::printf("git_snapshot: %zu entries, median %.1f ms\n", entries, a);
    std::printf("raw git runs:  median %.1f ms\n", b);
    // Above 1 is time spent beyond the git runs themselves.
    std::printf("ratio: %.2f\n", a / b);
    if (own)
        fs::remove_all(root);
    return 0;
}
