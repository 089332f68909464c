#include "commands/previews/office/office_conversion.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/open_beneath.hpp>
#include <zerva/os/paths.hpp>

#include "commands/previews/office/conversion_guards.hpp"
#include "commands/previews/office/converter_memory_watch.hpp"
#include "commands/previews/office/converter_sandbox.hpp"
#include "commands/previews/office/office_error.hpp"
#include "commands/previews/office/office_export_filters.hpp"
#include "commands/previews/office/office_messages.hpp"
#include "commands/previews/office/office_profile.hpp"
#include "commands/previews/reads/preview_target.hpp"

namespace zerva::desktop {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view TOO_LARGE_INPUT = "页面预览支持 50 MB 以内的 Office 文件";

std::string text_of(os::IoError const& error)
{
    return error.without_call().display();
}

CommandResult<void> check_cancelled(OfficeJob const& job)
{
    if (is_office_job_cancelled(job))
        return fail(office_error(office_text::CANCELLED));
    return {};
}

std::string file_name_of(std::string const& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opened through the root the policy pinned, so a link swapped in since the
// check is refused, and before it is looked at, without blocking: a FIFO put
// in place of the document must not hang this thread, and what is checked
// is what is copied.
CommandResult<os::UniqueFd> open_office_source(AllowedPath const& source)
{
    auto opened = open_allowed_file(source, TOO_LARGE_INPUT);
    if (!opened)
        return fail(std::move(opened).error());
    auto fd = std::move(*opened);
    auto meta = os::stat_fd(fd.get());
    if (!meta)
        return fail(office_error(text_of(meta.error())));
    if (static_cast<uint64_t>(meta->st_size) > OFFICE_INPUT_LIMIT)
        return fail(office_error(TOO_LARGE_INPUT));
    return fd;
}

CommandResult<void> copy_source(os::UniqueFd const& from, std::string const& target)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(office_error(os::IoError::last().display()));
    os::UniqueFd to(fd);
    std::string buffer(65536, '\0');
    uint64_t copied = 0;
    while (copied <= OFFICE_INPUT_LIMIT) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), OFFICE_INPUT_LIMIT + 1 - copied));
        ssize_t got = ::read(from.get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(office_error(fmt::format("复制预览输入失败：{}", os::IoError::last().display())));
        }
        if (got == 0)
            break;
        if (auto written = os::write_all(to.get(), std::string_view(buffer.data(), static_cast<size_t>(got))); !written)
            return fail(office_error(fmt::format("复制预览输入失败：{}", text_of(written.error()))));
        copied += static_cast<uint64_t>(got);
    }
    if (copied > OFFICE_INPUT_LIMIT)
        return fail(office_error("页面预览输入在读取时超过 50 MB"));
    return {};
}

// The converter ran but did not convert the document; `cause` says why.
tl::unexpected<CommandError> conversion_failed(std::string const& cause)
{
    return fail(office_error(fmt::format("页面转换失败 ({})，请使用外部应用打开", cause)));
}

// The converter's output, opened through its run folder without following a
// link: a converter gone wrong could put a link to any file of the user's in
// its place.
CommandResult<Bytes> read_pdf(os::PinnedRoot const& run_folder)
{
    auto fd = os::open_beneath(run_folder, os::join_path(run_folder.path, "source.pdf"));
    if (!fd) {
        if (fd.error().failure == os::BeneathFailure::OutsideRoot)
            return conversion_failed("output outside the run folder");
        if (fd.error().io.os_code() == ENOENT)
            return fail(office_error("未生成预览，文件可能已加密或不受支持"));
        return fail(office_error(text_of(fd.error().io)));
    }
    auto meta = os::stat_fd(fd->get());
    if (!meta)
        return fail(office_error(text_of(meta.error())));
    if (static_cast<uint64_t>(meta->st_size) > OFFICE_OUTPUT_LIMIT)
        return fail(office_error("生成的预览超过 100 MB，请使用外部应用打开"));
    auto bytes = os::read_capped(fd->get(), OFFICE_OUTPUT_LIMIT);
    if (!bytes)
        return fail(office_error(text_of(bytes.error())));
    if (bytes->size() > OFFICE_OUTPUT_LIMIT)
        return fail(office_error("生成的预览超过 100 MB，请使用外部应用打开"));
    if (bytes->size() < 5 || bytes->compare(0, 5, "%PDF-") != 0)
        return fail(office_error("转换器未返回有效 PDF"));
    return Bytes(bytes->begin(), bytes->end());
}

