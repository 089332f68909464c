// Five small documents submitted to preview_office at once through the real
// gate and dispatcher: each job's wall time, its wait for the conversion slot
// and the total, beside `soffice --headless --convert-to pdf` run by hand on
// the same files one after another in the same run. Prints the ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <vector>
#include <zerva/os/process.hpp>

#include "support/test_app.hpp"

using namespace zerva;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void write(std::string const& path, std::string const& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

bool convert_by_hand(std::string const& source, std::string const& to, std::string const& outdir, std::string const& profile)
{
    auto child = os::spawn({ .program = "/usr/lib/libreoffice/program/soffice",
        .args = { "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", to, "--outdir", outdir, source } });
    return child && child->wait() && fs::exists(fs::path(outdir) / (fs::path(source).stem().string() + "." + to));
}

}

int main()
{
    os::ignore_sigpipe();
    test::TempDir dir;
    auto workspace = dir.file("ws");
    fs::create_directories(workspace);
    fs::create_directories(dir.file("res/preview/office"));
    fs::copy_file(fmt::format("{}/office_engine/manifest.json", ZERVA_BINARY_DIR), dir.file("res/preview/office/manifest.json"));

    // Five documents made from text by the converter itself.
    std::vector<std::string> documents;
    for (int i = 0; i < 5; ++i) {
        auto text = dir.file(fmt::format("doc{}.txt", i));
        write(text, fmt::format("Document {} of the office benchmark.\nA second line of text.\n", i));
        if (!convert_by_hand(text, "docx", workspace, dir.file("make-profile"))) {
            std::fprintf(stderr, "cannot make the documents with soffice\n");
            return 1;
        }
        documents.push_back(fmt::format("{}/doc{}.docx", workspace, i));
    }

    auto hand_start = Clock::now();
    for (size_t i = 0; i < documents.size(); ++i) {
        if (!convert_by_hand(documents[i], "pdf", dir.file("by-hand"), dir.file(fmt::format("hand-profile-{}", i)))) {
            std::fprintf(stderr, "soffice by hand failed\n");
            return 1;
        }
    }
    double by_hand = seconds_since(hand_start);

    auto paths = os::PathServices::system();
    paths.local_data_dir = [local = dir.file("local")] { return os::IoResult<std::string>(local); };
    paths.resource_dir = [res = dir.file("res")] { return os::IoResult<std::string>(res); };
    test::TestApp app(paths);
    auto start = Clock::now();
    std::vector<std::future<std::pair<double, bool>>> jobs;
    for (auto const& document : documents) {
        jobs.push_back(std::async(std::launch::async, [&, document] {
            auto answer = app.invoke("main", "preview_office", { { "filePath", document }, { "allowedRoot", workspace } },
                std::chrono::minutes(5));
            return std::pair { seconds_since(start), std::holds_alternative<window::ResolvedBytes>(answer) };
        }));
    }
    std::vector<double> done;
    for (auto& job : jobs) {
        auto [seconds, ok] = job.get();
        if (!ok) {
            std::fprintf(stderr, "a preview failed\n");
            return 1;
        }
        done.push_back(seconds);
    }
    double total = seconds_since(start);
    std::sort(done.begin(), done.end());
    std::printf("job  finished_s  queue_wait_s  own_s\n");
    for (size_t i = 0; i < done.size(); ++i) {
        double wait = i == 0 ? 0 : done[i - 1];
        std::printf("%3zu  %10.2f  %12.2f  %5.2f\n", i + 1, done[i], wait, done[i] - wait);
    }
    std::printf("five previews at once: %.2f s; soffice by hand, one after another: %.2f s; ratio %.2f\n", total, by_hand, total / by_hand);
    return 0;
}
