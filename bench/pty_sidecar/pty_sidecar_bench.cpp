// The terminal sidecar under load, driven through its standard streams.
//
//   bench_pty_sidecar [MEGABYTES] [KEYSTROKES]     (defaults 200 and 500)
//
// 1. Throughput: `sh -c 'head -c N /dev/zero | base64'` in a session, every
//    frame read and discarded by this harness, against the same command under
//    `script -q -c … /dev/null > /dev/null` in the same run: MB/s and ratio.
// 2. Keystroke echo: one byte written to a session running cat until its
//    echo comes back, against the same round trip on a terminal this process
//    opens itself and through a bare relay (this program run with --relay:
//    one thread polling its standard input and a terminal of its own, no
//    frames), each key taken the three ways in turn so that the machine's
//    drift falls on all three: median and 99th percentile, and the ratios of
//    the medians. The relay pays the same two wake-ups between processes as
//    the sidecar, so sidecar/relay is what the sidecar's own work costs.
//    A way timed right after another relay process is slower, so the keys go
//    through the six orders of the three ways in turn: every way comes
//    first, second and third equally often (exactly so when KEYSTROKES is a
//    multiple of 6).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>
#include <zerva/os/pty.hpp>

using namespace zerva;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string frame(uint8_t type, std::string_view payload)
{
    std::string out(1, static_cast<char>(type));
    auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(n >> (8 * i));
    out.append(payload);
    return out;
}

std::string data_payload(std::string_view id, std::string_view data)
{
    std::string out;
    auto n = static_cast<uint32_t>(id.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(n >> (8 * i));
    out.append(id);
    out.append(data);
    return out;
}

// Reads frames from the sidecar's standard output through a large buffer.
class FrameStream {
public:
    explicit FrameStream(int fd)
        : m_fd(fd)
    {
    }
    struct Header {
        uint8_t type;
        std::string_view payload;
    };
    // The next frame, valid until the next call; nullopt at the end.
    std::optional<Header> next()
    {
        m_begin += m_consumed;
        m_consumed = 0;
        for (;;) {
            size_t have = m_end - m_begin;
            if (have >= 5) {
                uint32_t n = 0;
                for (int i = 0; i < 4; ++i)
                    n |= uint32_t(static_cast<unsigned char>(m_buffer[m_begin + 1 + static_cast<size_t>(i)])) << (8 * i);
                if (have >= 5 + n) {
                    m_consumed = 5 + n;
                    return Header { static_cast<uint8_t>(m_buffer[m_begin]), std::string_view(m_buffer).substr(m_begin + 5, n) };
                }
                if (m_buffer.size() < 5 + n)
                    m_buffer.resize(5 + n);
            }
            if (m_begin > 0) {
                std::copy(m_buffer.begin() + static_cast<long>(m_begin), m_buffer.begin() + static_cast<long>(m_end), m_buffer.begin());
                m_end -= m_begin;
                m_begin = 0;
            }
            ssize_t got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (got <= 0)
                return std::nullopt;
            m_end += static_cast<size_t>(got);
        }
    }

private:
    int m_fd;
    std::string m_buffer = std::string(1 << 20, '\0');
    size_t m_begin { 0 }, m_end { 0 }, m_consumed { 0 };
};

struct Sidecar {
    os::ChildProcess child;
    std::unique_ptr<FrameStream> frames;

    static std::optional<Sidecar> start()
    {
        auto child = os::spawn({ .program = ZERVA_PTY_PATH, .stdin_mode = os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe,
            .stderr_mode = os::Stdio::Inherit });
        if (!child)
            return std::nullopt;
        Sidecar s { std::move(*child), nullptr };
        s.frames = std::make_unique<FrameStream>(s.child.stdout_pipe().get());
        s.send(1, R"({"protocol":2})");
        auto reply = s.frames->next();
        if (!reply || reply->type != 1)
            return std::nullopt;
        return s;
    }
    void send(uint8_t type, std::string_view payload) { (void)os::write_all(child.stdin_pipe().get(), frame(type, payload)); }
};

struct Percentiles {
    double median_us;
    double p99_us;
};

Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return { samples[samples.size() / 2] * 1e6, samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1e6 };
}

