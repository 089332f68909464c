/*
 * Finds the user id that owns the peer end of a TCP connection. It reads both socket addresses
 * through GIO, converts them to native socket addresses and asks the system for the owner of the
 * matching socket.
 */
#include "commands/browser/devtools/connection_peer.hpp"

#include <gio/gio.h>
#include <zerva/os/socket_owner.hpp>
#include <zerva/window/glib_handles.hpp>

namespace zerva::desktop::devtools {

namespace {

os::IoResult<os::SocketAddress> native_address(GSocketAddress* address)
{
    os::SocketAddress native;
    window::GErrorSlot error;
    auto size = g_socket_address_get_native_size(address);
    // Addresses whose native form is empty or larger than the storage are rejected before
    // conversion.
    if (size <= 0 || static_cast<size_t>(size) > sizeof(native.storage)
        || !g_socket_address_to_native(address, &native.storage, sizeof(native.storage), &error.error))
        return fail(os::IoError::with_message(os::IoErrorKind::InvalidInput, error.message("not an internet address")));
    native.length = static_cast<socklen_t>(size);
    return native;
}

os::IoResult<os::SocketAddress> end_of(GSocket* socket, bool local)
{
    window::GErrorSlot error;
    auto address = window::GObjectPtr<GSocketAddress>::adopt(local ? g_socket_get_local_address(socket, &error.error) : g_socket_get_remote_address(socket, &error.error));
    if (!address)
        return fail(os::IoError::with_message(os::IoErrorKind::NotFound, error.message("no address")));
    return native_address(address.get());
}

}

os::IoResult<uid_t> connection_peer_owner(GSocket* socket)
{
    auto ours = TRY(end_of(socket, true));
    auto peer = TRY(end_of(socket, false));
    // The ends are swapped because the lookup is for the peer's own socket, whose local end is the
    // peer address and whose remote end is ours.
    return os::tcp_socket_owner({ .local = peer, .remote = ours });
}

}