// Another running instance of this program: its pid lives and runs our
// executable. A process we may not inspect is given the benefit of the
// doubt.
bool is_another_instance(pid_t pid)
{
    if (pid == ::getpid())
        return false;
    std::error_code error;
    auto theirs = fs::read_symlink(fmt::format("/proc/{}/exe", pid), error);
    if (error)
        return error.value() == EACCES || error.value() == EPERM;
    auto ours = fs::read_symlink("/proc/self/exe", error);
    return !error && theirs == ours;
}

std::optional<pid_t> run_folder_pid(std::string_view name)
{
    if (name.substr(0, 3) != "tp-")
        return std::nullopt;
    name.remove_prefix(3);
    auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size())
        return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0)
        return std::nullopt;
    for (char c : name.substr(dash + 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return pid;
}

}

std::string describe_converter_exit(os::ExitStatus const& status)
{
    if (auto signal = status.signal())
        return fmt::format("signal: {}", *signal);
    return fmt::format("exit code: {}", status.code);
}

void converter_diagnostic(os::PinnedRoot const& run_folder)
{
    auto fd = os::open_beneath(run_folder, os::join_path(run_folder.path, "converter.log"));
    if (!fd)
        return;
    std::string head(CONVERTER_DIAGNOSTIC_HEAD, '\0');
    size_t filled = 0;
    while (filled < head.size()) {
        ssize_t got = ::read(fd->get(), head.data() + filled, head.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    head.resize(filled);
    log_line(fmt::format("[preview] converter diagnostic: {}", lossy_utf8(head)));
}

void sweep_stale_run_folders(std::string const& cache_root)
{
    std::error_code error;
    fs::directory_iterator it(cache_root, error);
    if (error)
        return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        auto pid = run_folder_pid(name);
        if (!pid)
            continue;
        std::error_code status_error;
        auto status = it->symlink_status(status_error);
        if (status_error || !fs::is_directory(status) || is_another_instance(*pid))
            continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

CommandResult<Bytes> convert_office_document(AllowedPath const& source, OfficeEngine const& engine,
    OfficePreviewState& state, OfficeJob const& job)
{
    auto const& converter = engine.converter;
    TRY_VOID(check_cancelled(job));
    auto choice = office_export_filter(file_name_of(source.target));
    if (!choice)
        return fail(office_error("此格式没有页面转换器"));
    auto source_fd = TRY(open_office_source(source));

    std::error_code error;
    fs::create_directories(state.cache_root, error);
    if (error)
        return fail(office_error(fmt::format("创建预览缓存目录失败：{}", os::IoError::from_errno(error.value()).display())));
    std::call_once(state.stale_sweep_once, [&] { sweep_stale_run_folders(state.cache_root); });

    auto run_path = os::join_path(state.cache_root, fmt::format("tp-{}-{}", ::getpid(), state.next_number()));
    if (::mkdir(run_path.c_str(), 0700) != 0)
        return fail(office_error(fmt::format("创建预览临时目录失败：{}", os::IoError::last().display())));
    ConversionTempDir run_folder(run_path, state.jobs);
    // What the converter leaves is read back through the folder pinned now.
    auto run_root = os::canonical_path(run_path).and_then([](std::string const& canonical) { return os::pin_root(canonical); });
    if (!run_root)
        return fail(office_error(fmt::format("创建预览临时目录失败：{}", text_of(run_root.error()))));

    auto profile = os::join_path(run_path, "p");
    TRY_VOID(write_profile_settings(profile));
    if (auto cache = state.extension_cache.get()) {
        if (auto seeded = seed_extension_cache(profile, *cache); !seeded)
            return fail(office_error(fmt::format("初始化页面预览配置失败：{}", seeded.error().display())));
    }
    auto copy_path = os::join_path(run_path, "source." + choice->extension);
    TRY_VOID(copy_source(source_fd, copy_path));
    source_fd.reset();
    TRY_VOID(check_cancelled(job));

    auto profile_url = directory_file_url(profile);
    if (!profile_url)
        return fail(office_error("临时目录无法创建"));
    auto log_path = os::join_path(run_path, "converter.log");
    int log_raw = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log_raw < 0)
        return fail(office_error(os::IoError::last().display()));
    os::UniqueFd log(log_raw);

    std::vector<std::string> converter_args = { "-env:UserInstallation=" + *profile_url, "--headless", "--nologo", "--nodefault",
        "--norestore", "--convert-to", std::string(choice->filter), "--outdir", run_path, copy_path };
    auto command = confine_converter(state.confinement, converter, converter_args, run_path);
    auto start = [&](ConfinedCommand const& confined) {
        return os::spawn({ .program = confined.program,
            .args = confined.args,
            .cwd = run_path,
            .env = { { "SAL_DISABLE_OPENCL", "1" }, { "PYTHONDONTWRITEBYTECODE", "1" } },
            .stdin_mode = os::Stdio::Null,
            .stdout_mode = os::Stdio::File,
            .stderr_mode = os::Stdio::File,
            .stdout_file = &log,
            .stderr_file = &log,
            // Its launcher forks the real converter: a group of its own lets
            // the whole tree be ended together.
            .group = os::ProcessGroup::New,
            .cgroup = confined.cgroup ? &*confined.cgroup : nullptr });
    };
    auto child = start(command);
    if (!child && command.cgroup && child.error().call() == "clone3") {
        // A kernel that cannot start a process into a cgroup: the memory
        // watch instead, from now on.
        state.confinement.cgroup_unavailable = true;
        command = confine_converter(state.confinement, converter, std::move(converter_args), run_path, false);
        child = start(command);
    }
    log.reset();
    if (!child)
        return fail(office_error(fmt::format("页面转换器无法启动：{}", text_of(child.error()))));
    auto process = os::SharedProcessHandle::adopt(*child);
    auto const* cgroup = command.cgroup ? &*command.cgroup : nullptr;
    ConverterGuard guard(std::move(*child), process, cgroup, job);
    TRY_VOID(set_running_office_job(job, process));
    ConverterMemoryWatch memory(cgroup, command.cap, process, state.confinement.settings.memory_limit);

    auto started = Clock::now();
    for (;;) {
        TRY_VOID(check_cancelled(job));
        if (process.wait_exited(CONVERTER_POLL_INTERVAL))
            break;
        // Past the cap the guard ends the whole tree, as a time-out does.
        auto verdict = memory.check();
        if (!verdict || *verdict == ConverterMemoryWatch::Verdict::Past) {
            converter_diagnostic(*run_root);
            return conversion_failed(verdict ? memory.describe_limit() : "memory not measured: " + text_of(verdict.error()));
        }
        if (Clock::now() - started >= state.conversion_timeout) {
            converter_diagnostic(*run_root);
            return fail(office_error("页面转换超时，请重试或使用外部应用打开"));
        }
    }
    // A last look before what the converter left is ended: a process that
    // detached from it still runs, and the tmpfs mounts its sandbox had
    // (held by the watch) still hold what it wrote there.
    auto last_look = memory.check();
    // Then whatever it left goes, before the leader is reaped, while the
    // group id is still ours.
    guard.end_leftovers();
    auto status = process.wait();
    if (!status)
        return fail(office_error(text_of(status.error())));
    // A cancel kills the converter, so its exit may be seen before the
    // cancel is: the job was cancelled, not failed.
    TRY_VOID(check_cancelled(job));
    if (!last_look) {
        converter_diagnostic(*run_root);
        return conversion_failed("memory not measured: " + text_of(last_look.error()));
    }
    // Past the cap, or where the cgroup met its cap the kernel killed a part
    // of the converter: whatever it exited with and wrote, the document did
    // not convert whole.
    if (memory.limit_reached()) {
        converter_diagnostic(*run_root);
        return conversion_failed(memory.describe_limit());
    }
    if (!status->success()) {
        converter_diagnostic(*run_root);
        return conversion_failed(describe_converter_exit(*status));
    }

    auto pdf = TRY(read_pdf(*run_root));
    if (!state.extension_cache.get()) {
        if (auto captured = capture_extension_cache(profile, engine.release_record))
            state.extension_cache.set_once(std::move(*captured));
    }
    return pdf;
}

}