// The bare relay: raw bytes between standard input and output and a
// terminal running cat, one thread, one poll set.
int run_relay()
{
    auto pair = os::open_pty({ .rows = 24, .cols = 80 });
    auto cat = pair ? os::spawn_on_pty(pair->slave, { .program = "/bin/cat" }) : tl::unexpected(pair.error());
    if (!cat)
        return 1;
    pair->slave = os::PtySlave();
    auto reader = pair->master.clone_reader();
    auto writer = pair->master.take_writer();
    if (!reader || !writer)
        return 1;
    char buffer[8192];
    pollfd fds[2] = { { 0, POLLIN, 0 }, { reader->poll_fd(), POLLIN, 0 } };
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents) {
            ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0 || !(*writer)->write_all(std::string_view(buffer, static_cast<size_t>(n))))
                break;
        }
        if (fds[1].revents) {
            auto n = reader->read_now(buffer);
            if (!n || (*n && **n == 0))
                break;
            if (*n && !os::write_all(1, std::string_view(buffer, **n)))
                break;
        }
    }
    (void)cat->killer().kill_session();
    return 0;
}

// Reads until an 'a' has come; `read` fills the buffer and gives the count,
// 0 at the end or on an error.
template <typename Read>
bool read_until_echo(Read read)
{
    char buffer[8192];
    for (;;) {
        size_t n = read(std::span<char>(buffer));
        if (n == 0)
            return false;
        if (std::string_view(buffer, n).find('a') != std::string_view::npos)
            return true;
    }
}

bool read_until_echo(int fd)
{
    return read_until_echo([fd](std::span<char> buffer) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        return n > 0 ? static_cast<size_t>(n) : size_t { 0 };
    });
}

}

