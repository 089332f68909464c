#pragma once

#include <string>
#include <zerva/window/shell.hpp>

#include "commands/previews/web/web_preview_response.hpp"
#include "commands/previews/web/web_preview_state.hpp"

namespace zerva::desktop {

// Answers one request of the preview scheme: only to the preview view on
// show, only GET and HEAD, only files of the preview's folder whose type the
// policy lists, within its limits. A refusal after the method check is a 404
// whose body is the reason, also recorded in the preview's diagnostics.
// Never a redirect, range, 304 or 500. Runs on a blocking-pool thread; no
// lock is held while the file is opened or read.
[[nodiscard]] StaticResponse serve_web_preview_request(WebPreviewState& state, std::string const& label, window::SchemeRequest const& request);

}
