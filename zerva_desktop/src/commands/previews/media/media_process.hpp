#pragma once

#include <chrono>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include "commands/previews/media/media_output_queue.hpp"
#include "commands/previews/media/media_records.hpp"

namespace zerva::desktop {

inline constexpr std::string_view MEDIA_CANCELLED = "媒体预览已取消";

// Starts a detached thread for a media run; a process that cannot start one
// cannot keep any of its promises, so it logs why and aborts.
void start_media_thread(std::function<void()> body);

// The first bytes of a tool's standard error; the rest is read and dropped
// so the tool never blocks on a full pipe.
struct ToolErrors {
    static constexpr size_t KEPT_BYTES = 8192;
    std::mutex lock;
    std::string bytes;
    // Set when the reader saw the end of the pipe: after the tool's exit the
    // last bytes may still be on their way.
    bool finished { false };
    std::condition_variable changed;
};

// A started media tool, owned by the thread that started it. Closing it
// (close_producer_job, or the destructor) kills it if it still runs, drops
// the output queue, unregisters it from its job and reaps it, exactly once.
class MediaProcess {
public:
    MediaProcess(MediaProcess&& other) noexcept = default;
    MediaProcess& operator=(MediaProcess&&) = delete;
    ~MediaProcess();

    [[nodiscard]] pid_t pid() const { return m_handle.pid(); }
    [[nodiscard]] os::SharedProcessHandle const& handle() const { return m_handle; }
    [[nodiscard]] MediaProducerJob& job() const { return *m_job; }
    // The output receiver; empty once taken or closed.
    [[nodiscard]] std::optional<OutputReceiver>& output() { return m_output; }
    [[nodiscard]] std::shared_ptr<ToolErrors> const& errors() const { return m_errors; }

private:
    friend Result<MediaProcess, std::string> spawn_media_process(std::string const&, std::vector<std::string> const&,
        AllowedPath const&, std::optional<std::string> const&, std::shared_ptr<MediaProducerJob>);
    friend void close_producer_job(MediaProcess& process);
    MediaProcess() = default;

    os::SharedProcessHandle m_handle;
    std::optional<OutputReceiver> m_output;
    std::shared_ptr<ToolErrors> m_errors;
    std::shared_ptr<MediaProducerJob> m_job;
    bool m_closed { false };
};

// "媒体预览已取消" once the job is cancelled.
[[nodiscard]] std::optional<std::string> media_cancelled_error(MediaProducerJob const& job);

// Starts a media tool with the source file as its standard input (opened
// through the root the policy pinned, without blocking; only a regular
// file), its stdout and stderr piped, this
// program's environment without FFREPORT, leading a process group of its
// own, and registers it in the job. A job cancelled before the registration
// refuses the start, after killing and reaping the tool.
[[nodiscard]] Result<MediaProcess, std::string> spawn_media_process(std::string const& program, std::vector<std::string> const& args,
    AllowedPath const& source, std::optional<std::string> const& working_folder, std::shared_ptr<MediaProducerJob> job);

// Waits for the tool's end until `deadline`, polling every 10 ms and noticing
// a cancel within that time. Nothing for exit code 0; otherwise the collected
// error output, or "媒体转换失败" when there is none, "媒体引擎结束超时" at the
// deadline (the tool is left for close_producer_job), "媒体预览已取消".
[[nodiscard]] std::optional<std::string> media_exit_error(MediaProcess& process, std::chrono::steady_clock::time_point deadline);

// Ends and reaps the tool; idempotent.
void close_producer_job(MediaProcess& process);

// Takes the registered process out of the job's slot (so no later stop can
// signal it) without touching the process.
void unregister_job_process(MediaProducerJob& job);

}
