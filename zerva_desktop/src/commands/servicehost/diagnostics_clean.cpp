#include "commands/servicehost/diagnostics_clean.hpp"

#include <zerva/base/unicode_text.hpp>

#include "commands/servicehost/diagnostics_paths.hpp"
#include "commands/servicehost/diagnostics_redaction.hpp"
#include "commands/servicehost/diagnostics_text.hpp"
#include "commands/servicehost/host_line_reader.hpp"

namespace zerva::desktop {

using namespace diag;

std::string clean_diagnostic_line(std::string_view raw)
{
    auto decoded = decode_host_line(raw);
    auto line = strip_line_end(decoded);
    auto cleaned = scrub_line_paths(redact_diagnostic_line(line));
    return cap_line(std::move(cleaned), DIAGNOSTIC_LINE_MAX_CHARS);
}

bool is_blank_diagnostic_line(std::string_view raw)
{
    // A printable ASCII character survives decoding and redaction, so it
    // settles the question; only lines without one need the decoding.
    for (char c : raw) {
        if (c > ' ' && c < 0x7F)
            return false;
    }
    auto decoded = decode_host_line(raw);
    return trim_unicode_white_space(strip_line_end(decoded)).empty();
}

}
