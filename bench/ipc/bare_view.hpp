#pragma once

#include <string>
#include <webkit/webkit.h>

namespace zerva::bench {

// A bare WebKitGTK view: its own context, the embedded front end served from
// the scheme "bare" without policy or page interface, and "bare://localhost/echo"
// answered at once inside the scheme callback: the floor of a custom-scheme
// round trip. `script` runs at document start in its pages.
WebKitWebView* open_bare_view(GtkApplication* application, std::string const& script);

}
