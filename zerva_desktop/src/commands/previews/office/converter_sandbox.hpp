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
// memory; a conversion that needs more fails.
inline constexpr uint64_t CONVERTER_MEMORY_LIMIT = 1073741824;

struct ConverterSandboxSettings {
    // The bubblewrap program; a name without "/" is looked up on PATH.
    std::string program { "bwrap" };
    // The most memory the converter's processes may hold together: the
    // memory.max of a cgroup of its own where one can be made, else the
    // resident memory of its process tree, which the conversion watches
    // (ConverterMemoryWatch) and ends the tree past. Not address space: the
    // converter maps far more than it touches.
    uint64_t memory_limit { CONVERTER_MEMORY_LIMIT };
};

// Once per process: whether the sandbox starts here, and whether the
// converters' cgroups can be made (not tried again once they could not);
// each fallback is logged once.
struct ConverterConfinement {
    explicit ConverterConfinement(ConverterSandboxSettings settings)
        : settings(std::move(settings))
    {
    }
    ConverterSandboxSettings const settings;
    std::once_flag probe_once;
    bool sandboxed { false };
    std::atomic<bool> cgroup_unavailable { false };
    std::atomic<uint64_t> next_cgroup { 0 };
};

// What starts the converter: the program and its arguments, and the cgroup
// it starts in when one caps its memory (it must outlive the converter).
struct ConfinedCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<os::Cgroup> cgroup;
};

// The bubblewrap arguments that show the converter only the system folders,
// the installation at `engine_root` (read-only) and `run_folder` (writable):
// no network but loopback, a private /tmp, nothing of the user's home or
// workspace, no capability and nothing global writable (/proc, /dev and the
// root read-only, whatever user the shell runs as), ended with its parent.
// `command` follows them.
[[nodiscard]] std::vector<std::string> converter_sandbox_arguments(std::string const& run_folder, std::string const& engine_root);

// The converter command (`converter` and `args`) confined as far as this
// machine allows: in the sandbox when it starts here, and its memory capped
// by a cgroup when one can be made. Without a cgroup (`cgroup` empty) the
// kernel caps nothing but core dumps (`prlimit --core=0`), and the caller
// holds the tree to the cap by watching its resident memory
// (ConverterMemoryWatch). `use_cgroup` false: no cgroup even where one could
// be made (a kernel that refuses to start a process into one).
[[nodiscard]] ConfinedCommand confine_converter(ConverterConfinement& confinement, std::string const& converter,
    std::vector<std::string> args, std::string const& run_folder, bool use_cgroup = true);

}
