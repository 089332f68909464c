#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <zerva/os/cgroup.hpp>

namespace zerva::desktop {

// The converter reads documents written by anyone: a linked image or address
// in one would otherwise be fetched from the network or read from the user's
// files into the preview, and a crafted one can grow it without bound. So it
// runs sandboxed, and all its processes together may hold at most this much
// memory, resident and in the sandbox's tmpfs mounts; a conversion that
// needs more fails. Set from measurement: the fixtures' deck of 86 photos,
// the largest the input limit takes, peaks at 1 372 MiB so counted, which
// leaves a margin of about half as much again.
inline constexpr uint64_t CONVERTER_MEMORY_LIMIT = 2147483648;

// The size of each writable tmpfs of the sandbox (/tmp, /dev/shm): above the
// cap, so that the cap is crossed and the conversion fails before a mount
// fills; a converter that found its /tmp full could leave a picture out and
// still write a PDF.
inline constexpr uint64_t CONVERTER_TMPFS_SIZE = CONVERTER_MEMORY_LIMIT + CONVERTER_MEMORY_LIMIT / 2;

struct ConverterSandboxSettings {
    // The bubblewrap program; a name without "/" is looked up on PATH.
    std::string program { "bwrap" };
    // The most memory the converter's processes may hold together: the
    // memory.max of a cgroup of its own where the memory controller is
    // delegated, else what the conversion counts (ConverterMemoryWatch):
    // the resident memory of the converter's processes and what they keep
    // in memory file systems. Not address space: the converter maps far more
    // than it touches. The sandbox's mounts are sized for the default cap,
    // so a lower one (tests) keeps them above it.
    uint64_t memory_limit { CONVERTER_MEMORY_LIMIT };
};

// Once per process: whether the sandbox starts here, whether the
// converters' cgroups can be made (not tried again once they could not), and
// whether the memory controller caps them; each fallback is logged once.
struct ConverterConfinement {
    explicit ConverterConfinement(ConverterSandboxSettings settings)
        : settings(std::move(settings))
    {
    }
    ConverterSandboxSettings const settings;
    std::once_flag probe_once;
    bool sandboxed { false };
    std::atomic<bool> cgroup_unavailable { false };
    std::atomic<bool> memory_controller_missing { false };
    std::atomic<uint64_t> next_cgroup { 0 };
};

// Who holds the converter to its memory cap.
enum class ConverterMemoryCap {
    // The kernel: the memory.max of its cgroup counts all it holds.
    Kernel,
    // The conversion, by counting (ConverterMemoryWatch).
    Watched,
};

// What starts the converter: the program and its arguments, and the cgroup
// of its own it starts in where one can be made (it must outlive the
// converter). Everything the converter starts stays a member of that cgroup
// however it detaches, so the conversion counts and ends them through it.
struct ConfinedCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<os::Cgroup> cgroup;
    ConverterMemoryCap cap { ConverterMemoryCap::Watched };
};

// The bubblewrap arguments that show the converter only the system folders,
// the installation at `engine_root` (read-only) and `run_folder` (writable):
// no network but loopback, a private /tmp and /dev/shm (CONVERTER_TMPFS_SIZE
// each, the sandbox's only writable memory), nothing of the user's home or
// workspace, no capability and nothing global writable (/proc, /dev and the
// root read-only, whatever user the shell runs as), ended with its parent.
// `command` follows them.
[[nodiscard]] std::vector<std::string> converter_sandbox_arguments(std::string const& run_folder, std::string const& engine_root);

// The converter command (`converter` and `args`) confined as far as this
// machine allows: in the sandbox when it starts here, in a cgroup of its own
// when one can be made, its memory capped by that cgroup's memory.max where
// the memory controller is delegated. Where the kernel caps nothing but core
// dumps (`prlimit --core=0`), the caller holds the converter to the cap by
// counting (ConverterMemoryWatch). `use_cgroup` false: no cgroup even where
// one could be made (a kernel that refuses to start a process into one).
[[nodiscard]] ConfinedCommand confine_converter(ConverterConfinement& confinement, std::string const& converter,
    std::vector<std::string> args, std::string const& run_folder, bool use_cgroup = true);

}
