#pragma once

#include <cstddef>

namespace zerva::desktop {

// The language-server sessions.
struct LspState {
};

// Teardown step: removes and stops every session; returns how many.
size_t kill_all_language_servers(LspState& state);

}
