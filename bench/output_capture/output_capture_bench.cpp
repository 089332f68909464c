// Output capture throughput: a generator writes BYTES in 100-byte lines; the
// stdout reader splits, journals and sends every line to a channel sink that
// serialises each item as the window's channel does ("[id,item]" appended to
// a pending batch under its lock, handed on every MiB). The baseline is `cat` of the same
// generator's stream to /dev/null. The generator is this program itself
// writing one prebuilt buffer over and over, so neither side is capped by it
// (`yes | head` tops out near 430 MB/s on this machine). The two sides
// alternate RUNS times; the medians and their ratio are printed.
//
//   bench_output_capture [bytes [runs]]   (defaults 512 MiB, 3)
//   bench_output_capture --generate BYTES (child) writes the stream
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>
#include <zerva/base/json_string_text.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>

#include "commands/process/process_output_readers.hpp"

using namespace zerva;
using namespace zerva::desktop;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t LINE = 100;
constexpr size_t SERIALISED_BATCH = 1 << 20;

int generate(uint64_t bytes)
{
    std::string line = std::string(LINE - 1, 'x') + "\n";
    std::string block;
    while (block.size() + LINE <= (1 << 16))
        block += line;
    while (bytes > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, block.size()));
        if (!os::write_all(STDOUT_FILENO, std::string_view(block).substr(0, n)))
            return 1;
        bytes -= n;
    }
    return 0;
}

// The window's sink for one view, without the view: a string item is
// escaped straight into the pending batch, any other item is serialised on
// its own and appended.
class SerialisingSink final : public window::ChannelSink {
public:
    bool send(uint64_t channel_id, OrderedJson item) override
    {
        std::string entry = "[" + std::to_string(channel_id) + ",";
        append_json_text(entry, item);
        entry += ']';
        add_entry([&entry](std::string& pending) { pending += entry; });
        return true;
    }
    bool send_string(uint64_t channel_id, std::string_view text) override
    {
        add_entry([&](std::string& pending) {
            pending += '[';
            pending += std::to_string(channel_id);
            pending += ',';
            (void)append_json_string(pending, text);
            pending += ']';
        });
        return true;
    }
    uint64_t m_items { 0 };
    uint64_t m_serialised { 0 };

private:
    template<typename Append>
    void add_entry(Append const& append)
    {
        std::lock_guard guard(m_lock);
        if (!m_pending.empty())
            m_pending += ',';
        append(m_pending);
        ++m_items;
        if (m_pending.size() >= SERIALISED_BATCH) {
            m_serialised += m_pending.size();
            m_pending.clear();
        }
    }

    std::mutex m_lock;
    std::string m_pending;
};

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_capture(char const* self, uint64_t bytes, uint64_t& lines)
{
    auto start = Clock::now();
    auto child = os::spawn({ .program = self, .args = { "--generate", std::to_string(bytes) }, .stdout_mode = os::Stdio::Pipe });
    if (!child) {
        std::fprintf(stderr, "spawn: %s\n", child.error().display().c_str());
        std::exit(1);
    }
    auto sink = std::make_shared<SerialisingSink>();
    auto journal = std::make_shared<OutputJournal>(ProcessRecord { "proc-bench", static_cast<uint32_t>(child->pid()), "p", "c", {} });
    auto [done, done_receiver] = make_one_shot();
    auto [delivered, delivered_receiver] = make_one_shot();
    read_process_stdout(OutputReader { child->take_stdout(), window::Channel(sink, 1), journal, std::move(done), std::move(delivered), nullptr });
    (void)child->wait();
    double elapsed = seconds_since(start);
    lines = sink->m_items;
    return elapsed;
}

double run_baseline(char const* self, uint64_t bytes)
{
    auto start = Clock::now();
    auto child = os::spawn({ .program = "sh", .args = { "-c", "\"$0\" --generate \"$1\" | cat > /dev/null", self, std::to_string(bytes) } });
    if (!child || !child->wait()) {
        std::fprintf(stderr, "baseline failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    os::ignore_sigpipe();
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0)
        return generate(std::strtoull(argv[2], nullptr, 10));
    uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (uint64_t(512) << 20);
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    double mb = double(bytes) / 1e6;
    // The generator alone, as a check that it is not the limit.
    auto start = Clock::now();
    if (auto alone = os::spawn({ .program = argv[0], .args = { "--generate", std::to_string(bytes) } }); !alone || !alone->wait())
        return 1;
    double generator_alone = seconds_since(start);

    std::vector<double> captures, cats;
    uint64_t lines = 0;
    for (int i = 0; i < runs; ++i) {
        captures.push_back(run_capture(argv[0], bytes, lines));
        cats.push_back(run_baseline(argv[0], bytes));
    }
    double capture = median(captures);
    double cat = median(cats);
    std::printf("bytes=%llu lines=%llu runs=%d (medians)\n", static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(lines), runs);
    std::printf("generator to /dev/null: %.1f MB/s\n", mb / generator_alone);
    std::printf("capture:  %.1f MB/s (%.2f s)\n", mb / capture, capture);
    std::printf("cat:      %.1f MB/s (%.2f s)\n", mb / cat, cat);
    std::printf("ratio:    %.2f (capture / cat, goal >= 0.8)\n", cat / capture);
    // A last partial line counts as a line too.
    return lines == (bytes + LINE - 1) / LINE ? 0 : 2;
}
