// The settings reader. Settings it reads, rendered as the settings file and
// as compact JSON, read back as the same settings; a refusal has a message.

#include <fuzz_check.hpp>

#include "commands/stores/app_settings.hpp"

using namespace zerva::desktop;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto settings = parse_app_settings(zerva::fuzz::as_text(data, size));
    if (!settings) {
        FUZZ_CHECK(!settings.error().empty());
        return 0;
    }
    auto file = render_settings_file(*settings);
    FUZZ_CHECK(file.starts_with("{\n") && file.ends_with("\n}"));
    auto from_file = parse_app_settings(file);
    FUZZ_CHECK(from_file && *from_file == *settings);
    auto from_compact = parse_app_settings(render_settings_compact(*settings));
    FUZZ_CHECK(from_compact && *from_compact == *settings);
    return 0;
}
