// Output capture throughput: a child writes BYTES in 100-byte lines; the
// stdout reader splits, journals and sends every line to a channel that
// discards it. The baseline in the same run is `cat` of the same stream to
// /dev/null. Prints MB/s of both and the ratio.
//
//   bench_output_capture [bytes]   (default 1 GiB)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <zerva/os/process.hpp>

#include "commands/process/process_output_readers.hpp"

using namespace zerva;
using namespace zerva::desktop;
using Clock = std::chrono::steady_clock;

namespace {

class DiscardingSink final : public window::ChannelSink {
public:
    bool send(uint64_t, OrderedJson item) override
    {
        m_items += item.is_string() ? 1 : 0;
        return true;
    }
    uint64_t m_items { 0 };
};

// 99 characters + LF per line, cut at `bytes`.
std::string generator(uint64_t bytes)
{
    return "yes " + std::string(99, 'x') + " | head -c " + std::to_string(bytes);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_capture(uint64_t bytes, uint64_t& lines)
{
    auto child = os::spawn({ .program = "sh", .args = { "-c", generator(bytes) }, .stdout_mode = os::Stdio::Pipe });
    if (!child) {
        std::fprintf(stderr, "spawn: %s\n", child.error().display().c_str());
        std::exit(1);
    }
    auto sink = std::make_shared<DiscardingSink>();
    auto journal = std::make_shared<OutputJournal>(ProcessRecord { "proc-bench", static_cast<uint32_t>(child->pid()), "p", "c", {} });
    auto [done, done_receiver] = make_one_shot();
    auto [delivered, delivered_receiver] = make_one_shot();
    auto start = Clock::now();
    read_process_stdout(OutputReader { child->take_stdout(), window::Channel(sink, 1), journal, std::move(done), std::move(delivered), nullptr });
    double elapsed = seconds_since(start);
    (void)child->wait();
    lines = sink->m_items;
    return elapsed;
}

double run_baseline(uint64_t bytes)
{
    auto start = Clock::now();
    auto child = os::spawn({ .program = "sh", .args = { "-c", generator(bytes) + " | cat > /dev/null" } });
    if (!child || !child->wait()) {
        std::fprintf(stderr, "baseline failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

}

int main(int argc, char** argv)
{
    os::ignore_sigpipe();
    uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (uint64_t(1) << 30);
    uint64_t lines = 0;
    double capture = run_capture(bytes, lines);
    double baseline = run_baseline(bytes);
    double mb = double(bytes) / 1e6;
    std::printf("bytes=%llu lines=%llu\n", static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(lines));
    std::printf("capture:  %.1f MB/s (%.2f s)\n", mb / capture, capture);
    std::printf("cat:      %.1f MB/s (%.2f s)\n", mb / baseline, baseline);
    std::printf("ratio:    %.2f (capture / cat)\n", baseline / capture);
    // A last partial line counts as a line too.
    return lines == (bytes + 99) / 100 ? 0 : 2;
}
