#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gate/command_error.hpp"

namespace zerva::desktop {

inline constexpr uint64_t ATTACHMENT_DOCUMENT_LIMIT = 52'428'800;
inline constexpr uint64_t ATTACHMENT_DEFAULT_LIMIT = 10'485'760;
inline constexpr size_t ATTACHMENT_STEM_MAX = 100;

// 1 to 128 of A-Z, a-z, 0-9, "_", "-"; `label` names the argument in the
// refusal ("conversation_id", "attachment_id").
[[nodiscard]] CommandResult<void> validate_attachment_id(std::string_view text, std::string_view label);

// A plain file name that is always one component: the last path piece, no
// control characters, no edge white space or dots, a stem of at most 100
// characters, reserved device stems prefixed with "_"; "attachment.bin"
// when nothing is left.
[[nodiscard]] std::string sanitize_attachment_name(std::string_view text);

// 50 MiB for office documents and PDFs, 10 MiB for everything else.
[[nodiscard]] uint64_t attachment_size_limit(std::string_view name);

// The sanitized name of a path's final component.
[[nodiscard]] std::string attachment_source_name(std::string_view source_path);

}
