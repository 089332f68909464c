#pragma once

#include <cstdint>
#include <span>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// Fills `out` from the kernel's random source (getrandom).
[[nodiscard]] IoResult<void> fill_random(std::span<uint8_t> out);

}
