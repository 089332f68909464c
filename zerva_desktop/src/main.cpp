/*
 * Starts the desktop program with the GTK shell builder as its window factory.
 */
#include "app/run.hpp"
#include <zerva/window/gtk/gtk_shell_builder.hpp>

int main(int argc, char** argv)
{
    return zerva::desktop::run(argc, argv, zerva::window::create_gtk_shell_builder);
}
