/*
 * Starts a media tool as a child in its own process group, with the opened source file as stdin
 * and both output pipes captured, and ties it to a MediaProducerJob. Each process gets two
 * detached threads: one forwards stdout into a bounded OutputQueue, the other keeps the first
 * bytes of stderr in a shared ToolErrors. While the tool runs, the job's process slot holds its
 * handle under slot_lock. The slot is cleared before the reap, either by media_exit_error after a
 * normal exit or by close_producer_job, which the MediaProcess destructor also calls.
 */
#include "commands/previews/media/media_process.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/detached_thread.hpp>
#include <zerva/os/io_error.hpp>

#include "commands/previews/reads/preview_target.hpp"

namespace zerva::desktop {

namespace {

constexpr size_t OUTPUT_READ_BYTES = 65536;
constexpr size_t ERROR_READ_BYTES = 4096;

// Ends at end of file, at a read error (sent as one failure item), or when a send is refused
// because the receiver is gone. The sender's destructor then closes the queue so the receiver sees
// the end.
void forward_process_stdout(OutputSender sender, os::UniqueFd pipe)
{
    std::string buffer(OUTPUT_READ_BYTES, '\0');
    for (;;) {
        ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            (void)sender.send(OutputReadFailure { os::IoError::last().display() });
            return;
        }
        if (got == 0)
            return;
        if (!sender.send(OutputChunk { buffer.substr(0, static_cast<size_t>(got)) }))
            return;
    }
}

// Keeps at most KEPT_BYTES and drops the rest, but reads on to end of file so the tool is not left
// writing into a full pipe.
void collect_process_stderr(std::shared_ptr<ToolErrors> errors, os::UniqueFd pipe)
{
    char buffer[ERROR_READ_BYTES];
    for (;;) {
        ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and a read error both mark the output finished and wake any waiter.
        if (got <= 0) {
            std::lock_guard guard(errors->lock);
            errors->finished = true;
            errors->changed.notify_all();
            return;
        }
        std::lock_guard guard(errors->lock);
        // room is 0 once the cap is reached, so later reads append nothing.
        size_t room = ToolErrors::KEPT_BYTES - errors->bytes.size();
        errors->bytes.append(buffer, std::min(room, static_cast<size_t>(got)));
    }
}

// The source as the tool's stdin, opened through its root: a link swapped
// in since the check is refused, a FIFO put in the file's place cannot hang
// us, and only a regular file is handed on (blocking again, for the tool).
Result<os::UniqueFd, std::string> open_media_source(AllowedPath const& source)
{
    auto fd = open_allowed_file(source, "媒体路径不是文件");
    if (!fd)
        return fail(fd.error().display());
    return std::move(*fd);
}

// SIGKILL goes to the tool's own group, reaching any children it started, before the tool is
// reaped.
void kill_and_reap(os::SharedProcessHandle const& handle)
{
    (void)handle.signal_group(SIGKILL);
    (void)handle.wait();
}

}

std::optional<std::string> media_cancelled_error(MediaProducerJob const& job)
{
    if (job.cancelled.load())
        return std::string(MEDIA_CANCELLED);
    return std::nullopt;
}

// The handle is taken out under slot_lock and dropped only after the lock is released.
void unregister_job_process(MediaProducerJob& job)
{
    std::optional<os::SharedProcessHandle> taken;
    {
        std::lock_guard guard(job.slot_lock);
        taken = std::move(job.process);
        job.process.reset();
    }
}

