// The probe-output parser over fuzzed probe JSON. What it reads is a
// playable duration (finite, above 0, at most the longest playable) and at
// least one stream, each index at most 1023, and the output was JSON.

#include <cmath>
#include <fuzz_check.hpp>
#include <zerva/base/json.hpp>

#include "commands/previews/media/media_policy.hpp"
#include "commands/previews/media/media_probe.hpp"

using namespace zerva::desktop;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static MediaPolicy const policy = *parse_media_policy(media_policy_document());
    auto output = zerva::fuzz::as_text(data, size);
    auto info = parse_probe_output(output, policy);
    if (!info) {
        FUZZ_CHECK(!info.error().empty());
        return 0;
    }
    FUZZ_CHECK(zerva::parse_json(output).has_value());
    FUZZ_CHECK(std::isfinite(info->duration) && info->duration > 0 && info->duration <= policy.maxDurationSeconds);
    FUZZ_CHECK(info->videoIndex || info->audioIndex);
    FUZZ_CHECK(!info->videoIndex || *info->videoIndex <= 1023);
    FUZZ_CHECK(!info->audioIndex || *info->audioIndex <= 1023);
    return 0;
}
