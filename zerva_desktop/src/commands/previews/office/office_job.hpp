#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include "commands/previews/office/office_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// 32 to 64 bytes of A-Z, a-z, 0-9 and "-".
[[nodiscard]] bool is_valid_office_job_id(std::string_view id);
// "native-" + pid (10 digits) + "-" + number (20 digits): 38 bytes.
[[nodiscard]] std::string make_default_office_job_id(uint64_t pid, uint64_t number);

// One registered job. Dropping it releases the job: its running record (if
// it is the running one) goes, its entry leaves the registry (which wakes
// every wait on its signal) and its id leaves the pre-cancel ring.
class OfficeJob {
public:
    OfficeJob(std::string id, std::shared_ptr<OfficeJobs> jobs, CancelSignal::Receiver cancel)
        : m_id(std::move(id))
        , m_jobs(std::move(jobs))
        , m_cancel(std::move(cancel))
    {
    }
    OfficeJob(OfficeJob&&) noexcept = default;
    OfficeJob& operator=(OfficeJob&&) = delete;
    OfficeJob(OfficeJob const&) = delete;
    ~OfficeJob();

    [[nodiscard]] std::string const& id() const { return m_id; }
    [[nodiscard]] OfficeJobs& jobs() const { return *m_jobs; }
    [[nodiscard]] CancelSignal::Receiver const& cancel_signal() const { return m_cancel; }

private:
    std::string m_id;
    std::shared_ptr<OfficeJobs> m_jobs;
    CancelSignal::Receiver m_cancel;
};

// Registers a job under `id` (already validated): refused while shutting
// down, for an id in use and with OFFICE_MAX_JOBS registered; a remembered
// cancel of the id is consumed and the job starts cancelled.
[[nodiscard]] CommandResult<OfficeJob> register_office_job(std::shared_ptr<OfficeJobs> const& jobs, std::string id);

// True once the job's signal is set, or its entry is gone.
[[nodiscard]] bool is_office_job_cancelled(OfficeJob const& job);
// "页面预览已取消" once cancelled.
[[nodiscard]] CommandResult<void> check_office_job_cancelled(OfficeJob const& job);

// Records the started converter as running; refused for a cancelled job,
// while shutting down, and while another conversion is recorded.
[[nodiscard]] CommandResult<void> set_running_office_job(OfficeJob const& job, os::SharedProcessHandle process);
// Drops the running record if it is this job's.
void clear_running_conversion(OfficeJob const& job);

// Sets the registered job's signal (true), or remembers the id (false).
[[nodiscard]] bool cancel_office_job(OfficeJobs& jobs, std::string const& id);

// The office step of the teardown: refuses new jobs, cancels every
// registered one, ends the running converter's tree and waits up to `grace`
// for the conversions to remove their run folders. 1 when a running
// converter was ended.
uint64_t shut_down_office_jobs(OfficeJobs& jobs, std::chrono::milliseconds grace);

}
