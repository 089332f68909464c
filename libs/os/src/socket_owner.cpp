/*
 * Finds the user id owning a TCP connection, given its local and remote address and port.
 * tcp_socket_owner first asks the kernel through a NETLINK_SOCK_DIAG request for exactly that
 * four-tuple; a definite answer, the uid or no owner, is returned as is. Any other failure, ENOENT
 * included, falls back to reading /proc/net/tcp or tcp6 and matching the line whose address
 * columns equal the ends formatted the way that table prints them. Both ends must be IPv4 or both
 * IPv6.
 */
#include <zerva/os/socket_owner.hpp>

#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

namespace {

IoError no_owner()
{
    // Carries no OS error code, which tells it apart from an ENOENT reply.
    return IoError::with_message(IoErrorKind::NotFound, "no process holds that TCP socket");
}

bool same_family(TcpSocketEnds const& ends)
{
    // Any other mix is rejected as InvalidInput by both lookups.
    auto family = ends.local.family();
    return (family == AF_INET || family == AF_INET6) && ends.remote.family() == family;
}

// The address bytes as sock_diag and /proc print them: in network order,
// as 32-bit words.
std::array<uint32_t, 4> address_words(SocketAddress const& address)
{
    std::array<uint32_t, 4> words {};
    if (address.family() == AF_INET) {
        auto const& v4 = reinterpret_cast<sockaddr_in const&>(address.storage);
        // An IPv4 address fills only the first word; the rest stay zero.
        words[0] = v4.sin_addr.s_addr;
    } else {
        auto const& v6 = reinterpret_cast<sockaddr_in6 const&>(address.storage);
        std::memcpy(words.data(), &v6.sin6_addr, sizeof(v6.sin6_addr));
    }
    return words;
}

// In network order.
uint16_t port_of(SocketAddress const& address)
{
    if (address.family() == AF_INET)
        return reinterpret_cast<sockaddr_in const&>(address.storage).sin_port;
    return reinterpret_cast<sockaddr_in6 const&>(address.storage).sin6_port;
}

// A netlink header followed directly by the request, sent as one datagram; nlmsg_len covers both.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The exact lookup: a non-dump request with the whole four-tuple and no
// cookie finds that one socket or answers ENOENT.
IoResult<uid_t> ask_sock_diag(TcpSocketEnds const& ends)
{
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd)
        return fail(IoError::last("socket(NETLINK_SOCK_DIAG)"));
    DiagRequest request {};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<uint8_t>(ends.local.family());
    request.body.sdiag_protocol = IPPROTO_TCP;
    // All bits set accepts the socket in any TCP state.
    request.body.idiag_states = ~0u;
    // Ports and addresses go in network order, as inet_diag_sockid holds them.
    request.body.id.idiag_sport = port_of(ends.local);
    request.body.id.idiag_dport = port_of(ends.remote);
    auto local = address_words(ends.local);
    auto remote = address_words(ends.remote);
    std::memcpy(request.body.id.idiag_src, local.data(), sizeof(request.body.id.idiag_src));
    std::memcpy(request.body.id.idiag_dst, remote.data(), sizeof(request.body.id.idiag_dst));
    // No cookie, so the kernel matches on addresses and ports alone.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return fail(IoError::last("sendto(NETLINK_SOCK_DIAG)"));
    // Aligned for nlmsghdr so the header walk below reads messages in place.
    alignas(nlmsghdr) std::array<char, 8192> buffer {};
    ssize_t got;
    do
        got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(IoError::last("recv(NETLINK_SOCK_DIAG)"));
    auto size = static_cast<size_t>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, size); header = NLMSG_NEXT(header, size)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            auto const* error = static_cast<nlmsgerr const*>(NLMSG_DATA(header));
            // The kernel reports a negated errno, e.g. -ENOENT becomes ENOENT, and the error keeps
            // that OS code.
            return fail(IoError::from_errno(-error->error, "sock_diag"));
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        auto const* message = static_cast<inet_diag_msg const*>(NLMSG_DATA(header));
        // A reply with inode 0 is taken as no owner, the same as in the table.
        if (message->idiag_inode == 0)
            return fail(no_owner());
        return static_cast<uid_t>(message->idiag_uid);
    }
    return fail(IoError::with_message(IoErrorKind::InvalidData, "sock_diag: no answer"));
}

std::string table_end(SocketAddress const& address)
{
    auto words = address_words(address);
    std::string text;
    if (address.family() == AF_INET) {
        text = fmt::format("{:08X}", words[0]);
    } else {
        for (auto word : words)
            text += fmt::format("{:08X}", word);
    }
    return fmt::format("{}:{:04X}", text, ntohs(port_of(address)));
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        // Runs of spaces separate fields; e.g. "  1: 0100007F:1F90" gives "1:" and
        // "0100007F:1F90".
        while (at < line.size() && line[at] == ' ')
            ++at;
        auto end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

template<typename T>
std::optional<T> decimal(std::string_view text)
{
    T value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits; "1000" parses, "10x" and "" do not.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

IoResult<uid_t> tcp_socket_owner_in_table(TcpSocketEnds const& ends, std::string_view table)
{
    if (!same_family(ends))
        return fail(IoError::of_kind(IoErrorKind::InvalidInput));
    auto local = table_end(ends.local);
    auto remote = table_end(ends.remote);
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when
    // retrnsmt uid timeout inode ..."
    constexpr size_t LOCAL = 1, REMOTE = 2, UID = 7, INODE = 9;
    size_t at = 0;
    while (at < table.size()) {
        // The last line may lack a newline; at then moves past the end and the loop stops.
        auto end = table.find('\n', at);
        if (end == std::string_view::npos)
            end = table.size();
        auto fields = fields_of(table.substr(at, end - at));
        at = end + 1;
        // The header and lines for other connections are skipped; the first matching line decides.
        if (fields.size() <= INODE || fields[LOCAL] != local || fields[REMOTE] != remote)
            continue;
        auto uid = decimal<uid_t>(fields[UID]);
        auto inode = decimal<uint64_t>(fields[INODE]);
        if (!uid || !inode)
            return fail(IoError::with_message(IoErrorKind::InvalidData, "unreadable TCP socket table"));
        // Inode 0 means no process holds the socket.
        if (*inode == 0)
            return fail(no_owner());
        return *uid;
    }
    return fail(no_owner());
}

IoResult<uid_t> tcp_socket_owner(TcpSocketEnds const& ends)
{
    if (!same_family(ends))
        return fail(IoError::of_kind(IoErrorKind::InvalidInput));
    // A NotFound without an OS code is no_owner from the inode check; an ENOENT reply keeps its
    // code and, like any other failure, goes on to the table.
    auto asked = ask_sock_diag(ends);
    // Found, or found with no owner: the kernel's own answer.
    if (asked || (asked.error().kind() == IoErrorKind::NotFound && !asked.error().os_code()))
        return asked;
    // ENOENT also stands for "no sock_diag handler for TCP" (the module
    // could not be loaded), so a miss is checked against the table too.
    auto file = TRY(open_regular_file(ends.local.family() == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6"));
    auto table = TRY(read_all(file.get()));
    return tcp_socket_owner_in_table(ends, table);
}

}
