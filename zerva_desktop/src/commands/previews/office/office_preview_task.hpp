#pragma once

#include <memory>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>

#include "commands/previews/office/office_state.hpp"
#include <zerva/window/resolver.hpp>
#include <zerva/window/runtime.hpp>

namespace zerva::desktop {

// Runs one preview_office call to its answer: registers the job, resolves
// the document, waits for the engine check and the conversion slot (both
// waits cost no thread and give way to a cancel), converts on the blocking
// pool and answers with the PDF's bytes or one message.
void run_office_preview(std::shared_ptr<OfficePreviewState> state, window::Runtime& runtime, window::Resolver resolver,
    std::string file_path, std::string allowed_root, std::optional<std::string> job_id);

}
