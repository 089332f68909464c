#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zerva::desktop {

// Rewrites the paths in a (redacted) line so user names and deep folders do
// not show: "/home/<user>/a/b" and "/Users/<user>/a/b" become "~/a/b", a
// drive path of 3+ segments keeps its last two ("…/docs/a.txt"), and so does
// a home folder outside /home (root's /root, for one) given as `home`.
[[nodiscard]] std::string scrub_line_paths(std::string_view text, std::string_view home);
// The same with this process's $HOME.
[[nodiscard]] std::string scrub_line_paths(std::string_view text);

// One path's short form.
[[nodiscard]] std::string scrub_path(std::string_view path);

// End (code point index) of the path that runs from `start`: up to the first
// delimiter, without trailing separators.
[[nodiscard]] size_t path_token_end(std::vector<char32_t> const& characters, size_t start);

}
