#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>

#include <zerva/window/argument_reader.hpp>
#include <zerva/window/invoke.hpp>
#include "gate/command_error.hpp"

namespace zerva::desktop {

// Each answer resolves with the value, or rejects with the error's display
// text. The resolver forms serve calls answered later, off the call.

// Records keep their declared field order.
inline void answer(window::Resolver& resolver, CommandResult<OrderedJson> result)
{
    if (result)
        resolver.resolve(std::move(*result));
    else
        resolver.reject(into_invoke_error(std::move(result).error()));
}

inline void answer(window::Resolver& resolver, CommandResult<Json> result)
{
    if (result)
        resolver.resolve(OrderedJson(std::move(*result)));
    else
        resolver.reject(into_invoke_error(std::move(result).error()));
}

// Resolves with null: for the commands whose success carries no value.
inline void answer(window::Resolver& resolver, CommandResult<void> result)
{
    if (result)
        resolver.resolve(OrderedJson(nullptr));
    else
        resolver.reject(into_invoke_error(std::move(result).error()));
}

// Resolves with the bytes as a raw binary body.
inline void answer(window::Resolver& resolver, CommandResult<std::vector<uint8_t>> result)
{
    if (result)
        resolver.resolve_bytes(std::move(*result));
    else
        resolver.reject(into_invoke_error(std::move(result).error()));
}

// Resolves with `to_answer(value)` (Json or OrderedJson).
template<typename T, typename ToAnswer>
void answer(window::Resolver& resolver, CommandResult<T> result, ToAnswer to_answer)
{
    if (result)
        resolver.resolve(OrderedJson(to_answer(std::move(*result))));
    else
        resolver.reject(into_invoke_error(std::move(result).error()));
}

template<typename T>
void answer(window::InvokeCall& call, CommandResult<T> result)
{
    answer(call.resolver, std::move(result));
}

template<typename T, typename ToAnswer>
void answer(window::InvokeCall& call, CommandResult<T> result, ToAnswer to_answer)
{
    answer(call.resolver, std::move(result), std::move(to_answer));
}

// A text, or null when there is none.
inline OrderedJson text_or_null(std::optional<std::string> const& text)
{
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}
