// Terminal output throughput: pty_spawn streaming to a channel that discards
// what it gets, against the same command under script(1) writing to
// /dev/null, in the same run.
//
//   bench_pty [MEGABYTES]     (default 200)
//
// The command is `head -c N /dev/zero | base64`. Prints the time of each,
// the terminal's output rate in MB/s and the ratio of the two times.
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/signals.hpp>

#include "commands/pty/pty_sessions.hpp"

using namespace zerva;

namespace {

// Counts what arrives and drops it. The reader thread holds the last
// reference, so the sink's end is the end of the session's output.
class DiscardingSink final : public window::ChannelSink {
public:
    explicit DiscardingSink(std::promise<uint64_t> done)
        : m_done(std::move(done))
    {
    }
    ~DiscardingSink() override { m_done.set_value(m_bytes); }
    bool send(uint64_t, OrderedJson item) override
    {
        m_bytes += item.size();
        return true;
    }

private:
    std::promise<uint64_t> m_done;
    uint64_t m_bytes { 0 };
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

int main(int argc, char** argv)
{
    os::ignore_sigpipe();
    long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    std::string pipeline = fmt::format("head -c {} /dev/zero | base64", megabytes * 1000000);
    // The session's program is one path with no arguments: a script.
    std::string script = fmt::format("/tmp/zerva-bench-pty-{}.sh", ::getpid());
    std::ofstream(script) << "#!/bin/sh\n" << pipeline << "\n";
    ::chmod(script.c_str(), 0700);

    desktop::PtyState state;
    std::promise<uint64_t> done;
    auto finished = done.get_future();
    auto start = std::chrono::steady_clock::now();
    {
        auto sink = std::make_shared<DiscardingSink>(std::move(done));
        auto reply = desktop::pty_spawn(state, { .shell = script, .cols = 200, .rows = 50 }, window::Channel(std::move(sink), 1));
        if (!reply) {
            fmt::print(stderr, "pty_spawn failed: {}\n", reply.error().display());
            return 1;
        }
    }
    uint64_t bytes = finished.get();
    double ours = seconds_since(start);
    (void)desktop::kill_all_pty_sessions(state);

    start = std::chrono::steady_clock::now();
    auto baseline = os::spawn({ .program = "sh",
        .args = { "-c", "script -q -c \"$1\" /dev/null > /dev/null", "sh", pipeline } });
    if (!baseline || !baseline->wait()) {
        fmt::print(stderr, "script(1) could not be run\n");
        return 1;
    }
    double theirs = seconds_since(start);
    ::unlink(script.c_str());

    fmt::print("command:            {}\n", pipeline);
    fmt::print("pty_spawn channel:  {:.2f} s, {} bytes, {:.1f} MB/s\n", ours, bytes, bytes / ours / 1e6);
    fmt::print("script > /dev/null: {:.2f} s, {:.1f} MB/s\n", theirs, bytes / theirs / 1e6);
    fmt::print("ratio pty_spawn/script: {:.2f}\n", ours / theirs);
    return 0;
}
