/*
 * Runs on its own thread for each child. It waits for the exit, marks the stop latch and the input
 * as exited, and removes the table entry. It then waits briefly for the output readers, finishes
 * the journal and sends the exit record on the output channel. Team ownership (group and lock) is
 * held until that record has been sent.
 */
#include "commands/process/process_exit_watcher.hpp"

#include <signal.h>
#include <thread>
#include <zerva/base/log.hpp>

namespace zerva::desktop {

namespace {

os::ExitStatus wait_for_exit(ExitWatch const& watch)
{
    bool reported = false;
    for (;;) {
        auto status = watch.process.wait();
        if (status)
            return *status;
        // A failed wait is retried every wait_retry with no limit and logged only once, so the
        // child is never given up while it may still run.
        if (!reported) {
            reported = true;
            logf("{} process {}: exit observation failed, retaining ownership: {}", BACKEND_TAG, watch.id, status.error().display());
        }
        std::this_thread::sleep_for(watch.wait_retry);
    }
}

void close_input(InputControl& input)
{
    input.state.store(InputState::Exited);
    input.writer->close();
}

}

Json process_exit_payload(std::string const& id, uint32_t pid, os::ExitStatus status, bool team_killed,
    bool output_complete, uint64_t stderr_lines)
{
    Json payload = Json::object();
    // Only a SIGKILL after a team stop reads as TEAM_KILL_EXIT_CODE (130); a team-killed child
    // that ended in any other way keeps its own code.
    bool team_kill = team_killed && status.signal() == SIGKILL;
    payload["code"] = team_kill ? TEAM_KILL_EXIT_CODE : status.exit_code();
    payload["id"] = id;
    payload["outputComplete"] = output_complete;
    payload["pid"] = pid;
    payload["signal"] = status.signal() ? Json(*status.signal()) : Json(nullptr);
    payload["stderrLines"] = stderr_lines;
    return payload;
}

void watch_process_exit(ExitWatch watch)
{
    auto status = wait_for_exit(watch);
    // Stored first, so a concurrent request_stop whose action now fails reports nothing to do
    // rather than an error.
    watch.stop->state.store(ProcessStopState::Exited);
    close_input(*watch.input);
    {
        std::lock_guard guard(watch.table->lock);
        watch.table->entries.erase(watch.id);
    }
    auto deadline = std::chrono::steady_clock::now() + watch.reader_deadline;
    bool output_complete = await_readers(watch.all_delivered, deadline);

    bool team_killed = watch.team_group && watch.team_group->kill_requested.load();
    auto payload = process_exit_payload(watch.id, watch.pid, status, team_killed, output_complete,
        watch.stderr_lines ? watch.stderr_lines->load() : 0);
    logf("{}   process {} ({}) exited: code=Some({})", BACKEND_TAG, watch.id, watch.label, payload["code"].get<int>());

    if (watch.journal) {
        // The reader deadline was already spent above, so this call gets the current time as its
        // deadline: it checks whether the readers are done without waiting further.
        bool readers_done = await_readers(watch.reader_done, std::chrono::steady_clock::now());
        {
            std::lock_guard guard(watch.journal->lock);
            finish_output_journal(*watch.journal, payload, readers_done);
        }
        std::lock_guard guard(watch.recovery->lock);
        prune_finished_journals(*watch.recovery, watch.id);
    }
    watch.on_output.send(OrderedJson(std::string(PROCESS_EXIT_MARKER) + to_json_text(payload)));

    watch.team_group.reset();
    watch.team_lock.reset();
    watch.process = {};
}

}
