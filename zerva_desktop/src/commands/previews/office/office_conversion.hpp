#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>
#include <zerva/os/open_beneath.hpp>
#include <zerva/os/pidfd.hpp>

#include "commands/previews/office/office_job.hpp"
#include "commands/previews/office/office_state.hpp"
#include "commands/workspace_files/path_policy.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

inline constexpr uint64_t OFFICE_INPUT_LIMIT = 52428800;
inline constexpr uint64_t OFFICE_OUTPUT_LIMIT = 104857600;
inline constexpr std::chrono::milliseconds CONVERTER_POLL_INTERVAL { 50 };
inline constexpr size_t CONVERTER_DIAGNOSTIC_HEAD = 4096;

// "exit code: N", or "signal: N" for a converter a signal ended.
[[nodiscard]] std::string describe_converter_exit(os::ExitStatus const& status);

// Prints the head of the converter's log ("converter.log" of its run
// folder) as "[preview] converter diagnostic: ..." on standard error;
// nothing when it cannot be read, or is no longer a file of that folder.
void converter_diagnostic(os::PinnedRoot const& run_folder);

// Removes the "tp-<pid>-<n>" run folders under `cache_root` that no running
// instance of this program owns: left by a shell that exited or crashed
// mid-conversion, each holds a copy of a user's document.
void sweep_stale_run_folders(std::string const& cache_root);

// Converts the document at `source` (allowed by the path policy, and read
// through the root it pinned) to PDF with the converter of `engine`, in a
// run folder of its own with a fresh profile, within the state's time-out
// and the converter's memory cap (a conversion that reaches the cap fails,
// even where the converter wrote a PDF). Blocking; the job's cancel signal
// is watched throughout and ends the conversion at once. Whatever the
// outcome the run folder is removed and the converter ended.
[[nodiscard]] CommandResult<std::vector<uint8_t>> convert_office_document(AllowedPath const& source,
    OfficeEngine const& engine, OfficePreviewState& state, OfficeJob const& job);

}
