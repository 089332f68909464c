#pragma once

#include <functional>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// Starts a thread that nobody joins. A thread that cannot be started is an
// error value (the system's reason), not an exception.
[[nodiscard]] IoResult<void> start_detached_thread(std::function<void()> body);

}
