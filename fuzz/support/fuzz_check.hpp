#pragma once

// What a fuzz target checks beyond "no crash": a broken property reports
// where and why, then aborts, so libFuzzer keeps the input as a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zerva::fuzz {

[[noreturn]] inline void property_failed(char const* file, int line, char const* expression)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, expression);
    std::abort();
}

inline std::string_view as_text(uint8_t const* data, size_t size)
{
    return { reinterpret_cast<char const*>(data), size };
}

}

#define FUZZ_CHECK(condition)                                                 \
    do {                                                                      \
        if (!(condition))                                                     \
            ::zerva::fuzz::property_failed(__FILE__, __LINE__, #condition);   \
    } while (0)
