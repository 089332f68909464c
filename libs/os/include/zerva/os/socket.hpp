#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>
#include <zerva/base/result.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

// One resolved TCP endpoint.
struct SocketAddress {
    sockaddr_storage storage {};
    socklen_t length { 0 };

    [[nodiscard]] int family() const { return storage.ss_family; }
    // "127.0.0.1:80", "[::1]:443".
    [[nodiscard]] std::string display() const;
};

// getaddrinfo for TCP; numeric addresses are used as they are. The error is
// the resolver's own text. An empty list is returned as such.
[[nodiscard]] Result<std::vector<SocketAddress>, std::string> resolve_tcp(std::string const& host, uint16_t port);

// A non-blocking connect waited on with poll for at most `timeout`; the
// returned socket is blocking again. Running out of time fails with the
// TimedOut kind.
[[nodiscard]] IoResult<UniqueFd> connect_with_timeout(SocketAddress const& address, std::chrono::milliseconds timeout);

// SO_RCVTIMEO and SO_SNDTIMEO; false when either could not be set.
bool set_socket_timeouts(int fd, std::chrono::milliseconds timeout);

// One send without SIGPIPE; the count of bytes the socket accepted.
[[nodiscard]] IoResult<size_t> send_some(int fd, std::string_view bytes);
// One receive of at most `limit` bytes; empty at end of stream.
[[nodiscard]] IoResult<std::string> receive_some(int fd, size_t limit);

}
