#pragma once

#include <optional>
#include <string>

namespace zerva::desktop {

// Frees a save's texts once its answer is on its way. A text of many
// megabytes is unmapped when freed, and the unmap holds the process's memory
// map exclusively while it drops every page (tens of milliseconds for
// 64 MiB), stalling every thread that faults meanwhile, the one taking the
// answer included. Its pages are dropped first under the shared hold, which
// faulting threads do not wait for, so the unmap itself is short.
void release_text(std::string& text);
void release_text(std::optional<std::string>& text);

}
