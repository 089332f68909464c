/*
 * Keeps the output journals keyed by process id. register_output_journal and drop_output_journal
 * take the store lock themselves, while prune_finished_journals expects its caller to hold it and
 * bounds how many exited journals stay.
 */
#include "commands/process/recovery_store.hpp"

#include <algorithm>

namespace zerva::desktop {

std::shared_ptr<OutputJournal> register_output_journal(RecoveryStore& store, ProcessRecord record)
{
    auto journal = std::make_shared<OutputJournal>(std::move(record));
    std::shared_ptr<OutputJournal> replaced;
    {
        std::lock_guard guard(store.lock);
        auto& slot = store.journals[journal->record.id];
        // The replaced journal is moved out so that it is released after the lock, not under it.
        replaced = std::move(slot);
        slot = journal;
    }
    return journal;
}

void drop_output_journal(RecoveryStore& store, std::string const& id)
{
    // Declared before the guard, `dropped` is destroyed after the lock is released.
    std::shared_ptr<OutputJournal> dropped;
    std::lock_guard guard(store.lock);
    auto it = store.journals.find(id);
    if (it == store.journals.end())
        return;
    dropped = std::move(it->second);
    store.journals.erase(it);
}

void prune_finished_journals(RecoveryStore& store, std::string const& id)
{
    store.finished.push_back(id);
    auto bytes_of = [&](std::string const& finished_id) -> uint64_t {
        auto it = store.journals.find(finished_id);
        if (it == store.journals.end())
            return 0;
        std::lock_guard guard(it->second->lock);
        return it->second->total_bytes;
    };
    uint64_t total = 0;
    for (auto const& finished_id : store.finished)
        total += bytes_of(finished_id);
    while (!store.finished.empty() && (store.finished.size() > FINISHED_JOURNALS_MAX || total > FINISHED_JOURNALS_MAX_BYTES)) {
        auto oldest = std::move(store.finished.front());
        store.finished.pop_front();
        uint64_t removed = bytes_of(oldest);
        store.journals.erase(oldest);
        // min keeps the subtraction from going below zero when `removed` exceeds the running
        // total.
        total -= std::min(total, removed);
    }
}

}
