#pragma once

#include <string>
#include <string_view>
#include <zerva/os/io_error.hpp>

namespace zerva::window {

// The key every call of the page must carry: 16 random bytes in Z85, 20
// characters.
[[nodiscard]] os::IoResult<std::string> generate_invoke_key();

// Compares in time independent of where the texts differ.
[[nodiscard]] bool invoke_key_matches(std::string_view expected, std::string_view given);

}
