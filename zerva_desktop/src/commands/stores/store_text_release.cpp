#include "commands/stores/store_text_release.hpp"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace zerva::desktop {

namespace {

// Below this a text lives in the heap, not in a mapping of its own.
constexpr size_t LARGE_TEXT = 4 * 1024 * 1024;

}

void release_text(std::string& text)
{
    if (text.capacity() >= LARGE_TEXT) {
        auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        auto start = reinterpret_cast<uintptr_t>(text.data());
        uintptr_t first = (start + page - 1) & ~(page - 1);
        uintptr_t end = (start + text.capacity()) & ~(page - 1);
        // Only whole pages inside the buffer: the allocator's own bookkeeping
        // before it stays untouched.
        if (first < end)
            (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
    std::string().swap(text);
}

void release_text(std::optional<std::string>& text)
{
    if (text)
        release_text(*text);
    text.reset();
}

}
