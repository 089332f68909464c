/*
 * Tests finding which user owns a TCP socket from its two ends, both by a live lookup and by
 * parsing /proc/net/tcp-style text. A Connection sets up a real loopback listener, client and
 * accepted socket. peer names the client's socket as the accepted side sees it, through
 * getpeername and getsockname. The tests look up both ends of live IPv4 and IPv6 connections, and
 * require NotFound for a closed end or an unused end. They require InvalidInput for mixed
 * families, and run the table parser over hand-built rows.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/socket_owner.hpp>

using namespace zerva::os;

namespace {

// Any family other than AF_INET gets the IPv6 loopback, and length is set to the size of the
// sockaddr type written.
SocketAddress loopback(int family)
{
    SocketAddress address;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.length = sizeof(sockaddr_in);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        address.length = sizeof(sockaddr_in6);
    }
    return address;
}

SocketAddress end_of(int fd, bool local)
{
    SocketAddress address;
    // length goes in as the full storage size, and the call cuts it down to the size of the
    // address it wrote.
    address.length = sizeof(address.storage);
    auto* raw = reinterpret_cast<sockaddr*>(&address.storage);
    int done = local ? ::getsockname(fd, raw, &address.length) : ::getpeername(fd, raw, &address.length);
    EXPECT_EQ(done, 0);
    return address;
}

// A loopback connection: the listener, the client's socket and the one the
// listener accepted.
struct Connection {
    UniqueFd listener;
    UniqueFd client;
    UniqueFd accepted;

    static std::optional<Connection> open(int family)
    {
        Connection made;
        made.listener = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        auto address = loopback(family);
        if (::bind(made.listener.get(), reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0 || ::listen(made.listener.get(), 4) != 0)
            return std::nullopt;
        // The address is read back after bind so that the client connects to the port the listener
        // was actually given.
        auto bound = end_of(made.listener.get(), true);
        made.client = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(made.client.get(), reinterpret_cast<sockaddr*>(&bound.storage), bound.length) != 0)
            return std::nullopt;
        // connect to a listening loopback socket completes before accept, so accept4 takes the
        // connection already queued.
        made.accepted = UniqueFd(::accept4(made.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return made;
    }

    // The client's socket as the listener's side names it.
    [[nodiscard]] TcpSocketEnds peer() const { return { .local = end_of(accepted.get(), false), .remote = end_of(accepted.get(), true) }; }
};

std::string table_for(int family)
{
    // IPv4 sockets are listed in /proc/net/tcp and IPv6 ones in /proc/net/tcp6, and the whole text
    // is returned for the parser.
    auto file = open_regular_file(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    EXPECT_TRUE(file);
    auto text = zerva::os::read_all(file->get());
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

}

TEST(SocketOwner, NamesTheUserOfEitherEndOfALoopbackConnection)
{
    for (int family : { AF_INET, AF_INET6 }) {
        auto connection = Connection::open(family);
        // A missing IPv6 loopback is passed over, but IPv4 must work.
        if (!connection) {
            ASSERT_NE(family, AF_INET) << "no IPv4 loopback";
            continue;
        }
        auto peer = connection->peer();
        auto owner = tcp_socket_owner(peer);
        ASSERT_TRUE(owner) << family << ": " << owner.error().display();
        EXPECT_EQ(*owner, ::geteuid());
        // Swapping the ends names the accepted socket, which this process also holds, so both
        // directions resolve to the current user.
        auto ours = tcp_socket_owner({ .local = peer.remote, .remote = peer.local });
        ASSERT_TRUE(ours) << ours.error().display();
        EXPECT_EQ(*ours, ::geteuid());

        auto listed = tcp_socket_owner_in_table(peer, table_for(family));
        ASSERT_TRUE(listed) << family << ": " << listed.error().display();
        EXPECT_EQ(*listed, ::geteuid());
    }
}

TEST(SocketOwner, ASocketNoProcessHoldsHasNoOwner)
{
    auto connection = Connection::open(AF_INET);
    ASSERT_TRUE(connection);
    auto peer = connection->peer();
    // The client's end outlives its close (FIN_WAIT, then TIME_WAIT, which
    // the kernel reports as root's): it must not pass for anyone's.
    connection->client.reset();
    // The live lookup and the table parser must both answer NotFound here, not uid 0.
    auto owner = tcp_socket_owner(peer);
    ASSERT_FALSE(owner) << *owner;
    EXPECT_EQ(owner.error().kind(), IoErrorKind::NotFound);
    auto listed = tcp_socket_owner_in_table(peer, table_for(AF_INET));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), IoErrorKind::NotFound);

    // Ends no socket has at all.
    auto nowhere = peer;
    // With the remote port set to 0 the ends match no socket, so this lookup too fails as
    // NotFound.
    reinterpret_cast<sockaddr_in&>(nowhere.remote.storage).sin_port = 0;
    auto missing = tcp_socket_owner(nowhere);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);

    auto mixed = TcpSocketEnds { .local = loopback(AF_INET), .remote = loopback(AF_INET6) };
    // An IPv4 end paired with an IPv6 end is refused as InvalidInput.
    EXPECT_EQ(tcp_socket_owner(mixed).error().kind(), IoErrorKind::InvalidInput);
}

TEST(SocketOwner, ReadsTheTableByExactEnds)
{
    auto ends = TcpSocketEnds { .local = loopback(AF_INET), .remote = loopback(AF_INET) };
    // 40000 is 0x9C40 and 9222 is 0x2406, the ports in the rows: a port is printed as plain hex,
    // while the address keeps memory byte order.
    reinterpret_cast<sockaddr_in&>(ends.local.storage).sin_port = htons(40000);
    reinterpret_cast<sockaddr_in&>(ends.remote.storage).sin_port = htons(9222);
    // 127.0.0.1 is printed as the address's bytes in memory order.
    std::string const header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // row fills the columns the parser needs: local and remote as hex address:port, then the uid
    // and the inode. All other columns are fixed.
    auto row = [](std::string local, std::string remote, std::string uid, std::string inode) {
        return "   0: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
    };
    struct Case {
        char const* name;
        std::string table;
        std::optional<uid_t> owner;
    };
    // The cases are a match; the same ends swapped, which is another socket; a match after a row
    // that does not match; a matching row with inode 0, which has no owner; and empty text.
    std::vector<Case> const cases {
        { "held", header + row("0100007F:9C40", "0100007F:2406", "65534", "81234"), 65534 },
        { "the reverse direction is another socket", header + row("0100007F:2406", "0100007F:9C40", "1000", "81235"), std::nullopt },
        { "after other rows", header + row("0100007F:9C41", "0100007F:2406", "1000", "1") + row("0100007F:9C40", "0100007F:2406", "0", "7"), 0 },
        { "closed by its owner", header + row("0100007F:9C40", "0100007F:2406", "0", "0"), std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (auto const& c : cases) {
        auto owner = tcp_socket_owner_in_table(ends, c.table);
        if (c.owner) {
            ASSERT_TRUE(owner) << c.name;
            EXPECT_EQ(*owner, *c.owner) << c.name;
        } else {
            ASSERT_FALSE(owner) << c.name;
            EXPECT_EQ(owner.error().kind(), IoErrorKind::NotFound) << c.name;
        }
    }
}
