#include "commands/browser/devtools/connection_peer.hpp"

#include <gio/gio.h>
#include <zerva/os/socket_owner.hpp>

namespace zerva::desktop::devtools {

namespace {

os::IoResult<os::SocketAddress> native_address(GSocketAddress* address)
{
    os::SocketAddress native;
    GError* error = nullptr;
    auto size = g_socket_address_get_native_size(address);
    if (size <= 0 || static_cast<size_t>(size) > sizeof(native.storage)
        || !g_socket_address_to_native(address, &native.storage, sizeof(native.storage), &error)) {
        std::string text = error ? error->message : "not an internet address";
        if (error)
            g_error_free(error);
        return fail(os::IoError::with_message(os::IoErrorKind::InvalidInput, text));
    }
    native.length = static_cast<socklen_t>(size);
    return native;
}

os::IoResult<os::SocketAddress> end_of(GSocket* socket, bool local)
{
    GError* error = nullptr;
    auto* address = local ? g_socket_get_local_address(socket, &error) : g_socket_get_remote_address(socket, &error);
    if (!address) {
        std::string text = error->message;
        g_error_free(error);
        return fail(os::IoError::with_message(os::IoErrorKind::NotFound, text));
    }
    auto native = native_address(address);
    g_object_unref(address);
    return native;
}

}

os::IoResult<uid_t> connection_peer_owner(GSocket* socket)
{
    auto ours = TRY(end_of(socket, true));
    auto peer = TRY(end_of(socket, false));
    return os::tcp_socket_owner({ .local = peer, .remote = ours });
}

}
