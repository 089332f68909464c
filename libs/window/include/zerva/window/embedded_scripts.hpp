#pragma once

#include <string_view>

// Written at build time from src/ipc.js and src/dialog.js.
namespace zerva::window {

extern std::string_view const IPC_SCRIPT;
extern std::string_view const DIALOG_SCRIPT;

}
