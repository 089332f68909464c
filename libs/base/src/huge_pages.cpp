#include <zerva/base/huge_pages.hpp>

#include <cstdint>
#include <sys/mman.h>

namespace zerva {

namespace {

constexpr uintptr_t HUGE_PAGE = 2 * 1024 * 1024;

}

void advise_huge_pages(void* data, size_t size)
{
#ifdef MADV_HUGEPAGE
    auto start = reinterpret_cast<uintptr_t>(data);
    uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (start + size) & ~(HUGE_PAGE - 1);
    if (size < HUGE_PAGE || first >= end)
        return;
    // EINVAL where the kernel has no transparent huge pages: the buffer then
    // simply stays on small pages.
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}
