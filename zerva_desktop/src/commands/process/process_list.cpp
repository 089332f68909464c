/*
 * Lists the process table as a JSON array, one record per entry with its id, label, pid and a
 * metadata object holding the project key, conversation id and run id.
 */
#include "commands/process/process_list.hpp"

namespace zerva::desktop {

CommandResult<OrderedJson> process_list(ProcessState& state)
{
    OrderedJson out = OrderedJson::array();
    // Held for the whole loop, so the array is one consistent snapshot of the table.
    std::lock_guard guard(state.processes->lock);
    for (auto const& [id, entry] : state.processes->entries) {
        OrderedJson metadata = OrderedJson::object();
        metadata["project_key"] = text_or_null(entry.project_key);
        metadata["conversation_id"] = text_or_null(entry.conversation_id);
        metadata["run_id"] = text_or_null(entry.run_id);
        OrderedJson record = OrderedJson::object();
        record["id"] = id;
        record["label"] = entry.label;
        record["pid"] = entry.pid;
        record["metadata"] = std::move(metadata);
        out.push_back(std::move(record));
    }
    return out;
}

}