Result<MediaProcess, std::string> spawn_media_process(std::string const& program, std::vector<std::string> const& args,
    AllowedPath const& source_path, std::optional<std::string> const& working_folder, std::shared_ptr<MediaProducerJob> job)
{
    // A job cancelled before the spawn starts no tool.
    if (auto cancelled = media_cancelled_error(*job))
        return fail(*cancelled);
    auto source = TRY(open_media_source(source_path));
    os::SpawnOptions options {
        .program = program,
        .args = args,
        .cwd = working_folder,
        .env = { os::EnvChange { "FFREPORT", std::nullopt } },
        .stdin_from = &source,
        .stdout_mode = os::Stdio::Pipe,
        .stderr_mode = os::Stdio::Pipe,
        .group = os::ProcessGroup::New,
    };
    auto child = os::spawn(options);
    if (!child)
        return fail("媒体引擎启动失败：" + child.error().without_call().display());
    MediaProcess process;
    auto stdout_pipe = child->take_stdout();
    auto stderr_pipe = child->take_stderr();
    process.m_handle = os::SharedProcessHandle::adopt(*child);
    process.m_job = job;
    {
        // The cancel flag is checked again while registering under slot_lock, so a cancel that
        // came after the first check still kills the new process here.
        std::unique_lock guard(job->slot_lock);
        if (job->cancelled.load()) {
            // Unlocked first so the kill and the wait run without holding slot_lock; m_closed then
            // stops the destructor from repeating them.
            guard.unlock();
            kill_and_reap(process.m_handle);
            process.m_closed = true;
            return fail(std::string(MEDIA_CANCELLED));
        }
        job->process = process.m_handle;
    }
    auto queue = std::make_shared<OutputQueue>();
    process.m_output.emplace(queue);
    process.m_errors = std::make_shared<ToolErrors>();
    // The move-only sender and pipe are held through shared_ptr because std::function needs a
    // copyable lambda; the thread then moves them out.
    start_media_thread([sender = std::make_shared<OutputSender>(queue), pipe = std::make_shared<os::UniqueFd>(std::move(stdout_pipe))]() mutable {
        forward_process_stdout(std::move(*sender), std::move(*pipe));
    });
    start_media_thread([errors = process.m_errors, pipe = std::make_shared<os::UniqueFd>(std::move(stderr_pipe))]() mutable {
        collect_process_stderr(errors, std::move(*pipe));
    });
    return process;
}

// Polls every 10 ms, checking cancel after each sleep and failing at the deadline; only after the
// exit is the job unregistered and the process reaped.
std::optional<std::string> media_exit_error(MediaProcess& process, std::chrono::steady_clock::time_point deadline)
{
    auto& job = process.job();
    if (auto cancelled = media_cancelled_error(job))
        return cancelled;
    while (!process.handle().has_exited()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::string("媒体引擎结束超时");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (auto cancelled = media_cancelled_error(job))
            return cancelled;
    }
    // Unregistered before it is reaped: a stop that comes later must not
    // signal a pid that may then name another process.
    unregister_job_process(job);
    auto status = process.handle().wait();
    if (!status)
        return status.error().display();
    if (status->success())
        return std::nullopt;
    std::string text;
    {
        // A child the tool left behind may hold the pipe open: wait no
        // longer than the deadline for the end of its error output.
        std::unique_lock guard(process.errors()->lock);
        process.errors()->changed.wait_until(guard, deadline, [&] { return process.errors()->finished; });
        text = lossy_utf8(process.errors()->bytes);
    }
    // A failing tool that wrote no error text still gets a message.
    if (text.empty())
        return std::string("媒体转换失败");
    return text;
}

// Kills the group only while the tool still runs, closes the output receiver, unregisters the job,
// then reaps. m_closed makes later calls return at once.
void close_producer_job(MediaProcess& process)
{
    if (process.m_closed)
        return;
    process.m_closed = true;
    if (!process.m_handle.has_exited())
        (void)process.m_handle.signal_group(SIGKILL);
    process.m_output.reset();
    unregister_job_process(*process.m_job);
    (void)process.m_handle.wait();
}

MediaProcess::~MediaProcess()
{
    if (m_handle.valid())
        close_producer_job(*this);
}

// A thread that cannot be started stops the program after logging why.
void start_media_thread(std::function<void()> body)
{
    if (auto started = os::start_detached_thread(std::move(body)); !started) {
        logf("failed to spawn thread: {}", started.error().display());
        std::abort();
    }
}

}
