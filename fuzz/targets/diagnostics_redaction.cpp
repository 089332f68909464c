// The service host's diagnostics cleaning over a line holding a planted
// secret in one of the forms the redaction promises to hide, between fuzzed
// text. The cleaned line never shows the secret, is UTF-8, holds at most the
// capped number of characters, and is empty exactly when the line is blank.
//
// Two plain words stand before the secret's form: whatever value the fuzzed
// text before them opens, the redaction has ended it by then, so the form is
// read on its own. The fuzzed text cannot spell the secret (its "Q" bytes are
// lowered).

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <fuzz_check.hpp>
#include <zerva/base/unicode_text.hpp>
#include <zerva/base/utf8.hpp>

#include "commands/servicehost/diagnostics_clean.hpp"
#include "commands/servicehost/diagnostics_redaction.hpp"

using namespace zerva::desktop;

namespace {

constexpr std::string_view SECRET = "Q7mQ2xQ9vQ";

constexpr std::array<std::string_view, 11> FORMS = {
    "sk-{}",
    "Bearer {}",
    "token={}",
    "X-Api-Key={}",
    "api_key: {}",
    "password = {}",
    "secret: {}",
    "{\"apiKey\":\"{}\"}",
    "Authorization: Basic {}",
    "authorization: Bearer {} ok",
    "Authorization=Bearer {}",
};

std::string without_q(std::string text)
{
    std::replace(text.begin(), text.end(), 'Q', 'q');
    return text;
}

std::string planted(std::string_view form)
{
    std::string out(form);
    auto at = out.find("{}");
    out.replace(at, 2, SECRET);
    return out;
}

size_t code_points(std::string_view text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}

// The paths cleaned depend on the home folder: fix it to one outside /home
// (root's), which takes a rule of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("HOME", "/root", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    auto form = FORMS[input.ConsumeIntegralInRange<size_t>(0, FORMS.size() - 1)];
    auto before = without_q(input.ConsumeRandomLengthString(256));
    auto after = without_q(input.ConsumeRemainingBytesAsString());
    auto line = before + " then then " + planted(form) + " " + after;

    auto cleaned = clean_diagnostic_line(line);
    FUZZ_CHECK(cleaned.find(SECRET) == std::string::npos);
    auto redacted = redact_diagnostic_line(zerva::lossy_utf8(line));
    FUZZ_CHECK(redacted.find(SECRET) == std::string::npos);

    // The fuzzed text alone, as the host would write it.
    auto raw = before + after;
    auto alone = clean_diagnostic_line(raw);
    FUZZ_CHECK(zerva::is_valid_utf8(alone));
    FUZZ_CHECK(code_points(alone) <= DIAGNOSTIC_LINE_MAX_CHARS + 1);
    FUZZ_CHECK(is_blank_diagnostic_line(raw) == alone.empty());
    return 0;
}
