/*
 * Parses an unsigned decimal integer, optionally after one '+', and gives nullopt for empty text,
 * any non-digit, or a value above UINT64_MAX.
 */
#include <zerva/base/decimal.hpp>

namespace zerva {

std::optional<uint64_t> parse_decimal(std::string_view text, LeadingPlus plus)
{
    if (plus == LeadingPlus::Allowed && text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying: with value 1844674407370955161, digit 5 passes and gives
        // exactly UINT64_MAX, while digit 6 makes the bound 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}
