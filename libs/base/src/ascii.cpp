/*
 * Copies the text and lower-cases each byte with the per-character ascii_lower.
 */
#include <zerva/base/ascii.hpp>

namespace zerva {

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

}
