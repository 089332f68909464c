/*
 * Decodes a WebBounds argument from either a four-number array or an object with x, y, width and
 * height. It fails with a message naming the first problem it finds.
 */
#include "commands/previews/web/web_bounds_argument.hpp"

#include <array>

namespace zerva::window {

Result<desktop::WebBounds, std::string> ArgDecoder<desktop::WebBounds>::decode(Json const& v)
{
    constexpr std::array<char const*, 4> KEYS { "x", "y", "width", "height" };
    std::array<double, 4> values {};
    if (v.is_array()) {
        // The length is checked before any element, so [1,2,3] fails as "invalid length 3".
        if (v.size() != KEYS.size())
            return fail("invalid length " + std::to_string(v.size()) + ", expected struct WebBounds with 4 elements");
        for (size_t i = 0; i < KEYS.size(); ++i)
            values[i] = TRY(ArgDecoder<double>::decode(v[i]));
    } else if (v.is_object()) {
        // Keys other than the four are ignored, and each of the four must decode as a double.
        for (size_t i = 0; i < KEYS.size(); ++i) {
            auto found = v.find(KEYS[i]);
            if (found == v.end())
                return fail(std::string("missing field `") + KEYS[i] + "`");
            values[i] = TRY(ArgDecoder<double>::decode(*found));
        }
    } else {
        return fail(invalid_type(v, "struct WebBounds"));
    }
    return desktop::WebBounds { values[0], values[1], values[2], values[3] };
}

}
