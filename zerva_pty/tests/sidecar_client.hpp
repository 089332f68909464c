/*
 * Test helpers that run the built zerva_pty sidecar as a child with piped stdin and stdout, and
 * exchange length-prefixed frames with it. Each frame is one type byte, a four-byte little-endian
 * payload length, then the payload. Write and output payloads nest a second four-byte
 * little-endian id length in front of the id and the data. SidecarClient buffers raw stdout bytes
 * in m_buffer and cuts whole frames out of it in next(). The filtering readers build on next() and
 * park the frames they skip in m_other, where until_exit later looks for an exit frame.
 */
#pragma once

// Drives a built zerva_pty through its standard streams.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <zerva/base/json.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>

namespace zerva::pty::testing {

using namespace std::chrono_literals;

// One frame read from the sidecar: its type byte and its payload without the five-byte header.
struct Received {
    uint8_t type { 0 };
    std::string payload;
    // A payload that does not parse gives a default Json instead of failing, so lookups on it
    // simply do not match.
    [[nodiscard]] Json json() const { return parse_json(payload).value_or(Json()); }
    // The id and data of an output frame.
    [[nodiscard]] std::pair<std::string, std::string> data() const
    {
        // The first four payload bytes are the id length, least significant first; e.g.
        // "\x01\0\0\0ax" gives n = 1, id "a" and data "x".
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= uint32_t(static_cast<unsigned char>(payload[static_cast<size_t>(i)])) << (8 * i);
        return { payload.substr(4, n), payload.substr(4 + n) };
    }
};

// Builds one frame: the type byte, the payload size as four bytes least significant first, then
// the payload; a two-byte payload of type 3 becomes \x03 \x02 \0 \0 \0 followed by those bytes.
inline std::string frame_bytes(uint8_t type, std::string_view payload)
{
    std::string out(1, static_cast<char>(type));
    auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(n >> (8 * i));
    out.append(payload);
    return out;
}

// Laid out the way Received::data parses it; the data has no length of its own and runs to the end
// of the frame.
inline std::string data_payload(std::string_view id, std::string_view data)
{
    std::string out;
    auto n = static_cast<uint32_t>(id.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(n >> (8 * i));
    out.append(id);
    out.append(data);
    return out;
}

// The members keep insertion order; cwd is always /tmp and no env member is sent.
inline std::string spawn_json(std::string_view id, std::string_view program, std::vector<std::string> args = {}, uint16_t rows = 24, uint16_t cols = 80)
{
    OrderedJson j = { { "id", id }, { "program", program }, { "args", args }, { "cwd", "/tmp" }, { "rows", rows }, { "cols", cols } };
    return to_json_text(j);
}

class SidecarClient {
public:
    explicit SidecarClient(std::vector<os::EnvChange> env = {}, os::EnvBase base = os::EnvBase::Inherit)
    {
        // Without this, writing to the pipe after the sidecar has exited would raise SIGPIPE and
        // end the test binary; send_raw ignores the write result.
        os::ignore_sigpipe();
        auto child = os::spawn({ .program = ZERVA_PTY_PATH, .env_base = base, .env = std::move(env),
            .stdin_mode = os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe, .stderr_mode = os::Stdio::Inherit });
        EXPECT_TRUE(child) << child.error().display();
        m_child = std::move(*child);
    }

    void send_raw(std::string_view bytes) { (void)os::write_all(m_child.stdin_pipe().get(), bytes); }
    void send(uint8_t type, std::string_view payload) { send_raw(frame_bytes(type, payload)); }
    void write(std::string_view id, std::string_view data) { send(3, data_payload(id, data)); }
    // Closing the write end is the sidecar's end of input.
    void close_input() { m_child.stdin_pipe().reset(); }

    void hello()
    {
        send(1, R"({"protocol":2})");
        auto reply = next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, 1);
    }

    // The next frame; nullopt at the end of output or after `timeout`.
    std::optional<Received> next(std::chrono::milliseconds timeout = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Five bytes are the smallest complete header; a partial frame stays in m_buffer for
            // the next call.
            if (m_buffer.size() >= 5) {
                uint32_t n = 0;
                for (int i = 0; i < 4; ++i)
                    n |= uint32_t(static_cast<unsigned char>(m_buffer[1 + static_cast<size_t>(i)])) << (8 * i);
                if (m_buffer.size() >= 5 + n) {
                    Received r { static_cast<uint8_t>(m_buffer[0]), m_buffer.substr(5, n) };
                    m_buffer.erase(0, 5 + n);
                    return r;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            struct pollfd p { m_child.stdout_pipe().get(), POLLIN, 0 };
            // A timeout or an interrupted poll loops back, where the deadline check ends the wait.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[65536];
            ssize_t got = ::read(p.fd, chunk, sizeof chunk);
            // Zero means the sidecar closed stdout, which is what end of output means here.
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<size_t>(got));
        }
    }

    // Frames until the end of output.
    std::vector<Received> rest()
    {
        std::vector<Received> all;
        while (auto r = next())
            all.push_back(std::move(*r));
        return all;
    }

    // Output of `id` until text containing `wanted` has arrived; other
    // frames are kept for later.
    std::string output_until(std::string_view id, std::string_view wanted)
    {
        std::string out;
        // Stops once the accumulated text holds wanted, or when next() gives up, in which case the
        // caller gets whatever arrived.
        while (out.find(wanted) == std::string::npos) {
            auto r = next();
            if (!r)
                break;
            if (r->type == 3 && r->data().first == id)
                out += r->data().second;
            else
                m_other.push_back(std::move(*r));
        }
        return out;
    }

    struct Ended {
        std::string output;
        std::optional<int> code;
        bool exit_after_output { true };
    };
    // Output of `id` until its exit frame.
    Ended until_exit(std::string_view id)
    {
        Ended ended;
        // An earlier filtering read may already have parked this id's exit frame in m_other, so
        // that list is searched first.
        for (auto it = m_other.begin(); it != m_other.end();) {
            if (it->type == 4 && it->json()["id"] == id) {
                ended.code = it->json()["code"].get<int>();
                m_other.erase(it);
                return ended;
            }
            ++it;
        }
        while (auto r = next()) {
            if (r->type == 3 && r->data().first == id) {
                ended.output += r->data().second;
            } else if (r->type == 4 && r->json()["id"] == id) {
                ended.code = r->json()["code"].get<int>();
                return ended;
            } else {
                m_other.push_back(std::move(*r));
            }
        }
        // Reached only when next() fails first, which leaves code empty.
        return ended;
    }

    // The next frame of `type` (others kept).
    std::optional<Received> next_of_type(uint8_t type)
    {
        while (auto r = next()) {
            if (r->type == type)
                return r;
            m_other.push_back(std::move(*r));
        }
        return std::nullopt;
    }

    // The next error frame (others kept).
    std::optional<Json> next_error()
    {
        while (auto r = next()) {
            if (r->type == 5)
                return r->json();
            m_other.push_back(std::move(*r));
        }
        return std::nullopt;
    }

    // Returns -1 when waiting fails or no exit status is available within 20 seconds.
    int wait_exit()
    {
        auto status = m_child.wait_for(20s);
        if (!status || !*status)
            return -1;
        return (*status)->exit_code();
    }

    [[nodiscard]] std::vector<Received> const& others() const { return m_other; }

private:
    os::ChildProcess m_child;
    std::string m_buffer;
    std::vector<Received> m_other;
};

// Absent, or a zombie waiting for whatever reaps orphans here.
inline bool process_gone(pid_t pid)
{
    // The state letter follows the parenthesised command name, and rfind takes the last ')'
    // because the name itself may contain one: "42 (a) b) Z" puts it at 8 and the state at 10.
    auto path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = fopen(path.c_str(), "re");
    if (!file)
        return true;
    char line[512] = {};
    [[maybe_unused]] auto* read = fgets(line, sizeof line, file);
    fclose(file);
    std::string_view text(line);
    auto paren = text.rfind(')');
    return paren != std::string_view::npos && text.substr(paren + 2, 1) == "Z";
}

inline bool eventually_gone(pid_t pid, std::chrono::milliseconds within = 5s)
{
    auto deadline = std::chrono::steady_clock::now() + within;
    // Polls every 10 ms; the check after the loop decides, so a process that vanishes right at the
    // deadline still counts as gone.
    while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return process_gone(pid);
}

}
