#pragma once

#include <zerva/window/argument_reader.hpp>

#include "commands/previews/web/web_preview_view.hpp"

namespace zerva::window {

// {"x", "y", "width", "height"}, all required numbers, or the four in that
// order as an array.
template<>
struct ArgDecoder<desktop::WebBounds> {
    [[nodiscard]] static Result<desktop::WebBounds, std::string> decode(Json const& v);
};

}
