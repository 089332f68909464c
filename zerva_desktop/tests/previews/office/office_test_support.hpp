#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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
