/*
 * Copies the entry's stop control under the table lock and calls request_stop only after releasing
 * it, since the table lock is never held while a control's lock is taken.
 */
#include "commands/process/process_stop.hpp"

namespace zerva::desktop {

CommandResult<Json> process_stop(ProcessState& state, std::string const& id)
{
    std::shared_ptr<ProcessStopControl> stop;
    {
        std::lock_guard guard(state.processes->lock);
        auto it = state.processes->entries.find(id);
        if (it == state.processes->entries.end())
            return Json(nullptr);
        stop = it->second.stop;
    }
    auto stopped = request_stop(*stop);
    if (!stopped)
        return fail(CommandError::io("(process stop)", std::move(stopped).error()));
    return Json(nullptr);
}

}
