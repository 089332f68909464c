/*
 * Stops nothing: this ProcessState holds no processes, so it returns zero.
 */
#include "process_state.hpp"

namespace zerva::desktop {

size_t stop_all_agent_processes(ProcessState&)
{
    return 0;
}

}
