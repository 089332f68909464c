#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

#include "commands/previews/media/media_records.hpp"

namespace zerva::desktop {

// The probe's argument list: JSON of the format duration and of the
// streams, read from standard input under the policy's protocols and
// formats.
[[nodiscard]] std::vector<std::string> ffprobe_args(MediaPolicy const& policy);

// Runs the probe on the source and answers its whole standard output, within
// the policy's deadline and size limit. A cancel of `probe_job` ends it
// within one poll (50 ms). The process is closed on every path.
[[nodiscard]] Result<std::string, std::string> probe_media(std::string const& probe_program, std::vector<std::string> const& args,
    AllowedPath const& source, std::shared_ptr<MediaProducerJob> probe_job, MediaPolicy const& policy);

// The duration and the streams to play from the probe's JSON: the first real
// video stream (cover pictures skipped), the first audio stream, the
// duration from the first duration string found (format, then the chosen
// video, then the chosen audio stream).
[[nodiscard]] Result<ProbeInfo, std::string> parse_probe_output(std::string_view output, MediaPolicy const& policy);

}
