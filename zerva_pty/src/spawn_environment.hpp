#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

#include "json_record_reader.hpp"

namespace zerva::pty {

// What a shell needs from the sidecar's own environment when the caller's
// list does not set it. Names are matched exactly (this is Linux).
inline constexpr std::array<std::string_view, 5> INHERITED_ENV_NAMES = { "PATH", "HOME", "SHELL", "TERM", "TMPDIR" };

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The program's whole environment as "NAME=value" entries: the caller's
// pairs in order (a later pair of the same name replaces the earlier value
// in place), then each inherited name the list lacks, when `lookup` has it
// with a UTF-8 value. A name that is empty or holds "=" or NUL, or a value
// holding NUL, cannot be given to a program: refused with a text saying so.
[[nodiscard]] Result<std::vector<std::string>, std::string> build_spawn_environment(
    std::vector<StringPair> const& env, EnvLookup const& lookup);

// This process's own variable.
[[nodiscard]] std::optional<std::string> own_environment_variable(std::string_view name);

}
