#pragma once

namespace zerva::desktop {

// One lock per workspace for the runtime-sessions store.
struct RuntimeSessionLocks {
};

}
