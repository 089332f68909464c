// The watcher against inotifywait -m -r (inotify-tools), in one process.
//
//   bench_watch [ROOT]
//
// Arming: the time until 20 000 folders (200 x 100) under ROOT are watched:
// `watch` returning, against inotifywait printing "Watches established.".
// Burst: 100 000 files created at once in one watched folder; events per
// second from the first create until the last "created" message reached the
// channel, against the last line printed by inotifywait -e create. Both see
// the same kernel queue; an overflow is reported, not hidden.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/workspace_git/watch_subscriptions.hpp"

namespace fs = std::filesystem;
using namespace zerva;
using Clock = std::chrono::steady_clock;

namespace {

// 200 × 100 = 20 000 leaf folders. main adds the 200 top folders and the tree root, reporting 20
// 201.
constexpr int TOP_FOLDERS = 200;
constexpr int SUB_FOLDERS = 100;
constexpr int BURST = 100000;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts what the watcher delivers. The fields are atomic because the bench thread reads them in
// wait_quiet and afterwards.
class CountingSink final : public window::ChannelSink {
public:
    bool send(uint64_t, OrderedJson item) override
    {
        auto const& kind = item["kind"];
        if (kind == "created") {
            ++created;
            // Kept as a raw steady_clock tick count so it fits an atomic. ours() turns it back
            // into a duration against the burst start.
            last = Clock::now().time_since_epoch().count();
        } else if (kind == "rescan") {
            ++rescans;
        }
        return true;
    }
    std::atomic<long> created { 0 };
    std::atomic<long> rescans { 0 };
    std::atomic<Clock::rep> last { 0 };
};

void create_burst(std::string const& folder)
{
    for (int i = 0; i < BURST; ++i) {
        // Creates only; a failed open is neither retried nor counted, so fewer than BURST events
        // can be expected.
        int fd = ::open(fmt::format("{}/f{}", folder, i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

// Returns once the count read before a 300 ms sleep equals the count read after it. Starting at -1
// forces at least one sleep. If no event ever arrives, the count reads 0, then 0 again after 300
// ms, and the wait ends there.
void wait_quiet(std::function<long()> count)
{
    long seen = -1;
    while (count() != seen) {
        seen = count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

struct Measure {
    double arm_ms;
    long events;
    double events_per_second;
    long rescans;
};

// Arming is timed from before watch on the whole tree until it returns. The tree is then
// unwatched, so the burst runs with only the burst folder watched, on channel 2 into the same
// sink.
Measure ours(std::string const& tree, std::string const& burst)
{
    desktop::WatchersState state;
    auto sink = std::make_shared<CountingSink>();
    auto started = Clock::now();
    if (!desktop::watch(state, tree, window::Channel(sink, 1))) {
        std::fprintf(stderr, "watch failed\n");
        std::exit(1);
    }
    double arm = ms_since(started);
    (void)desktop::unwatch(state, tree);

    (void)desktop::watch(state, burst, window::Channel(sink, 2));
    auto burst_start = Clock::now();
    create_burst(burst);
    wait_quiet([&] { return sink->created.load(); });
    // The span runs from just before the first create to the tick of the last created message.
    // Both come from steady_clock, so subtracting their epoch offsets gives elapsed seconds.
    double seconds = std::chrono::duration<double>(Clock::duration(sink->last.load()) - burst_start.time_since_epoch()).count();
    (void)desktop::unwatch(state, burst);
    return { arm, sink->created.load(), static_cast<double>(sink->created.load()) / seconds, sink->rescans.load() };
}

// Reads lines of `fd` until `predicate` holds for one; false at the end.
bool read_until(int fd, std::string& pending, std::function<bool(std::string_view)> predicate)
{
    // pending keeps bytes after the last complete line, so a later call on the same stream resumes
    // mid-line. Each pass drains complete lines before reading up to 64 KiB more. A trailing line
    // with no newline never reaches the predicate.
    char buffer[65536];
    for (;;) {
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            bool done = predicate(std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
            if (done)
                return true;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

Measure inotifywait(std::string const& tree, std::string const& burst)
{
    Measure m {};
    auto started = Clock::now();
    // stdout is discarded. Only the stderr line saying watches are established marks arming, and
    // the child is killed right after.
    auto armed = os::spawn({ .program = "inotifywait", .args = { "-m", "-r", "-e", "create", tree },
        .stdout_mode = os::Stdio::Null, .stderr_mode = os::Stdio::Pipe });
    if (!armed) {
        std::fprintf(stderr, "inotifywait not found (apt install inotify-tools)\n");
        std::exit(1);
    }
    std::string pending;
    read_until(armed->stderr_pipe().get(), pending, [](std::string_view line) { return line.find("Watches established") != std::string_view::npos; });
    m.arm_ms = ms_since(started);
    (void)armed->kill();

    // Watches only the burst folder. With --format '%e %w%f' each create prints a line starting
    // with the event name, which the reader matches on CREATE.
    auto burst_child = os::spawn({ .program = "inotifywait", .args = { "-m", "-r", "-e", "create", "--format", "%e %w%f", burst },
        .stdout_mode = os::Stdio::Pipe, .stderr_mode = os::Stdio::Pipe });
    pending.clear();
    // The burst starts only after this child reports its watches, so its creates fall inside the
    // watch.
    read_until(burst_child->stderr_pipe().get(), pending, [](std::string_view line) { return line.find("Watches established") != std::string_view::npos; });
    std::atomic<long> created { 0 };
    std::atomic<long> overflows { 0 };
    std::atomic<Clock::rep> last { 0 };
    // The predicate always returns false, so the reader never stops on a line. It ends only when
    // reading the pipe stops returning data after the kill, which join waits for.
    std::thread reader([&] {
        std::string lines;
        read_until(burst_child->stdout_pipe().get(), lines, [&](std::string_view line) {
            if (line.starts_with("CREATE")) {
                ++created;
                last = Clock::now().time_since_epoch().count();
            } else if (line.find("Q_OVERFLOW") != std::string_view::npos) {
                ++overflows;
            }
            return false;
        });
    });
    auto burst_start = Clock::now();
    create_burst(burst);
    wait_quiet([&] { return created.load(); });
    (void)burst_child->kill();
    reader.join();
    double seconds = std::chrono::duration<double>(Clock::duration(last.load()) - burst_start.time_since_epoch()).count();
    m.events = created.load();
    m.events_per_second = static_cast<double>(m.events) / seconds;
    m.rescans = overflows.load();
    return m;
}

}

int main(int argc, char** argv)
{
    // With no ROOT a per-process temp folder is used and removed at the end; a given ROOT is kept.
    bool own = argc < 2;
    std::string root = own ? (fs::temp_directory_path() / fmt::format("zerva-bench-watch-{}", ::getpid())).string() : argv[1];
    auto tree = root + "/tree";
    for (int top = 0; top < TOP_FOLDERS; ++top) {
        for (int sub = 0; sub < SUB_FOLDERS; ++sub)
            fs::create_directories(fmt::format("{}/t{:03}/s{:03}", tree, top, sub));
    }
    fs::create_directories(root + "/burst-ours");
    fs::create_directories(root + "/burst-baseline");

    auto a = ours(tree, root + "/burst-ours");
    // The two sides run one after another on separate burst folders, so neither side's files reach
    // the other's watch.
    auto b = inotifywait(tree, root + "/burst-baseline");
    int folders = TOP_FOLDERS * SUB_FOLDERS + TOP_FOLDERS + 1;
    std::printf("arm %d folders: watch %.1f ms, inotifywait %.1f ms, ratio %.2f\n", folders, a.arm_ms, b.arm_ms, a.arm_ms / b.arm_ms);
    std::printf("burst of %d creates: watch %ld events (%ld rescans) at %.0f/s, inotifywait %ld events (%ld overflows) at %.0f/s, ratio %.2f\n",
        BURST, a.events, a.rescans, a.events_per_second, b.events, b.rescans, b.events_per_second, a.events_per_second / b.events_per_second);
    if (own)
        fs::remove_all(root);
    return 0;
}