int main(int argc, char** argv)
{
    os::ignore_sigpipe();
    if (argc > 1 && std::string_view(argv[1]) == "--relay")
        return run_relay();
    long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    int keystrokes = argc > 2 ? std::atoi(argv[2]) : 500;
    std::string pipeline = fmt::format("head -c {} /dev/zero | base64", megabytes * 1000000);

    auto sidecar = Sidecar::start();
    if (!sidecar) {
        fmt::print(stderr, "the sidecar did not start or answer the handshake\n");
        return 1;
    }

    // 1. Throughput.
    auto start = Clock::now();
    sidecar->send(2, fmt::format(R"({{"id":"t","program":"/bin/sh","args":["-c","{}"],"cwd":"/tmp","rows":50,"cols":200}})", pipeline));
    uint64_t bytes = 0;
    int code = -1;
    while (auto f = sidecar->frames->next()) {
        if (f->type == 3)
            bytes += f->payload.size() - 5; // the id "t" and its length
        else if (f->type == 4) {
            code = std::atoi(std::string(f->payload.substr(f->payload.find("\"code\":") + 7)).c_str());
            break;
        } else if (f->type == 5) {
            fmt::print(stderr, "spawn failed: {}\n", f->payload);
            return 1;
        }
    }
    double ours = seconds_since(start);

    start = Clock::now();
    auto baseline = os::spawn({ .program = "sh", .args = { "-c", "script -q -c \"$1\" /dev/null > /dev/null", "sh", pipeline } });
    if (!baseline || !baseline->wait()) {
        fmt::print(stderr, "script(1) could not be run\n");
        return 1;
    }
    double theirs = seconds_since(start);

    // 2. Keystroke echo, the three ways in turn.
    sidecar->send(2, R"({"id":"k","program":"/bin/cat","cwd":"/tmp","rows":24,"cols":80})");
    while (auto f = sidecar->frames->next()) {
        if (f->type == 2)
            break;
    }
    auto relay = os::spawn({ .program = "/proc/self/exe", .args = { "--relay" }, .stdin_mode = os::Stdio::Pipe,
        .stdout_mode = os::Stdio::Pipe, .stderr_mode = os::Stdio::Inherit });
    auto pair = os::open_pty({ .rows = 24, .cols = 80 });
    auto cat = pair ? os::spawn_on_pty(pair->slave, { .program = "/bin/cat" }) : tl::unexpected(pair.error());
    if (!relay || !cat) {
        fmt::print(stderr, "could not start the relay or open a terminal\n");
        return 1;
    }
    pair->slave = os::PtySlave();
    auto reader = pair->master.clone_reader();
    auto writer = pair->master.take_writer();
    if (!reader || !writer) {
        fmt::print(stderr, "could not use the terminal\n");
        return 1;
    }
    // The relay's terminal is ready once one key has come back.
    if (!os::write_all(relay->stdin_pipe().get(), "a") || !read_until_echo(relay->stdout_pipe().get())) {
        fmt::print(stderr, "the relay did not echo\n");
        return 1;
    }
    enum Way { Sidecar, Relay, Own };
    // Times one key the given way; false when its echo did not come back.
    std::array<std::vector<double>, 3> samples;
    auto take_key = [&](Way way) {
        auto sent = Clock::now();
        bool echoed = false;
        if (way == Sidecar) {
            sidecar->send(3, data_payload("k", "a"));
            while (auto f = sidecar->frames->next()) {
                if (f->type == 3 && f->payload.find('a', 5) != std::string_view::npos) {
                    echoed = true;
                    break;
                }
            }
        } else if (way == Relay) {
            echoed = os::write_all(relay->stdin_pipe().get(), "a") && read_until_echo(relay->stdout_pipe().get());
        } else {
            echoed = (*writer)->write_all("a").has_value() && read_until_echo([&](std::span<char> buffer) {
                auto n = reader->read(buffer);
                return n ? *n : size_t { 0 };
            });
        }
        if (echoed)
            samples[way].push_back(seconds_since(sent));
        return echoed;
    };
    // Starts sorted; next_permutation steps through all six orders and back.
    std::array<Way, 3> order { Sidecar, Relay, Own };
    bool all_echoed = true;
    for (int i = 0; i < keystrokes && all_echoed; ++i) {
        for (Way way : order)
            all_echoed = all_echoed && take_key(way);
        std::next_permutation(order.begin(), order.end());
    }
    sidecar->child.stdin_pipe().reset();
    (void)sidecar->child.wait();
    relay->stdin_pipe().reset();
    (void)relay->wait();
    (void)cat->killer().kill_session();
    if (!all_echoed) {
        fmt::print(stderr, "a key did not come back\n");
        return 1;
    }

    auto echo = percentiles(samples[Sidecar]);
    auto relay_echo = percentiles(samples[Relay]);
    auto baseline_echo = percentiles(samples[Own]);
    fmt::print("command:             {} (exit code {})\n", pipeline, code);
    fmt::print("sidecar frames:      {:.2f} s, {} bytes, {:.1f} MB/s\n", ours, bytes, bytes / ours / 1e6);
    fmt::print("script > /dev/null:  {:.2f} s, {:.1f} MB/s\n", theirs, bytes / theirs / 1e6);
    fmt::print("ratio sidecar/script: {:.2f}\n", ours / theirs);
    fmt::print("keystroke order: the six orders of sidecar, bare relay and own terminal in turn\n");
    fmt::print("keystroke echo via sidecar ({} keys): median {:.0f} us, p99 {:.0f} us\n", keystrokes, echo.median_us, echo.p99_us);
    fmt::print("keystroke echo on own terminal:       median {:.0f} us, p99 {:.0f} us\n", baseline_echo.median_us, baseline_echo.p99_us);
    fmt::print("keystroke echo via bare relay:        median {:.0f} us, p99 {:.0f} us\n", relay_echo.median_us, relay_echo.p99_us);
    fmt::print("ratio sidecar/own terminal (median): {:.2f}\n", echo.median_us / baseline_echo.median_us);
    fmt::print("ratio relay/own terminal (median):   {:.2f}\n", relay_echo.median_us / baseline_echo.median_us);
    fmt::print("ratio sidecar/relay (median):        {:.2f}\n", echo.median_us / relay_echo.median_us);
    return 0;
}
