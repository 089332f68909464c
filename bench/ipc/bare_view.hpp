#pragma once

#include <string>
#include <webkit/webkit.h>

namespace zerva::bench {

// A bare WebKitGTK view: its own context, the embedded front end served from
// the scheme "bare" without policy or page interface, and "bare://localhost/echo"
// answered at once inside the scheme callback: the floor of a custom-scheme
// round trip. "bareipc://localhost/" answers the same way to the page of
// "bare://localhost" as another origin, with the CORS headers the shell sends:
// the floor for a request of the shell's shape (cross-origin, a JSON body, a
// key header). `script` runs at document start in its pages.
WebKitWebView* open_bare_view(GtkApplication* application, std::string const& script);

}
