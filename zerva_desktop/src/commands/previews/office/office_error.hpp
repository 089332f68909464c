#pragma once

#include <string>
#include <string_view>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// The office preview's failures reach the front end as plain messages: its
// own texts, the OS's error texts and the manifest reader's.
[[nodiscard]] inline CommandError office_error(std::string_view text)
{
    return CommandError::message(std::string(text));
}

}
