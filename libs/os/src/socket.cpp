/*
 * Resolves host names to TCP addresses, connects with a deadline and moves bytes over a connected
 * socket. connect_with_timeout returns a blocking descriptor whose receive and send waits
 * set_socket_timeouts can bound; send_some and receive_some then retry only on EINTR and report
 * any other failure.
 */
#include <zerva/os/socket.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace zerva::os {

std::string SocketAddress::display() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return fmt::format("{}:{}", text, ntohs(v4->sin_port));
    }
    if (family() == AF_INET6) {
        auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return fmt::format("[{}]:{}", text, ntohs(v6->sin6_port));
    }
    return "(unknown address)";
}

Result<std::vector<SocketAddress>, std::string> resolve_tcp(std::string const& host, uint16_t port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    auto service = std::to_string(port);
    int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (code != 0) {
        // EAI_SYSTEM means the cause is in errno; other codes have their own text from
        // gai_strerror.
        if (code == EAI_SYSTEM)
            return fail(IoError::last().display());
        return fail(std::string(::gai_strerror(code)));
    }
    std::vector<SocketAddress> out;
    for (auto* item = list; item; item = item->ai_next) {
        // An entry too large for sockaddr_storage is skipped rather than truncated.
        if (item->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, item->ai_addr, item->ai_addrlen);
        address.length = item->ai_addrlen;
        out.push_back(address);
    }
    ::freeaddrinfo(list);
    return out;
}

namespace {

IoResult<void> set_blocking(int fd, bool blocking)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return fail(IoError::last());
    // Only O_NONBLOCK changes; the other status flags are kept.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0)
        return fail(IoError::last());
    return {};
}

IoError connect_timed_out()
{
    return IoError::with_message(IoErrorKind::TimedOut, "connection timed out");
}

}

IoResult<UniqueFd> connect_with_timeout(SocketAddress const& address, std::chrono::milliseconds timeout)
{
    // Created non-blocking so connect returns at once with EINPROGRESS instead of waiting on the
    // kernel's own timeout.
    UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return fail(IoError::last());
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address.storage), address.length) != 0) {
        // After EINTR the attempt goes on in the background, so it is waited for like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR)
            return fail(IoError::last());
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The time left is recomputed each pass, so an interrupted poll does not restart the
            // full timeout; e.g. 2500 ms interrupted after 1000 ms polls again for about 1500 ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return fail(connect_timed_out());
            pollfd waiting { fd.get(), POLLOUT, 0 };
            int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return fail(IoError::last());
            }
            if (ready == 0)
                return fail(connect_timed_out());
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writable means the attempt finished; SO_ERROR tells whether it succeeded.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return fail(IoError::last());
        if (error != 0)
            return fail(IoError::from_errno(error));
    }
    // The descriptor is blocking again, so later reads and writes wait unless socket timeouts are
    // set.
    TRY_VOID(set_blocking(fd.get(), true));
    return fd;
}

bool set_socket_timeouts(int fd, std::chrono::milliseconds timeout)
{
    timeval value {};
    // e.g. 1500 ms becomes 1 s and 500000 µs; a zero timeout means no timeout for these options.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    bool receive = ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
    bool send = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
    // Both options are always tried; true only when both were set.
    return receive && send;
}

IoResult<size_t> send_some(int fd, std::string_view bytes)
{
    for (;;) {
        // MSG_NOSIGNAL makes writing to a closed connection fail with EPIPE instead of raising
        // SIGPIPE; fewer bytes than given may be sent.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            return fail(IoError::last());
    }
}

IoResult<std::string> receive_some(int fd, size_t limit)
{
    std::string buffer(limit, '\0');
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // An empty string means the peer closed its side; a receive timeout shows as an EAGAIN
        // failure.
        if (n >= 0) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        if (errno != EINTR)
            return fail(IoError::last());
    }
}

}
