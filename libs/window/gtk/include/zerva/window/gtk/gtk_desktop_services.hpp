#pragma once

#include <memory>

#include <zerva/window/backend.hpp>
#include <zerva/window/desktop_services.hpp>

typedef struct _GtkApplication GtkApplication;

namespace zerva::window {

// The object data key under which a GtkWindow carries its window label
// ("main", ...); the folder picker is modal to the window labelled "main".
inline constexpr char const* WINDOW_LABEL_DATA_KEY = "zerva-window-label";

// Desktop integration over GIO/GTK. Every call runs on the main thread
// through `backend.post_to_main` and waits there for its outcome, so calls
// must come from other threads (a call from the main thread fails at once
// instead of deadlocking). `application` may be null (no parent window).
[[nodiscard]] std::unique_ptr<DesktopServices> create_gtk_desktop_services(GtkApplication* application, Backend& backend);

}
