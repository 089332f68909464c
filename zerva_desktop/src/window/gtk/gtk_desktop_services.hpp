#pragma once

#include <memory>

#include "../backend.hpp"
#include "../desktop_services.hpp"

typedef struct _GtkApplication GtkApplication;

namespace zerva::window {

// Desktop integration over GIO/GTK. Every call runs on the main thread
// through `backend.post_to_main` and waits there for its outcome.
[[nodiscard]] std::unique_ptr<DesktopServices> create_gtk_desktop_services(GtkApplication* application, Backend& backend);

}
