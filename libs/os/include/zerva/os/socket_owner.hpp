#pragma once

#include <string_view>
#include <sys/types.h>
#include <zerva/os/io_error.hpp>
#include <zerva/os/socket.hpp>

namespace zerva::os {

// The two ends of a TCP connection as one of its sockets sees them.
struct TcpSocketEnds {
    SocketAddress local;
    SocketAddress remote;
};

// The user owning the TCP socket of this machine (and network namespace)
// whose own end is `ends.local` and whose other end is `ends.remote`. For a
// connection accepted on a loopback listener, pass the peer's address as
// `local` and ours as `remote` to learn who connected.
//
// Asks the kernel for exactly that socket (sock_diag); where sock_diag is
// unavailable, reads /proc/net/tcp or tcp6. A socket that no process holds
// any more (closed by its owner, or already in TIME_WAIT, which the kernel
// reports as root's) has no owner: NotFound, as when there is no such
// socket. Only IPv4 and IPv6 ends; others are InvalidInput.
[[nodiscard]] IoResult<uid_t> tcp_socket_owner(TcpSocketEnds const& ends);

// The same from the text of /proc/net/tcp (IPv4 ends) or /proc/net/tcp6
// (IPv6 ends).
[[nodiscard]] IoResult<uid_t> tcp_socket_owner_in_table(TcpSocketEnds const& ends, std::string_view table);

}
