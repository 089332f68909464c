#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"

namespace zerva::desktop {

inline constexpr size_t SEARCH_MAX_MATCHES = 200;

struct SearchQuery {
    std::string query;
    std::string path;
    enum class Syntax { Literal, Regex } syntax { Syntax::Literal };
    enum class Case { Sensitive, Insensitive } letter_case { Case::Sensitive };
};

struct SearchMatch {
    std::string path;
    uint32_t line { 0 };
    std::string content;
};

// rg's arguments: every item one argv entry, options ended by "--" so a
// query or path beginning with "-" stays data. File names are always
// printed and end in NUL, so no file name can be mistaken for a line
// number.
[[nodiscard]] std::vector<std::string> search_arguments(SearchQuery const& query);

// One line of rg's output ("path\0line:content", line end removed); nullopt
// for anything else (rg's notes about binary files, a number above 32 bits).
[[nodiscard]] std::optional<SearchMatch> parse_search_line(std::string_view line);

// By path bytes, then line; stable.
void sort_search_matches(std::vector<SearchMatch>& matches);

// Runs rg once over `query.path` and keeps its first 200 matches, sorted.
// rg is ended as soon as 200 are kept. Errors are Io on the path: "search
// path does not exist" before rg runs, rg's start failure, or "rg exited
// with Some(N)" for an exit code other than 0 and 1. `rg_program` is the
// program to start (looked up on PATH when it has no "/").
[[nodiscard]] CommandResult<std::vector<SearchMatch>> search(SearchQuery const& query, std::string const& rg_program = "rg");

// [{"path","line","content"}]
[[nodiscard]] OrderedJson search_matches_json(std::vector<SearchMatch> const& matches);

}
