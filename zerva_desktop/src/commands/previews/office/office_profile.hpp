#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

#include "commands/previews/office/office_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

inline constexpr size_t EXTENSION_CACHE_MAX_ENTRIES = 512;
inline constexpr size_t EXTENSION_CACHE_MAX_DEPTH = 12;
inline constexpr size_t EXTENSION_CACHE_BUDGET = 2097152;

// The registry modification document that fixes the two settings the
// preview relies on: macros never run (security level 3) and linked
// content is never refreshed on load (mode 0).
[[nodiscard]] std::string_view office_profile_settings_document();

// Creates "<profile>/user" (with parents) and writes
// "user/registrymodifications.xcu". The error is the OS error text.
[[nodiscard]] CommandResult<void> write_profile_settings(std::string const& profile);

// Recreates a captured extension folder as "<profile>/user/extensions": the
// folder must be new, every file is created new. The error is the OS error
// text of the first failure.
[[nodiscard]] CommandResult<void> seed_extension_cache(std::string const& profile, ExtensionCache const& cache);

// Copies "<profile>/user/extensions" into memory when it is free of links,
// within EXTENSION_CACHE_MAX_ENTRIES entries, EXTENSION_CACHE_MAX_DEPTH
// components and EXTENSION_CACHE_BUDGET bytes, and was made by the build
// the release record names (its "buildid" file). Files in walk order.
[[nodiscard]] Result<ExtensionCache, std::string> capture_extension_cache(std::string const& profile, std::string_view release_record);

}
