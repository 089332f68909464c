/*
 * Keeps the registry of office preview jobs in a shared OfficeJobs, guarded throughout by its
 * lock. register_office_job stores a cancel sender under the job's id and hands back an OfficeJob
 * that holds the matching receiver. cancel_office_job either sets that sender or, for an id not
 * yet registered, remembers the id in a bounded pre-cancel queue that a later registration
 * consumes. set_running_office_job allows one recorded converter process at a time. Dropping the
 * OfficeJob undoes all of this. shut_down_office_jobs refuses new jobs, cancels every registered
 * one, ends the running converter and waits briefly for live conversions to reach zero.
 */
#include "commands/previews/office/office_job.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <zerva/base/log.hpp>
#include <zerva/os/process_tree.hpp>

#include "commands/previews/office/office_error.hpp"
#include "commands/previews/office/office_messages.hpp"

namespace zerva::desktop {

bool is_valid_office_job_id(std::string_view id)
{
    // The length is tested before any character is scanned; the 38-byte default ids fall inside
    // the 32 to 64 range.
    if (id.size() < 32 || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string make_default_office_job_id(uint64_t pid, uint64_t number)
{
    // Both numbers are zero-padded, so pid 4321 and number 7 give
    // "native-0000004321-00000000000000000007", which is 7 + 10 + 1 + 20 = 38 bytes, all from the
    // accepted set.
    return fmt::format("native-{:010}-{:020}", pid, number);
}

OfficeJob::~OfficeJob()
{
    // m_jobs is empty only in an OfficeJob that has been moved from, so only the live object
    // releases the registration.
    if (!m_jobs)
        return;
    // clear_running_conversion takes jobs.lock itself, so it runs before the guard below is taken.
    clear_running_conversion(*this);
    CancelSignal::Sender sender;
    {
        std::lock_guard guard(m_jobs->lock);
        if (auto it = m_jobs->jobs.find(m_id); it != m_jobs->jobs.end()) {
            sender = std::move(it->second);
            m_jobs->jobs.erase(it);
        }
        // A remembered cancel of this id is dropped as well, so a later job that reuses the id
        // does not start out cancelled.
        std::erase(m_jobs->pre_cancelled, m_id);
        // The sender goes under the lock, as a cancel would set it.
        sender.release();
    }
}

CommandResult<OfficeJob> register_office_job(std::shared_ptr<OfficeJobs> const& jobs, std::string id)
{
    std::lock_guard guard(jobs->lock);
    // The checks run in a fixed order (shutdown, duplicate id, capacity), so a duplicate id is
    // reported even when the registry is full.
    if (jobs->shutting_down)
        return fail(office_error(office_text::SHUTTING_DOWN));
    if (jobs->jobs.contains(id))
        return fail(office_error(office_text::JOB_ID_IN_USE));
    if (jobs->jobs.size() >= OFFICE_MAX_JOBS)
        return fail(office_error(office_text::TOO_MANY_JOBS));
    // Consuming the remembered cancel here means it applies to exactly one registration, which
    // starts with its signal already set.
    bool pre_cancelled = std::erase(jobs->pre_cancelled, id) > 0;
    auto [sender, receiver] = CancelSignal::make(pre_cancelled);
    jobs->jobs.emplace(id, std::move(sender));
    return OfficeJob(std::move(id), jobs, std::move(receiver));
}

bool is_office_job_cancelled(OfficeJob const& job)
{
    auto now = job.cancel_signal().read();
    // A dead sender means the registry entry is gone, for example after shutdown or release, and
    // that also counts as cancelled.
    return now.value || !now.sender_alive;
}

CommandResult<void> check_office_job_cancelled(OfficeJob const& job)
{
    // Unlike is_office_job_cancelled, this looks only at the set value and ignores a dropped
    // sender.
    if (job.cancel_signal().read().value)
        return fail(office_error(office_text::CANCELLED));
    return {};
}

CommandResult<void> set_running_office_job(OfficeJob const& job, os::SharedProcessHandle process)
{
    auto& jobs = job.jobs();
    std::lock_guard guard(jobs.lock);
    // shut_down_office_jobs sets shutting_down and takes the running record under this same lock,
    // so no converter can be recorded after shutdown has taken it.
    if (jobs.shutting_down || job.cancel_signal().read().value)
        return fail(office_error(office_text::CANCELLED));
    if (jobs.running)
        return fail(office_error(office_text::CONVERSION_RUNNING));
    jobs.running = RunningConversion { job.id(), std::move(process) };
    return {};
}

void clear_running_conversion(OfficeJob const& job)
{
    // The removed record lives in dropped until the function returns, so its process handle is
    // destroyed after the lock is released.
    std::optional<RunningConversion> dropped;
    {
        std::lock_guard guard(job.jobs().lock);
        auto& running = job.jobs().running;
        if (running && running->job_id == job.id())
            dropped = std::exchange(running, std::nullopt);
    }
}

bool cancel_office_job(OfficeJobs& jobs, std::string const& id)
{
    std::lock_guard guard(jobs.lock);
    if (auto it = jobs.jobs.find(id); it != jobs.jobs.end()) {
        // Only a registered job returns true. An unknown id falls through and is remembered for a
        // later registration.
        it->second.send(true);
        return true;
    }
    // An id that is already remembered is not added a second time.
    if (std::find(jobs.pre_cancelled.begin(), jobs.pre_cancelled.end(), id) != jobs.pre_cancelled.end())
        return false;
    // The queue is capped at OFFICE_PRECANCEL_LIMIT, and the oldest remembered id is dropped to
    // make room.
    if (jobs.pre_cancelled.size() >= OFFICE_PRECANCEL_LIMIT)
        jobs.pre_cancelled.pop_front();
    jobs.pre_cancelled.push_back(id);
    return false;
}

uint64_t shut_down_office_jobs(OfficeJobs& jobs, std::chrono::milliseconds grace)
{
    std::optional<RunningConversion> running;
    {
        std::lock_guard guard(jobs.lock);
        jobs.shutting_down = true;
        for (auto& [id, sender] : jobs.jobs)
            sender.send(true);
        // The running record is taken out under the lock, but its process tree is ended after the
        // lock is released.
        running = std::exchange(jobs.running, std::nullopt);
    }
    uint64_t count = 0;
    if (running) {
        // count becomes 1 only when the tree is ended without error. A failure is logged and still
        // returns 0.
        if (auto ended = os::terminate_process_tree(running->process); ended)
            count = 1;
        else
            log_line(fmt::format(fmt::runtime(office_text::CONVERSION_SHUTDOWN_FAILED), ended.error().display()));
        running.reset();
    }
    // The cancelled conversions end on their own threads; a short wait lets
    // them remove their run folders before the shell exits.
    std::unique_lock guard(jobs.lock);
    // The wait stops when live_conversions reaches zero or when grace runs out. Its result does
    // not change the returned count.
    jobs.conversions_changed.wait_for(guard, grace, [&] { return jobs.live_conversions == 0; });
    return count;
}

}
