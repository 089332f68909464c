// A 64 MiB team-runs save through the real gate and dispatcher, against
// writing, fsyncing and renaming the same bytes by hand in the same run
// (goal: at most 1.3 times that, and under one second), then the same save
// called from the page of a real window (goal: under 1.5 s). Prints both
// sides and their ratio.

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "commands/stores/team_runs_storage.hpp"
#include "page_road_save.hpp"
#include "support/test_app.hpp"

using namespace zerva;
using Clock = std::chrono::steady_clock;

namespace {

std::string history_of_size(size_t size)
{
    // Realistic shape: many small run records, not one long string.
    std::string text = R"({"schemaVersion":2,"workspaceId":"bench","runs":[)";
    std::string run = R"({"id":"run-0000000","agents":["a","b"],"status":"done","log":"some text of a run, escaped \"quotes\" and all"},)";
    while (text.size() + run.size() + 2 < size)
        text += run;
    text.pop_back();
    text += "]}";
    text += std::string(size - text.size(), ' ');
    return text;
}

double by_hand(std::string const& folder, std::string const& bytes)
{
    auto start = Clock::now();
    auto target = folder + "/by-hand.json";
    auto temp = target + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}

int main(int argc, char** argv)
{
    // "command" runs only the saves through the gate (for a profiler).
    bool command_only = argc > 1 && std::string_view(argv[1]) == "command";
    test::TestApp app;
    test::TempDir dir;
    auto first = history_of_size(desktop::TEAM_HISTORY_MAX_BYTES);
    auto second = first;
    second[second.size() - 1] = '\n';
    std::vector<double> saves;
    std::vector<double> hand;
    std::optional<std::string> expected;
    for (int round = 0; round < 7; ++round) {
        auto const& next = round % 2 == 0 ? first : second;
        Json args = { { "workspaceRoot", dir.path() }, { "json", next } };
        if (expected)
            args["expected"] = *expected;
        // The baseline runs before and after each save: writing 64 MiB and
        // syncing it varies with the disk's state, and both sides should see
        // the same.
        hand.push_back(by_hand(dir.path(), next));
        auto start = Clock::now();
        auto answer = app.invoke("main", "team_runs_save", std::move(args), std::chrono::seconds(120));
        saves.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (test::resolved(answer)["status"] != "written") {
            std::fprintf(stderr, "save %d was not written\n", round);
            return 1;
        }
        expected = next;
        hand.push_back(by_hand(dir.path(), next));
    }
    std::sort(saves.begin(), saves.end());
    std::sort(hand.begin(), hand.end());
    double save = saves[saves.size() / 2];
    double baseline = hand[hand.size() / 2];
    std::printf("team_runs_save 64 MiB (median of %zu): %.3f s\n", saves.size(), save);
    std::printf("write+fsync+rename by hand (median of %zu): %.3f s\n", hand.size(), baseline);
    std::printf("ratio: %.2f   goal: <= 1.3 and save < 1 s -> %s\n", save / baseline,
        save / baseline <= 1.3 && save < 1.0 ? "met" : "NOT met");

    if (command_only)
        return 0;
    test::TempDir page_dir;
    auto page = bench::page_road_saves(page_dir.path(), desktop::TEAM_HISTORY_MAX_BYTES, 5);
    if (page.empty()) {
        std::printf("page-road save: not run\n");
        return 0;
    }
    std::sort(page.begin(), page.end());
    double from_page = page[page.size() / 2];
    std::printf("team_runs_save 64 MiB from a page (median of %zu, %.3f to %.3f): %.3f s\n", page.size(), page.front(),
        page.back(), from_page);
    std::printf("ratio to by hand: %.2f   goal: < 1.5 s -> %s\n", from_page / baseline, from_page < 1.5 ? "met" : "NOT met");
    return 0;
}
