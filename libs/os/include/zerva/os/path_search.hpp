#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerva::os {

// The search of PATH for an executable regular file, as the shell would do it.
[[nodiscard]] std::optional<std::string> find_on_path(std::string_view program, std::string_view path_variable);
[[nodiscard]] std::optional<std::string> find_on_path(std::string_view program);

}
