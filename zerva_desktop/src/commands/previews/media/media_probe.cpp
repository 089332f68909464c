/*
 * Runs the probe tool on a source and turns its JSON into ProbeInfo. probe_media spawns the
 * process with its own deadline. collect_probe_output drains stdout from the output queue in 50 ms
 * polls, checking cancel, the deadline and the size limit, then waits for a clean exit, and the
 * process is closed on every path. parse_probe_output picks the streams and the duration, and
 * media_segment_count must accept that duration.
 */
#include "commands/previews/media/media_probe.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <zerva/base/json.hpp>

#include "commands/previews/media/media_process.hpp"

namespace zerva::desktop {

namespace {

constexpr auto PROBE_POLL = std::chrono::milliseconds(50);

Result<std::string, std::string> collect_probe_output(MediaProcess& process, std::chrono::steady_clock::time_point deadline, MediaPolicy const& policy)
{
    auto& job = process.job();
    if (!process.output())
        return fail(std::string("媒体探测输出不可用"));
    // The receiver is moved out and the slot emptied, so leaving this function on any path closes
    // the queue from this end and frees a reader thread blocked in send.
    auto receiver = std::move(*process.output());
    process.output().reset();
    std::string buffer;
    for (;;) {
        // Cancel and the deadline are checked before each wait, so either one ends the loop within
        // one poll.
        if (auto cancelled = media_cancelled_error(job))
            return fail(*cancelled);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(std::string("媒体信息读取超时"));
        auto received = receiver.receive(PROBE_POLL);
        if (std::holds_alternative<OutputEnded>(received))
            break;
        if (std::holds_alternative<OutputTimedOut>(received))
            continue;
        auto& item = std::get<OutputItem>(received);
        if (auto* failure = std::get_if<OutputReadFailure>(&item))
            return fail(failure->text);
        auto& chunk = std::get<OutputChunk>(item);
        // The limit counts the new chunk together with the bytes so far: with a limit of 100 and
        // 90 bytes buffered, a 20-byte chunk is refused.
        if (buffer.size() + chunk.bytes.size() > policy.maxProbeBytes)
            return fail(std::string("媒体信息超过限制"));
        buffer += chunk.bytes;
    }
    // The output counts only if the tool also exits cleanly within the same deadline.
    if (auto failed = media_exit_error(process, deadline))
        return fail(*failed);
    return buffer;
}

// A cover picture has disposition.attached_pic set to a positive integer; any other form, or no
// disposition object, means the stream is not one.
bool is_cover_picture(Json const& stream)
{
    auto disposition = stream.find("disposition");
    if (disposition == stream.end() || !disposition->is_object())
        return false;
    auto attached = disposition->find("attached_pic");
    if (attached == disposition->end())
        return false;
    if (attached->is_number_unsigned())
        return attached->get<uint64_t>() != 0;
    if (attached->is_number_integer())
        return attached->get<int64_t>() > 0;
    return false;
}

bool has_codec_type(Json const& stream, std::string_view type)
{
    if (!stream.is_object())
        return false;
    auto found = stream.find("codec_type");
    return found != stream.end() && found->is_string() && found->get_ref<std::string const&>() == type;
}

// Only a string counts; a numeric or missing duration gives nullptr, so the caller falls through
// to the next holder.
Json const* duration_text(Json const* holder)
{
    if (!holder || !holder->is_object())
        return nullptr;
    auto found = holder->find("duration");
    if (found == holder->end() || !found->is_string())
        return nullptr;
    return &*found;
}

// The whole text must be one number: '+12.5' gives 12.5, while '12.5s', '' and '+' give nothing.
std::optional<double> parse_real(std::string const& text)
{
    double value = 0;
    char const* begin = text.data();
    char const* end = text.data() + text.size();
    // from_chars takes no leading "+", which a decimal number may carry.
    if (begin != end && *begin == '+')
        ++begin;
    auto [ptr, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

Result<uint32_t, std::string> stream_index(Json const& stream)
{
    auto found = stream.find("index");
    if (found == stream.end() || !found->is_number_unsigned() || found->get<uint64_t>() > 1023)
        return fail(std::string("媒体轨道无效"));
    return static_cast<uint32_t>(found->get<uint64_t>());
}

}

// The source is read from standard input, which spawn_media_process connects to the opened source
// file.
std::vector<std::string> ffprobe_args(MediaPolicy const& policy)
{
    return {
        "-v", "error",
        "-protocol_whitelist", policy.inputProtocols,
        "-format_whitelist", policy.inputFormats,
        "-show_entries", "format=duration:stream=index,codec_type,codec_name,width,height,duration:stream_disposition=attached_pic",
        "-of", "json",
        "-i", "file:/dev/stdin",
    };
}

Result<std::string, std::string> probe_media(std::string const& probe_program, std::vector<std::string> const& args,
    AllowedPath const& source, std::shared_ptr<MediaProducerJob> probe_job, MediaPolicy const& policy)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(policy.probeTimeoutMs);
    auto process = TRY(spawn_media_process(probe_program, args, source, std::nullopt, std::move(probe_job)));
    auto output = collect_probe_output(process, deadline, policy);
    // The process is closed before returning, so a tool still running is killed and reaped even
    // after a failure.
    close_producer_job(process);
    return output;
}

Result<ProbeInfo, std::string> parse_probe_output(std::string_view output, MediaPolicy const& policy)
{
    auto root = parse_json(output);
    if (!root)
        return fail(std::string("无法读取媒体轨道信息"));
    if (!root->is_object())
        return fail(std::string("媒体没有轨道信息"));
    auto streams = root->find("streams");
    if (streams == root->end() || !streams->is_array())
        return fail(std::string("媒体没有轨道信息"));
    Json const* video = nullptr;
    Json const* audio = nullptr;
    // Each slot keeps the first matching stream. A video stream marked as a cover picture is
    // passed over, and later video streams are still considered.
    for (auto const& stream : *streams) {
        if (!video && has_codec_type(stream, "video") && !is_cover_picture(stream))
            video = &stream;
        if (!audio && has_codec_type(stream, "audio"))
            audio = &stream;
    }
    Json const* format = nullptr;
    if (auto found = root->find("format"); found != root->end())
        format = &*found;
    Json const* text = duration_text(format);
    if (!text)
        text = duration_text(video);
    if (!text)
        text = duration_text(audio);
    if (!text)
        return fail(std::string("媒体时长不可用"));
    auto duration = parse_real(text->get_ref<std::string const&>());
    if (!duration)
        return fail(std::string("媒体时长不可用"));
    // The duration must be accepted by media_segment_count before any stream index is read.
    TRY(media_segment_count(*duration, policy));
    ProbeInfo info;
    info.duration = *duration;
    if (video)
        info.videoIndex = TRY(stream_index(*video));
    if (audio)
        info.audioIndex = TRY(stream_index(*audio));
    // This runs after the index reads, so a bad index on a found stream is reported first.
    if (!video && !audio)
        return fail(std::string("文件没有可播放的音视频轨道"));
    return info;
}

}
