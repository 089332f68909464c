#include "commands/previews/office/office_commands.hpp"

#include <array>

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

void preview_office_cancel_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto job_id = ZERVA_ARG(call, args.required<std::string>("jobId"));
    if (!is_valid_office_job_id(job_id))
        return call.resolver.reject(std::string(office_text::INVALID_JOB_ID));
    auto& state = call.application().state<OfficePreviewState>();
    call.resolver.resolve(OrderedJson(cancel_office_job(*state.jobs, job_id)));
}

constexpr std::array ROWS = {
    CommandRow { "preview_office", RunPlace::Task, preview_office_command },
    CommandRow { "preview_office_cancel", RunPlace::EventLoop, preview_office_cancel_command },
};

}

std::span<CommandRow const> office_command_rows()
{
    return ROWS;
}

}
