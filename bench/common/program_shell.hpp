#pragma once

#include <memory>
#include <zerva/window/gtk/gtk_shell.hpp>
#include <zerva/window/invoke_key.hpp>

#include "app/config.hpp"
#include "app/startup.hpp"

namespace zerva::bench {

// The program's own shell, with its host context and every registration the
// program makes, for a benchmark to drive; null when it cannot be built.
inline std::unique_ptr<window::GtkShell> build_program_shell()
{
    auto context = desktop::build_host_context();
    if (!context)
        return nullptr;
    window::GtkShellBuilder builder(*window::generate_invoke_key());
    desktop::register_application(builder);
    auto shell = builder.build_gtk(std::move(*context));
    if (!shell)
        return nullptr;
    return std::move(*shell);
}

}
