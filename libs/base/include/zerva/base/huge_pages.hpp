#pragma once

#include <cstddef>

namespace zerva {

// For a buffer of many megabytes that is about to be filled: asks the kernel
// to back it with transparent huge pages, so its first touch faults 2 MiB at
// a time instead of 4 KiB (on a virtual machine each 4 KiB fault of fresh
// memory costs tens of microseconds). Only the whole 2 MiB pages inside the
// range are advised, so nothing outside it changes. Does nothing for a small
// buffer, or where the kernel does not offer huge pages; it never fails.
void advise_huge_pages(void* data, size_t size);

}
