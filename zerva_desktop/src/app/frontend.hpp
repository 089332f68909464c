#pragma once

#include <zerva/window/asset_table.hpp>

namespace zerva::desktop {

// The front end built into the program (frontend/dist at build time).
[[nodiscard]] window::AssetTable const& frontend_assets();

}
