#pragma once

namespace zerva::desktop {

// The file watchers by normalised root.
struct WatchersState {
};

}
