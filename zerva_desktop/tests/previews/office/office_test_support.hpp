#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <zerva/os/child_process.hpp>

#include "commands/previews/office/converter_sandbox.hpp"
#include "commands/previews/office/office_state.hpp"
#include "support/eventually.hpp"

namespace zerva::test {

inline void write_file(std::string const& path, std::string_view bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the converter's sandbox starts on this machine, with the
// arguments the shell gives it. Where it cannot (no user namespaces) the
// shell runs the converter unconfined and says so, and what a linked
// document then reaches is the machine's to decide, not the shell's.
inline bool sandbox_starts(std::string const& folder)
{
    auto args = desktop::converter_sandbox_arguments(folder, folder);
    args.emplace_back("true");
    auto child = os::spawn({ .program = "bwrap", .args = std::move(args) });
    if (!child)
        return false;
    auto status = child->wait_for(std::chrono::milliseconds(std::chrono::seconds(60)));
    if (!status || !*status) {
        (void)child->kill();
        return false;
    }
    return (*status)->success();
}

// The run folders left under a cache root.
inline size_t run_folders_in(std::string const& cache_root)
{
    size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(cache_root, ignored); it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        if (it->path().filename().string().rfind("tp-", 0) == 0)
            ++count;
    }
    return count;
}

}
