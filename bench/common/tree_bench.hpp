#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

namespace zerva::bench {

// The shape of a synthetic tree: files in groups of `files_per_folder`, each
// group in the folder named for its number, each file named for its place in
// its group, all with the same text.
struct TreeLayout {
    int files_per_folder { 1 };
    std::function<std::string(int folder)> folder_name;
    std::function<std::string(int place)> file_name;
    std::string text;
};

// A fresh folder of `total` files under the temp folder, removed when this
// goes out of scope.
class SyntheticTree {
public:
    SyntheticTree(std::string_view bench, int total, TreeLayout const& layout)
        : m_root((std::filesystem::temp_directory_path() / fmt::format("zerva-bench-{}-{}-{}", bench, ::getpid(), total)).string())
    {
        for (int file = 0; file < total; ++file) {
            auto folder = fmt::format("{}/{}", m_root, layout.folder_name(file / layout.files_per_folder));
            if (file % layout.files_per_folder == 0)
                std::filesystem::create_directories(folder);
            std::ofstream(fmt::format("{}/{}", folder, layout.file_name(file % layout.files_per_folder))) << layout.text;
        }
    }
    SyntheticTree(SyntheticTree const&) = delete;
    SyntheticTree& operator=(SyntheticTree const&) = delete;
    ~SyntheticTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    [[nodiscard]] std::string const& root() const { return m_root; }

private:
    std::string m_root;
};

inline double median_ms(std::vector<double> samples)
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

// Runs a tool with its output piped and reads it to its end: the bytes it
// printed, 0 when it could not start.
inline size_t tool_output_bytes(os::SpawnOptions options)
{
    options.stdout_mode = os::Stdio::Pipe;
    auto child = os::spawn(options);
    if (!child)
        return 0;
    auto output = os::read_to_end(child->stdout_pipe().get());
    (void)child->wait();
    return output ? output->size() : 0;
}

// The tree sizes named on the command line, or `defaults` when none are.
inline std::vector<int> tree_sizes(int argc, char** argv, std::vector<int> defaults)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    return sizes.empty() ? defaults : sizes;
}

}
