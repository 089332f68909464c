#include "pty_state.hpp"

namespace zerva::desktop {

size_t kill_all_pty_sessions(PtyState&)
{
    return 0;
}

}
