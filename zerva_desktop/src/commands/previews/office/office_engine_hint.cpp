#include "commands/previews/office/office_engine_hint.hpp"

// The build folder of this program, given by the build.
#ifndef ZERVA_OFFICE_RECORD_COMMAND
#define ZERVA_OFFICE_RECORD_COMMAND "cmake --build <build folder> --target office_engine_record"
#endif

namespace zerva::desktop {

std::string_view office_engine_refresh_hint()
{
    return "；LibreOffice 更新后请运行 " ZERVA_OFFICE_RECORD_COMMAND " 并重新构建";
}

}
