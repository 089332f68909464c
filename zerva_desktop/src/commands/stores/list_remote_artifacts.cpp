/*
 * Opens the verified .zerva/out chain and walks it from the top with an empty relative path. Any
 * failure to open or read out gives one fixed refusal.
 */
#include "commands/stores/list_remote_artifacts.hpp"

namespace zerva::desktop {

CommandResult<std::vector<RemoteArtifactEntry>> list_remote_artifacts(std::string const& workspace_root)
{
    auto unavailable = [] { return CommandError::attachment_rejected("Remote output directory is unavailable or linked"); };
    auto dirs = open_remote_out_dir(workspace_root);
    if (!dirs)
        return fail(unavailable());
    std::vector<RemoteArtifactEntry> entries;
    // Budget of names looked at, shared across every level of the walk.
    size_t examined = 0;
    if (!walk_remote_out(dirs->out, dirs->out.final_path, "", 0, entries, examined))
        return fail(unavailable());
    return entries;
}

}
