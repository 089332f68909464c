/*
 * Small file helpers shared by the store tests: whole-file binary write and read, and an existence
 * check.
 */
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace zerva::test {

inline void write_text(std::string const& path, std::string const& text)
{
    // Binary and truncating, so the bytes land exactly as given, including invalid UTF-8.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool path_exists(std::string const& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

}
