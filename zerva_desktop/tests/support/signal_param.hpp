#pragma once

#include <ostream>
#include <string.h>

namespace zerva::test {

// A signal as a test's parameter, printed by its name (TERM, HUP) so the
// test's name says which it sends.
struct SignalParam {
    int number;
};

inline void PrintTo(SignalParam signal, std::ostream* out)
{
    char const* name = ::sigabbrev_np(signal.number);
    *out << (name ? name : "?");
}

}
