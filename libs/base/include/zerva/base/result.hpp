/*
 * Gives the library its error-carrying return type. Result is a tl::expected whose failure side
 * defaults to Error. fail wraps any error value as the unexpected side. TRY and TRY_VOID return a
 * failure from the calling function at once, and TRY otherwise yields the success value through a
 * GNU statement expression.
 */
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace zerva {

// A plain failure message, for code that has nothing richer to say.
struct Error {
    std::string message;
};

// Result<int> carries an Error message on failure; a second argument such as JsonParseError
// replaces it.
template<typename T, typename E = Error>
using Result = tl::expected<T, E>;

// decay_t drops references and const from E, so fail(some_lvalue) stores the error by value rather
// than as a reference type.
template<typename E>
[[nodiscard]] inline tl::unexpected<std::decay_t<E>> fail(E&& error)
{
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}

// Early return on failure; evaluates to the value on success.
#define TRY(expr)                                                              \
    ({                                                                         \
        auto&& zerva_try_result_ = (expr);                                     \
        if (!zerva_try_result_.has_value())                                    \
            return tl::unexpected(std::move(zerva_try_result_).error());       \
        std::move(zerva_try_result_).value();                                  \
    })

// For Result<void, E>.
#define TRY_VOID(expr)                                                         \
    do {                                                                       \
        auto&& zerva_try_result_ = (expr);                                     \
        if (!zerva_try_result_.has_value())                                    \
            return tl::unexpected(std::move(zerva_try_result_).error());       \
    } while (0)
