#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include "commands/previews/web/web_preview_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// 32 to 64 bytes, each an ASCII letter, digit or "-".
[[nodiscard]] bool is_valid_web_preview_token(std::string_view token);

// Registers an HTML file under the page's token: {"token", "url"}. Reads
// nothing of the file; the scheme serves it when the view asks.
[[nodiscard]] CommandResult<OrderedJson> open_web_preview(WebPreviewState& state, std::string const& file_path,
    std::string const& allowed_root, std::string const& token);

// A copy of the preview's diagnostics; empty for an unknown token.
[[nodiscard]] std::vector<std::string> web_preview_diagnostics(WebPreviewState& state, std::string const& token);

// Forgets a preview, if registered.
void remove_web_preview(WebPreviewState& state, std::string const& token);

// Keeps the first ten distinct messages of a registered preview.
void record_web_preview_diagnostic(WebPreviewState& state, std::string const& token, std::string message);

}
