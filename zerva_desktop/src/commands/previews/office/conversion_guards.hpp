#pragma once

#include <memory>
#include <string>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include "commands/previews/office/office_job.hpp"

namespace zerva::desktop {

// Owns a conversion's run folder from its creation; dropping it removes the
// folder with everything in it (errors ignored). It counts as a live
// conversion in the registry meanwhile, so the teardown can wait for it.
class ConversionTempDir {
public:
    ConversionTempDir(std::string path, std::shared_ptr<OfficeJobs> jobs);
    ConversionTempDir(ConversionTempDir const&) = delete;
    ConversionTempDir& operator=(ConversionTempDir const&) = delete;
    ~ConversionTempDir();
    [[nodiscard]] std::string const& path() const { return m_path; }

private:
    std::string m_path;
    std::shared_ptr<OfficeJobs> m_jobs;
};

// Owns the started converter. Dropping it ends the converter if it still
// runs (its whole process group and tree, then the process) and whatever it
// left (end_leftovers), waits for it without a limit, and clears the running
// record of its job.
class ConverterGuard {
public:
    // `cgroup`, where the converter runs in one, must outlive the guard.
    ConverterGuard(os::ChildProcess child, os::SharedProcessHandle process, os::Cgroup const* cgroup, OfficeJob const& job)
        : m_child(std::move(child))
        , m_process(std::move(process))
        , m_cgroup(cgroup)
        , m_job(job)
    {
    }
    ConverterGuard(ConverterGuard const&) = delete;
    ConverterGuard& operator=(ConverterGuard const&) = delete;
    ~ConverterGuard();
    [[nodiscard]] os::SharedProcessHandle const& process() const { return m_process; }

    // Ends what is left of the converter, the process itself left unreaped:
    // every member of its cgroup (waited for, within a bound), and whatever
    // is left of its process group.
    void end_leftovers() const;

private:
    os::ChildProcess m_child;
    os::SharedProcessHandle m_process;
    os::Cgroup const* m_cgroup;
    OfficeJob const& m_job;
};

}
