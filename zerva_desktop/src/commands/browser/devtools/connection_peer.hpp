#pragma once

#include <sys/types.h>
#include <zerva/os/io_error.hpp>

typedef struct _GSocket GSocket;

namespace zerva::desktop::devtools {

// The user owning the other end of a socket accepted on a loopback
// listener: the kernel's owner of the socket whose ends are this one's
// reversed. An error when that cannot be told (the peer already closed its
// end, the lookup failed): no owner to trust.
[[nodiscard]] os::IoResult<uid_t> connection_peer_owner(GSocket* socket);

}
