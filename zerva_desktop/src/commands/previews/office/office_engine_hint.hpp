#pragma once

#include <string_view>

namespace zerva::desktop {

// Appended to the failures a system update of the converter causes: the
// manifest and the release record were made from the files installed at
// build time, and this names the command that makes them again.
[[nodiscard]] std::string_view office_engine_refresh_hint();

}
