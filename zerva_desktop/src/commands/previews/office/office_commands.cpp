/*
 * Registers the two office preview commands. preview_office reads filePath, allowedRoot and an
 * optional jobId and hands them, with the preview state, the runtime and the call's resolver, to
 * run_office_preview, which answers the call. preview_office_cancel checks the jobId and cancels
 * that job through the state's job registry.
 */
#include "commands/previews/office/office_commands.hpp"

#include <array>

#include "commands/previews/office/office_error.hpp"
#include "commands/previews/office/office_job.hpp"
#include "commands/previews/office/office_messages.hpp"
#include "commands/previews/office/office_preview_task.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

void preview_office_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    auto job_id = ZERVA_ARG(call, args.optional<std::string>("jobId"));
    auto state = call.application().states().try_get<OfficePreviewState>();
    run_office_preview(std::move(state), call.application().runtime(), std::move(call.resolver), std::move(file_path),
        std::move(allowed_root), std::move(job_id));
}

// True when a registered job was cancelled, false when the id is remembered
// for a job still to come.
CommandResult<OrderedJson> cancel_office_preview(window::App& app, std::string const& job_id)
{
    // A malformed id fails here, before the job registry is touched.
    if (!is_valid_office_job_id(job_id))
        return fail(office_error(office_text::INVALID_JOB_ID));
    // The boolean from cancel_office_job is the whole answer: true for a registered job that was
    // cancelled, false for an id kept for a job still to come.
    return OrderedJson(cancel_office_job(*app.state<OfficePreviewState>().jobs, job_id));
}

void preview_office_cancel_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto job_id = ZERVA_ARG(call, args.required<std::string>("jobId"));
    answer(call, cancel_office_preview(call.application(), job_id));
}

// The preview runs as a task and the cancel on the event loop.
constexpr std::array OFFICE_ROWS = {
    CommandRow { "preview_office", RunPlace::Task, preview_office_command },
    CommandRow { "preview_office_cancel", RunPlace::EventLoop, preview_office_cancel_command },
};

}

std::span<CommandRow const> office_command_rows()
{
    return OFFICE_ROWS;
}

}
