#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <zerva/base/result.hpp>

#include "commands/browser/browser_events.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// The pane's failures reach the front end as plain messages: its own texts,
// the window framework's and the URL parser's.
[[nodiscard]] inline CommandError browser_error(std::string_view text)
{
    return CommandError::message(std::string(text));
}

// A call of the page host, whose failures are the window framework's texts.
template<typename T>
[[nodiscard]] CommandResult<T> from_host(Result<T, std::string> result)
{
    if (!result)
        return fail(browser_error(window_error_text(std::move(result).error())));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

}
