#pragma once

#include <optional>
#include <string>
#include <zerva/base/json.hpp>

#include <zerva/window/argument_reader.hpp>
#include <zerva/window/invoke.hpp>
#include "gate/command_error.hpp"

namespace zerva::desktop {

// Resolves with the value, or rejects with the error's display text.
inline void answer(window::InvokeCall& call, CommandResult<Json> result)
{
    if (result)
        call.resolver.resolve(OrderedJson(std::move(*result)));
    else
        call.resolver.reject(into_invoke_error(std::move(result).error()));
}

// Records keep their declared field order.
inline void answer(window::InvokeCall& call, CommandResult<OrderedJson> result)
{
    if (result)
        call.resolver.resolve(std::move(*result));
    else
        call.resolver.reject(into_invoke_error(std::move(result).error()));
}

// Resolves with null: for the commands whose success carries no value.
inline void answer(window::InvokeCall& call, CommandResult<void> result)
{
    if (result)
        call.resolver.resolve(OrderedJson(nullptr));
    else
        call.resolver.reject(into_invoke_error(std::move(result).error()));
}

// Resolves with `to_answer(value)` (Json or OrderedJson), or rejects with the
// error's display text.
template<typename T, typename ToAnswer>
void answer(window::InvokeCall& call, CommandResult<T> result, ToAnswer to_answer)
{
    if (result)
        call.resolver.resolve(OrderedJson(to_answer(std::move(*result))));
    else
        call.resolver.reject(into_invoke_error(std::move(result).error()));
}

// A text, or null when there is none.
inline OrderedJson text_or_null(std::optional<std::string> const& text)
{
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// For the commands that reject with plain messages.
inline void answer_plain(window::InvokeCall& call, Result<OrderedJson, std::string> result)
{
    if (result)
        call.resolver.resolve(std::move(*result));
    else
        call.resolver.reject(std::move(result).error());
}

}
