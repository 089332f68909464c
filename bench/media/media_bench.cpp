// Media previews against the same ffmpeg run by hand.
//
//   bench_media [MEDIA_FILE]
//
// Makes a 5-minute 1080p test clip (lavfi testsrc2 + sine) by default, then
// times, through the real commands and scheme handler:
//   - preview_media_open to the first segment's bytes;
//   - 10 seeks to random segments (each restarts the producer run);
//   - a cache hit;
// and, in the same run, the encoder's own argument list started by hand on
// the same file until its playlist announces the first segment boundary.
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/previews/media/media_engine.hpp"
#include "commands/previews/media/media_producer.hpp"
#include "commands/previews/media/media_scheme.hpp"
#include "commands/previews/media/media_sessions.hpp"

namespace fs = std::filesystem;
using namespace zerva;
using namespace zerva::desktop;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    auto at = static_cast<size_t>(std::min<double>(values.size() - 1, std::ceil(p * values.size()) - 1));
    return values[at];
}

std::string token(int n)
{
    return fmt::format("bench-{:026d}", n);
}

// The encoder by hand: the same arguments from `segment`, the file as its
// standard input, until the playlist names the first byte range.
double by_hand(std::string const& encoder, std::string const& file, ProbeInfo const& probe, uint64_t segment, std::string const& folder)
{
    fs::create_directories(folder);
    auto playlist = folder + "/stream.m3u8";
    fs::remove(playlist);
    auto args = ffmpeg_hls_args(segment, probe, playlist, media_policy());
    os::UniqueFd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    auto start = Clock::now();
    auto child = os::spawn({ .program = encoder, .args = args, .cwd = folder, .stdin_from = &input, .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return -1;
    std::thread drain([fd = child->take_stdout()] { (void)os::read_to_end(fd.get()); });
    double took = -1;
    while (took < 0 && ms_since(start) < 60000) {
        std::error_code ignored;
        if (fs::exists(playlist, ignored)) {
            std::ifstream in(playlist);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("#EXT-X-BYTERANGE:") != std::string::npos)
                took = ms_since(start);
        }
        if (took < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    (void)child->kill(9);
    drain.join();
    (void)child->wait();
    return took;
}

}

int main(int argc, char** argv)
{
    auto work = fs::temp_directory_path() / fmt::format("zerva-bench-media-{}", ::getpid());
    fs::create_directories(work / "workspace");
    std::string file = argc > 1 ? argv[1] : (work / "workspace" / "clip.mp4").string();
    if (argc <= 1) {
        fmt::print("making a 5-minute 1080p clip...\n");
        auto made = os::spawn({ .program = "ffmpeg", .args = { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=300",
            "-f", "lavfi", "-i", "sine=duration=300", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", file } });
        if (!made || !made->wait() || !made->status()->success()) {
            fmt::print(stderr, "could not make the clip\n");
            return 1;
        }
    }
    auto root = fs::path(file).parent_path().string();
    auto state = std::make_shared<MediaState>(ZERVA_MEDIA_ENGINE_ROOT, (work / "cache").string());

    // Open to the first segment; the engine check is paid once before.
    (void)media_engine_paths(*state);
    auto open_start = Clock::now();
    auto opened = preview_media_open(state, "main", token(1), file, root);
    if (!opened) {
        fmt::print(stderr, "open failed: {}\n", opened.error().display());
        return 1;
    }
    auto first = serve_media_request(state, "main", MediaRequest { "GET", "/" + token(1) + "/segments/0.ts" });
    double first_ms = ms_since(open_start);
    if (first.status != 200) {
        fmt::print(stderr, "segment 0 failed: {}\n", first.body);
        return 1;
    }
    ProbeInfo probe { (*opened)["duration"].get<double>(), {}, {} };
    if (opened->contains("videoIndex"))
        probe.videoIndex = (*opened)["videoIndex"].get<uint32_t>();
    if (opened->contains("audioIndex"))
        probe.audioIndex = (*opened)["audioIndex"].get<uint32_t>();
    uint64_t count = *media_segment_count(probe.duration, media_policy());
    auto encoder = state->engine->value().encoder;

    std::mt19937 random(7);
    std::uniform_int_distribution<uint64_t> pick(5, count - 1);
    std::vector<double> seeks, seeks_by_hand;
    std::vector<uint64_t> sought;
    for (int i = 0; i < 10; ++i) {
        uint64_t n = pick(random);
        auto start = Clock::now();
        auto got = serve_media_request(state, "main", MediaRequest { "GET", fmt::format("/{}/segments/{}.ts", token(1), n) });
        seeks.push_back(ms_since(start));
        if (got.status != 200)
            fmt::print(stderr, "segment {} failed: {}\n", n, got.body);
        sought.push_back(n);
    }
    std::vector<double> hits;
    for (int i = 0; i < 50; ++i) {
        auto start = Clock::now();
        (void)serve_media_request(state, "main", MediaRequest { "GET", "/" + token(1) + "/segments/0.ts" });
        hits.push_back(ms_since(start));
    }
    stop_all_media_sessions(*state);
    // By hand only now, so no read-ahead run of the session competes.
    double first_by_hand = by_hand(encoder, file, probe, 0, (work / "by-hand").string());
    for (auto n : sought)
        seeks_by_hand.push_back(by_hand(encoder, file, probe, n, (work / "by-hand").string()));

    fmt::print("open to first segment: {:.0f} ms; ffmpeg by hand to its first segment boundary: {:.0f} ms; ratio {:.2f}\n", first_ms, first_by_hand,
        first_ms / first_by_hand);
    double median = percentile(seeks, 0.5), median_hand = percentile(seeks_by_hand, 0.5);
    fmt::print("seek to a new segment: median {:.0f} ms, p95 {:.0f} ms; by hand median {:.0f} ms, p95 {:.0f} ms; median ratio {:.2f}\n", median,
        percentile(seeks, 0.95), median_hand, percentile(seeks_by_hand, 0.95), median / median_hand);
    fmt::print("cache hit: median {:.2f} ms, p95 {:.2f} ms\n", percentile(hits, 0.5), percentile(hits, 0.95));
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
