#include "commands/previews/office/converter_sandbox.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>

namespace zerva::desktop {

namespace {

constexpr auto PROBE_DEADLINE = std::chrono::seconds(20);
constexpr size_t PROBE_MESSAGE_LIMIT = 2048;

// What the converter needs of /etc: fonts, its own configuration, the
// loader's cache, the links the alternatives system puts under /usr, and
// the few files a user and time-zone lookup read.
constexpr std::string_view SYSTEM_CONFIGURATION[] = {
    "/etc/fonts", "/etc/libreoffice", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives",
    "/etc/localtime", "/etc/passwd", "/etc/group", "/etc/nsswitch.conf", "/var/cache/fontconfig",
};

// The installation a converter at "<root>/program/soffice" belongs to.
std::string installation_of(std::string const& converter)
{
    return os::parent_path(os::parent_path(converter));
}

// Starts `true` in the sandbox: a kernel without user namespaces, or a
// missing bubblewrap, shows here rather than as a failed conversion.
std::optional<std::string> sandbox_refusal(ConverterSandboxSettings const& settings, std::string const& run_folder)
{
    auto args = converter_sandbox_arguments(run_folder, run_folder);
    args.emplace_back("true");
    auto child = os::spawn({ .program = settings.program, .args = std::move(args), .stderr_mode = os::Stdio::Pipe });
    if (!child)
        return child.error().display();
    auto stderr_fd = child->take_stderr();
    auto status = child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(PROBE_DEADLINE));
    if (!status || !*status) {
        (void)child->kill();
        return std::string("the sandbox did not start in time");
    }
    if ((*status)->success())
        return std::nullopt;
    auto said = os::read_capped(stderr_fd.get(), PROBE_MESSAGE_LIMIT);
    std::string message = said ? lossy_utf8(*said) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? fmt::format("{} exited with {}", settings.program, (*status)->code) : message;
}

void log_no_cgroup(ConverterConfinement& confinement, std::string const& reason)
{
    if (confinement.cgroup_unavailable.exchange(true))
        return;
    logf("[preview] the office converter runs without a cgroup of its own ({}): its memory is counted over its process "
         "tree and group, which a process that leaves both escapes",
        reason);
}

// A cgroup of the converter's own; none where this process may not make one.
std::optional<os::Cgroup> converter_cgroup(ConverterConfinement& confinement)
{
    if (confinement.cgroup_unavailable)
        return std::nullopt;
    auto parent = os::own_cgroup2_folder();
    if (!parent) {
        log_no_cgroup(confinement, parent.error().display());
        return std::nullopt;
    }
    auto name = fmt::format("zerva-office-{}-{}", static_cast<long>(::getpid()), confinement.next_cgroup.fetch_add(1));
    auto cgroup = os::Cgroup::create(*parent, name);
    if (!cgroup) {
        log_no_cgroup(confinement, cgroup.error().display());
        return std::nullopt;
    }
    return std::move(*cgroup);
}

// Whether the cgroup's memory.max now caps it; not where the memory
// controller is not delegated.
bool cap_memory(ConverterConfinement& confinement, os::Cgroup const& cgroup)
{
    if (confinement.memory_controller_missing)
        return false;
    if (!cgroup.write_control("memory.max", std::to_string(confinement.settings.memory_limit))) {
        if (!confinement.memory_controller_missing.exchange(true))
            logf("[preview] the office converter's memory is capped by counting its cgroup's processes, not by the kernel "
                 "(no memory controller in {})",
                cgroup.path());
        return false;
    }
    // Without this the cap would only move the excess to swap.
    (void)cgroup.write_control("memory.swap.max", "0");
    return true;
}

}

std::vector<std::string> converter_sandbox_arguments(std::string const& run_folder, std::string const& engine_root)
{
    auto const tmpfs_size = std::to_string(CONVERTER_TMPFS_SIZE);
    std::vector<std::string> args = {
        // Run as root the sandbox would keep every capability (no user
        // namespace is made then): enough to remount /usr writable.
        "--unshare-all", "--cap-drop", "ALL", "--die-with-parent", "--new-session",
        "--ro-bind", "/usr", "/usr",
        "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
        "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
        "--proc", "/proc", "--dev", "/dev",
        // Memory the converter writes goes only to these two, each sized
        // above the cap; /dev and the sandbox's root are made read-only.
        "--size", tmpfs_size, "--tmpfs", "/dev/shm", "--remount-ro", "/dev",
        "--size", tmpfs_size, "--tmpfs", "/tmp",
    };
    for (auto path : SYSTEM_CONFIGURATION) {
        args.insert(args.end(), { "--ro-bind-try", std::string(path), std::string(path) });
    }
    args.insert(args.end(), { "--ro-bind", engine_root, engine_root, "--bind", run_folder, run_folder, "--chdir", run_folder,
                                "--setenv", "HOME", run_folder, "--unsetenv", "TMPDIR", "--unsetenv", "XDG_RUNTIME_DIR",
                                "--unsetenv", "DBUS_SESSION_BUS_ADDRESS" });
    // Last, once every mount point under them is made. The kernel's settings
    // under /proc/sys check the writer's uid, not its capabilities: run as
    // root the converter could otherwise set core_pattern and have the
    // kernel run a program of its choice outside the sandbox. The root is
    // memory of its own that nothing needs to write.
    args.insert(args.end(), { "--remount-ro", "/proc", "--remount-ro", "/", "--" });
    return args;
}

ConfinedCommand confine_converter(ConverterConfinement& confinement, std::string const& converter, std::vector<std::string> args,
    std::string const& run_folder, bool use_cgroup)
{
    std::call_once(confinement.probe_once, [&] {
        auto refusal = sandbox_refusal(confinement.settings, run_folder);
        confinement.sandboxed = !refusal;
        if (refusal)
            logf("[preview] the office converter runs without its sandbox ({}): it can reach the network and read "
                 "what the shell's user can",
                *refusal);
    });
    ConfinedCommand command;
    if (use_cgroup)
        command.cgroup = converter_cgroup(confinement);
    if (command.cgroup && cap_memory(confinement, *command.cgroup))
        command.cap = ConverterMemoryCap::Kernel;
    std::vector<std::string> inner;
    if (command.cap == ConverterMemoryCap::Watched)
        inner = { "prlimit", "--core=0", "--" };
    inner.push_back(converter);
    inner.insert(inner.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    if (!confinement.sandboxed) {
        command.program = inner.front();
        command.args.assign(std::make_move_iterator(inner.begin() + 1), std::make_move_iterator(inner.end()));
        return command;
    }
    command.program = confinement.settings.program;
    command.args = converter_sandbox_arguments(run_folder, installation_of(converter));
    command.args.insert(command.args.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
    return command;
}

}
