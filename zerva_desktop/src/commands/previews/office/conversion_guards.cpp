#include "commands/previews/office/conversion_guards.hpp"

#include <filesystem>
#include <signal.h>
#include <zerva/os/process_tree.hpp>

namespace zerva::desktop {

namespace {

// A killed member is gone at once unless it is stuck in the kernel.
constexpr std::chrono::milliseconds LEFTOVER_WAIT { 2000 };

}

ConversionTempDir::ConversionTempDir(std::string path, std::shared_ptr<OfficeJobs> jobs)
    : m_path(std::move(path))
    , m_jobs(std::move(jobs))
{
    std::lock_guard guard(m_jobs->lock);
    ++m_jobs->live_conversions;
}

ConversionTempDir::~ConversionTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    {
        std::lock_guard guard(m_jobs->lock);
        --m_jobs->live_conversions;
    }
    m_jobs->conversions_changed.notify_all();
}

void ConverterGuard::end_leftovers() const
{
    if (m_cgroup) {
        (void)m_cgroup->kill();
        (void)m_cgroup->wait_empty(LEFTOVER_WAIT);
    }
    // The converter forks its real worker; anything of its group that is
    // left goes too, while the unreaped leader keeps the group id ours.
    (void)m_process.signal_group(SIGKILL);
}

ConverterGuard::~ConverterGuard()
{
    if (!m_process.has_exited()) {
        (void)os::terminate_process_tree(m_process);
        (void)m_process.send_signal(SIGKILL);
    }
    end_leftovers();
    (void)m_process.wait();
    clear_running_conversion(m_job);
}

}
