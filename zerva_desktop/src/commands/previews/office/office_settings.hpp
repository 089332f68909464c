#pragma once

#include <string>

#include "commands/previews/office/office_state.hpp"

namespace zerva::desktop {

// The installed LibreOffice's layout with the release record built in.
[[nodiscard]] OfficeEngineLayout office_engine_layout();

// The program's settings: run folders under `cache_root`, the converter at
// the configured installation, its manifest in `resource_folder`
// ("<resources>/preview/office").
[[nodiscard]] OfficePreviewSettings office_preview_settings(std::string cache_root, std::string const& resource_folder);

}
