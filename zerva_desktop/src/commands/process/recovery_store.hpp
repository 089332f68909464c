#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "commands/process/output_journal.hpp"

namespace zerva::desktop {

// The journals of journaled processes, running and exited. Lock order: the
// store's lock before a journal's lock, never the other way round.
struct RecoveryStore {
    std::mutex lock;
    // Exited processes that had a journal, oldest exit first.
    std::deque<std::string> finished;
    std::unordered_map<std::string, std::shared_ptr<OutputJournal>> journals;
};

// Creates the journal and registers it under the record's id (replacing one
// held under that id). Never touches `finished`.
[[nodiscard]] std::shared_ptr<OutputJournal> register_output_journal(RecoveryStore& store, ProcessRecord record);

// Forgets a journal whose process never got going (a start that failed after
// registering). Takes the store's lock.
void drop_output_journal(RecoveryStore& store, std::string const& id);

// After the exit of journaled process `id` (store lock held): appends it to
// `finished`, then drops the oldest exited journals while there are more than
// FINISHED_JOURNALS_MAX or their text exceeds FINISHED_JOURNALS_MAX_BYTES.
// Running processes' journals are never counted or dropped.
void prune_finished_journals(RecoveryStore& store, std::string const& id);

}
