/*
 * Runs a function on a detached thread and turns a thread creation failure into an IoError instead
 * of an exception.
 */
#include <zerva/os/detached_thread.hpp>

#include <system_error>
#include <thread>

namespace zerva::os {

IoResult<void> start_detached_thread(std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (std::system_error const& error) {
        return fail(IoError::from_errno(error.code().value(), "pthread_create"));
    }
    return {};
}

}
