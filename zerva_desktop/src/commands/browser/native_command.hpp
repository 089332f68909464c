#pragma once

#include <optional>
#include <string>
#include <zerva/window/argument_reader.hpp>

#include "commands/browser/native_browser_state.hpp"

namespace zerva::desktop {

// The argument `command` of native_browser_command. Absent and null read
// alike; other keys are ignored.
struct NativeCommand {
    std::string operation;
    std::string scope;
    std::optional<std::string> label;
    std::optional<std::string> url;
    std::optional<Bounds> bounds;
    std::optional<bool> visible;
    std::optional<double> zoom;
};

}

namespace zerva::window {

// An object, or an array of the values in declared order.
template<>
struct ArgDecoder<desktop::Bounds> {
    [[nodiscard]] static Result<desktop::Bounds, std::string> decode(Json const& value);
};

template<>
struct ArgDecoder<desktop::NativeCommand> {
    [[nodiscard]] static Result<desktop::NativeCommand, std::string> decode(Json const& value);
};

}
