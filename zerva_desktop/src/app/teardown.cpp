/*
 * Stops the app's long-lived child work one subsystem after another and counts what was stopped.
 * Office and media previews are optional states found with try_get, and each counts zero when
 * absent. Their counts are summed with the agent processes into the processes field, and terminal
 * sessions and language servers fill their own fields. The service host is shut down last and adds
 * no count.
 */
#include "app/teardown.hpp"

#include "commands/lsp/lsp_state.hpp"
#include "commands/process/process_state.hpp"
#include "commands/pty/pty_state.hpp"
#include "commands/servicehost/servicehost_state.hpp"
#include "commands/previews/media/media_sessions.hpp"
#include "commands/previews/office/office_job.hpp"
#include "commands/previews/office/office_state.hpp"

namespace zerva::desktop {

namespace {

// How long the teardown waits for cancelled conversions to remove their run
// folders; the converter itself is already ended by then.
constexpr std::chrono::milliseconds OFFICE_TEARDOWN_GRACE { 2000 };

uint64_t stop_office_previews(window::App& app)
{
    auto office = app.states().try_get<OfficePreviewState>();
    if (!office)
        return 0;
    // The grace period bounds how long shut_down_office_jobs waits; the number of jobs it reports
    // is added to the process count.
    return shut_down_office_jobs(*office->jobs, OFFICE_TEARDOWN_GRACE);
}

uint64_t stop_media_previews(window::App& app)
{
    auto media = app.states().try_get<MediaState>();
    if (!media)
        return 0;
    return stop_all_media_sessions(*media);
}

}

TeardownCounts teardown_all(window::App& app)
{
    TeardownCounts counts;
    counts.processes += stop_office_previews(app);
    counts.processes += stop_media_previews(app);
    counts.processes += stop_all_agent_processes(app.state<ProcessState>());
    counts.ptys = kill_all_pty_sessions(app.state<PtyState>());
    counts.lsps = kill_all_language_servers(app.state<LspState>());
    shutdown_service_host(app.state<ServiceHostState>());
    return counts;
}

}
