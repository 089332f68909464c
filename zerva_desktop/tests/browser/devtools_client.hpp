/*
 * A blocking client for the loopback endpoint that speaks HTTP/1.1 requests and, after an upgrade,
 * WebSocket text frames on one TCP socket. Every read goes through fill, which appends to one
 * shared buffer, so bytes that arrive beyond one response or frame stay there for the next read.
 * The usual order is to construct the client, then either use request for the JSON pages, or call
 * upgrade once and then use call or send_text and read_text. Messages that call reads while
 * waiting for its answer are kept in events.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <zerva/base/json.hpp>

namespace zerva::test {

// A bare HTTP/1.1 and WebSocket client for the loopback endpoint, so the
// tests send exactly the headers they mean to (Host, Origin, ...).
class RawClient {
public:
    // A failed connect is only recorded in m_connected. Later writes on such a socket fail without
    // any error being raised.
    explicit RawClient(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }

    // The result of write is discarded, and a short write is not retried.
    void send_raw(std::string const& bytes) { (void)!::write(m_fd, bytes.data(), bytes.size()); }

    struct Response {
        int status { 0 };
        std::string head;
        std::string body;
    };

    // Reads the status line and headers, then Content-Length bytes of body.
    std::optional<Response> read_response()
    {
        while (m_buffer.find("\r\n\r\n") == std::string::npos) {
            if (!fill())
                return std::nullopt;
        }
        auto end = m_buffer.find("\r\n\r\n");
        Response response;
        response.head = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 4);
        // Takes the three characters after "HTTP/1.1 ". For example, "HTTP/1.1 403 Forbidden"
        // gives 403.
        response.status = std::stoi(response.head.substr(9, 3));
        size_t length = 0;
        // Header names are matched on a lowercased copy, so "Content-Length" in any case is found.
        // The 15 is the length of "content-length:". With no such header the body is empty, which
        // leaves any frames that follow a 101 response in the buffer.
        auto lower = response.head;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos)
            length = std::stoul(lower.substr(at + 15));
        while (m_buffer.size() < length) {
            if (!fill())
                return std::nullopt;
        }
        response.body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return response;
    }

    std::optional<Response> request(std::string const& method, std::string const& path, std::string const& headers)
    {
        // Always sends Content-Length: 0, so a PUT has no body. The caller's headers must each end
        // in CRLF.
        send_raw(method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: 0\r\n\r\n");
        return read_response();
    }

    std::optional<Response> upgrade(std::string const& path, std::string const& headers)
    {
        send_raw("GET " + path + " HTTP/1.1\r\n" + headers + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        return read_response();
    }

    // One masked text frame.
    void send_text(std::string const& text)
    {
        std::string frame;
        // 0x81 is a final frame with the text opcode.
        frame.push_back(static_cast<char>(0x81));
        if (text.size() < 126) {
            // The mask bit 0x80 is or'ed into the 7-bit length. For lengths from 126 up, the
            // marker 126 is followed by a 16-bit big-endian length; for example, 300 bytes gives
            // 0xFE 0x01 0x2C.
            frame.push_back(static_cast<char>(0x80 | text.size()));
        } else {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>((text.size() >> 8) & 0xff));
            frame.push_back(static_cast<char>(text.size() & 0xff));
        }
        // Frames from a client must be masked. Each payload byte is xored with mask[i % 4].
        char const mask[4] = { 1, 2, 3, 4 };
        frame.append(mask, 4);
        for (size_t i = 0; i < text.size(); ++i)
            frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        send_raw(frame);
    }

    // The next text frame's payload.
    std::optional<std::string> read_text()
    {
        while (true) {
            while (m_buffer.size() < 2) {
                if (!fill())
                    return std::nullopt;
            }
            // Server frames are read as unmasked, so no mask key is parsed. A length of 126 means
            // two more length bytes follow, and 127 means eight more.
            auto opcode = static_cast<unsigned char>(m_buffer[0]) & 0x0f;
            uint64_t length = static_cast<unsigned char>(m_buffer[1]) & 0x7f;
            size_t header = 2;
            if (length == 126)
                header = 4;
            else if (length == 127)
                header = 10;
            while (m_buffer.size() < header) {
                if (!fill())
                    return std::nullopt;
            }
            if (length == 126)
                length = (static_cast<uint64_t>(static_cast<unsigned char>(m_buffer[2])) << 8) | static_cast<unsigned char>(m_buffer[3]);
            else if (length == 127) {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | static_cast<unsigned char>(m_buffer[2 + i]);
            }
            while (m_buffer.size() < header + length) {
                if (!fill())
                    return std::nullopt;
            }
            auto payload = m_buffer.substr(header, length);
            m_buffer.erase(0, header + length);
            // Text frames are returned. A close frame ends reading with nullopt. Any other opcode,
            // such as ping or binary, is dropped and the loop reads the next frame.
            if (opcode == 1)
                return payload;
            if (opcode == 8)
                return std::nullopt;
        }
    }

    // Reads messages until one answers `id`.
    std::optional<Json> call(int id, std::string const& method, Json params = Json::object(), std::optional<std::string> session = std::nullopt)
    {
        // The id is how the answer is picked out from events. sessionId routes the message to a
        // flat session attached on the browser socket.
        Json message { { "id", id }, { "method", method }, { "params", std::move(params) } };
        if (session)
            message["sessionId"] = *session;
        send_text(message.dump());
        // Gives nullopt when a read times out or the connection closes before the answer arrives.
        while (auto text = read_text()) {
            auto parsed = Json::parse(*text, nullptr, false);
            if (parsed.is_object() && parsed.contains("id") && parsed["id"] == id)
                return parsed;
            events.push_back(parsed);
        }
        return std::nullopt;
    }

    // Messages read while waiting for a different answer, kept in the order they arrived. Tests
    // scan this list and may also append to it.
    std::vector<Json> events;

private:
    bool fill()
    {
        pollfd poller { m_fd, POLLIN, 0 };
        // Waits up to 10 seconds, so a silent peer makes each read fail instead of blocking
        // forever.
        if (::poll(&poller, 1, 10000) <= 0)
            return false;
        char chunk[65536];
        auto got = ::read(m_fd, chunk, sizeof(chunk));
        // A return of 0 means the peer closed the connection.
        if (got <= 0)
            return false;
        m_buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int m_fd { -1 };
    bool m_connected { false };
    std::string m_buffer;
};

}
