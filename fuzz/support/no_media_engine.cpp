// The fuzz build copies no media engine, so its manifest (generated beside
// the engine in the program's build) is empty; no target starts the engine.

#include "commands/previews/media/media_engine.hpp"

namespace zerva::desktop {

std::string_view media_engine_manifest()
{
    return {};
}

}
