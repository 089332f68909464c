/*
 * Serves the output journals kept for recovery: the process record of every journal, pages of one
 * journal's lines, and a probe of the team owner lock. The store's lock is held only to find or
 * walk journals, and each journal's own lock is held while its fields are read. One page therefore
 * describes a single moment of that journal.
 */
#include "commands/process/process_recovery.hpp"

#include <algorithm>
#include <limits>

#include "commands/process/team_owner_lock.hpp"

namespace zerva::desktop {

CommandResult<OrderedJson> process_recovery_list(ProcessState& state)
{
    OrderedJson out = OrderedJson::array();
    auto& store = *state.recovery;
    std::lock_guard store_guard(store.lock);
    for (auto const& [id, journal] : store.journals) {
        // The journal's lock is taken inside the store's lock, one journal at a time.
        std::lock_guard guard(journal->lock);
        out.push_back(write_process_record(journal->record));
    }
    return out;
}

CommandResult<OrderedJson> process_read_output(ProcessState& state, std::string const& id, uint64_t after)
{
    std::shared_ptr<OutputJournal> journal;
    {
        std::lock_guard guard(state.recovery->lock);
        auto it = state.recovery->journals.find(id);
        if (it == state.recovery->journals.end())
            return fail(CommandError::io_message("(process recovery)", "retained output unavailable"));
        // The shared_ptr copy keeps the journal alive after the store lock is released, even if
        // the journal leaves the store meanwhile.
        journal = it->second;
    }
    OrderedJson page = OrderedJson::object();
    std::lock_guard guard(journal->lock);
    auto const& lines = journal->lines;
    OrderedJson records = OrderedJson::array();
    uint64_t next = after;
    // Sequences increase along the deque: skip to the first one past `after`.
    auto it = std::partition_point(lines.begin(), lines.end(), [&](OutputLine const& line) { return line.sequence <= after; });
    for (size_t taken = 0; it != lines.end() && taken < READ_OUTPUT_PAGE; ++it, ++taken) {
        OrderedJson record = OrderedJson::object();
        record["sequence"] = it->sequence;
        record["stream"] = stream_name(it->stream);
        record["line"] = it->line;
        records.push_back(std::move(record));
        next = it->sequence;
    }
    bool has_more = !lines.empty() && lines.back().sequence > next;
    uint64_t first_retained = lines.empty() ? journal->last_sequence + 1 : lines.front().sequence;
    // Capped so that an after of the uint64 maximum does not wrap to 0. A gap means wanted lines
    // are gone or never existed: with 100 to 150 retained, an after of 40 wants 41 < 100. With no
    // lines left, first_retained is last_sequence + 1, so an after equal to last_sequence is not a
    // gap.
    uint64_t wanted = after == std::numeric_limits<uint64_t>::max() ? after : after + 1;
    bool gap = after > journal->last_sequence || wanted < first_retained;

    page["version"] = 1;
    page["process"] = write_process_record(journal->record);
    page["records"] = std::move(records);
    // Equals after when no record was taken, so the caller asks again from the same point.
    page["nextSequence"] = next;
    page["hasMore"] = has_more;
    page["gap"] = gap;
    page["finished"] = journal->finished;
    page["captureComplete"] = journal->capture_complete;
    page["exit"] = journal->exit ? OrderedJson::parse(to_json_text(*journal->exit), nullptr, false) : OrderedJson(nullptr);
    OrderedJson answered = OrderedJson::array();
    for (auto const& request_id : journal->answered_requests)
        answered.push_back(request_id);
    page["answeredRequests"] = std::move(answered);
    return page;
}

CommandResult<Json> process_team_owner_status(std::string const& workspace_root, std::string const& conversation_id)
{
    auto held = TRY(team_owner_lock_is_held(workspace_root, conversation_id));
    return Json(held);
}

}
