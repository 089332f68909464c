// Five small documents submitted to preview_office at once through the real
// gate and dispatcher: each job's wall time, its wait for the conversion slot
// and the total, beside `soffice --headless --convert-to pdf` run by hand on
// the same files one after another in the same run; the ratio. Then how long
// a cancel takes to answer while the converter runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <vector>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/signals.hpp>

#include "commands/previews/office/office_state.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

using namespace zerva;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Sets how many bench documents the generator script writes, how many paths are listed and how
// many jobs are started at once.
constexpr int DOCUMENTS = 5;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts as success only when the spawn works, the wait returns a status and that status reports
// success; a failed spawn or wait is false.
bool run(std::string const& program, std::vector<std::string> args)
{
    auto child = os::spawn({ .program = program, .args = std::move(args) });
    if (!child)
        return false;
    auto status = child->wait();
    return status && status->success();
}

// Each call gets its own profile folder as the user installation URL, and success also needs the
// PDF named after the source stem, so bench3.docx must leave by-hand/bench3.pdf.
bool convert_by_hand(std::string const& source, std::string const& outdir, std::string const& profile)
{
    return run("/usr/lib/libreoffice/program/soffice",
               { "-env:UserInstallation=file://" + profile, "--headless", "--nologo", "--nodefault", "--norestore", "--convert-to",
                   "pdf:writer_pdf_Export", "--outdir", outdir, source })
        && fs::exists(fs::path(outdir) / (fs::path(source).stem().string() + ".pdf"));
}

// Looks for a live soffice.bin whose command line contains the folder, so converters started with
// other paths are not counted; zombies have exited and are skipped.
bool converter_running(std::string const& folder)
{
    auto stats = os::list_proc_stats();
    if (!stats)
        return false;
    for (auto const& stat : *stats) {
        if (stat.comm != "soffice.bin" || stat.state == 'Z')
            continue;
        std::FILE* f = std::fopen(fmt::format("/proc/{}/cmdline", stat.pid).c_str(), "rb");
        if (!f)
            continue;
        // At most the first 8192 bytes of the command line are read; arguments are NUL-separated,
        // so the folder is matched within a single argument.
        std::string line(8192, '\0');
        line.resize(std::fread(line.data(), 1, line.size(), f));
        std::fclose(f);
        if (line.find(folder) != std::string::npos)
            return true;
    }
    return false;
}

}

int main()
{
    os::ignore_sigpipe();
    test::TempDir dir;
    auto workspace = dir.file("ws");
    // The first call writes the bench documents into the workspace, the second writes the long
    // document into its own folder; either failing stops the run.
    if (!run("python3", { std::string(ZERVA_TEST_FIXTURES) + "/office/make_office_documents.py", workspace, "--bench", std::to_string(DOCUMENTS) })
        || !run("python3", { std::string(ZERVA_TEST_FIXTURES) + "/office/make_office_documents.py", dir.file("long") })) {
        std::fprintf(stderr, "cannot write the documents\n");
        return 1;
    }
    fs::create_directories(dir.file("res/preview/office"));
    // Only a build for a system without dpkg records the installation.
    if (auto manifest = fmt::format("{}/office_engine/manifest.json", ZERVA_BINARY_DIR); fs::exists(manifest))
        fs::copy_file(manifest, dir.file("res/preview/office/manifest.json"));
    std::vector<std::string> documents;
    for (int i = 0; i < DOCUMENTS; ++i)
        documents.push_back(fmt::format("{}/bench{}.docx", workspace, i));

    // By hand: one converter after another, each with a fresh profile as
    // the previews use.
    auto hand_start = Clock::now();
    // Strictly one after another, with a fresh profile per document, so the by-hand total is the
    // sum of five cold conversions.
    for (size_t i = 0; i < documents.size(); ++i) {
        if (!convert_by_hand(documents[i], dir.file("by-hand"), dir.file(fmt::format("hand-profile-{}", i)))) {
            std::fprintf(stderr, "soffice by hand failed\n");
            return 1;
        }
    }
    double by_hand = seconds_since(hand_start);

    // Local data and resources point into the temp folder, where the manifest copy above sits
    // under res/preview/office.
    auto paths = os::PathServices::system();
    paths.local_data_dir = [local = dir.file("local")] { return os::IoResult<std::string>(local); };
    paths.resource_dir = [res = dir.file("res")] { return os::IoResult<std::string>(res); };
    test::TestApp app(paths);
    // The engine check (hashing the converter's four critical files) runs
    // once per process, at the first preview; the table starts after it.
    auto check_start = Clock::now();
    auto first = app.invoke("main", "preview_office", { { "filePath", workspace + "/bench0.docx" }, { "allowedRoot", workspace } },
        std::chrono::minutes(5));
    double first_preview = seconds_since(check_start);
    // A preview succeeded only if the answer holds resolved bytes; any other alternative is a
    // rejection.
    if (!std::holds_alternative<window::ResolvedBytes>(first)) {
        std::fprintf(stderr, "the first preview failed: %s\n", test::rejected(first).c_str());
        return 1;
    }

    // All jobs measure from this one start, so each result is a finish time, not a duration of its
    // own.
    auto start = Clock::now();
    std::vector<std::future<std::pair<double, bool>>> jobs;
    for (auto const& document : documents) {
        // The document is captured by value because the loop variable changes; app, workspace and
        // start are shared by reference and outlive the jobs.
        jobs.push_back(std::async(std::launch::async, [&, document] {
            auto answer = app.invoke("main", "preview_office", { { "filePath", document }, { "allowedRoot", workspace } },
                std::chrono::minutes(10));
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
    // After sorting, the wait of each job is taken as the previous finish, as if one slot ran them
    // in turn: finishes 2.1, 4.0 and 6.2 s give the third job a wait of 4.0 s and 2.2 s of its
    // own.
    std::sort(done.begin(), done.end());
    std::printf("first preview of the process (engine check included): %.2f s\n", first_preview);
    std::printf("job  finished_s  queue_wait_s  own_s\n");
    for (size_t i = 0; i < done.size(); ++i) {
        double wait = i == 0 ? 0 : done[i - 1];
        std::printf("%3zu  %10.2f  %12.2f  %5.2f\n", i + 1, done[i], wait, done[i] - wait);
    }
    std::printf("five previews at once: %.2f s; soffice by hand, one after another: %.2f s; ratio %.2f\n", total, by_hand,
        total / by_hand);

    // A cancel while the converter works on a long document.
    auto long_path = workspace + "/long.docx";
    fs::copy_file(dir.file("long/long.docx"), long_path);
    // A fixed job id, so the cancel call below names this preview.
    std::string id = "office-bench-cancel-000000000000001";
    auto cancelled = std::async(std::launch::async, [&] {
        auto answer = app.invoke("main", "preview_office", { { "filePath", long_path }, { "allowedRoot", workspace }, { "jobId", id } },
            std::chrono::minutes(5));
        return std::pair { Clock::now(), test::rejected(answer) };
    });
    // The cancel is sent only once a converter under the temp folder runs, so it lands during
    // conversion rather than in the queue.
    if (!test::eventually([&] { return converter_running(dir.path()); }, std::chrono::minutes(2))) {
        std::fprintf(stderr, "the converter of the long document did not start\n");
        return 1;
    }
    // Taken before the cancel call, so the measured time covers the cancel and the rejected answer
    // of the running job.
    auto asked = Clock::now();
    (void)app.invoke("main", "preview_office_cancel", { { "jobId", id } });
    auto [answered, text] = cancelled.get();
    // Gives the converter up to 10 s to exit after the answer; if it remains, a note is appended
    // to the line.
    bool left = test::eventually([&] { return !converter_running(dir.path()); }, std::chrono::seconds(10));
    std::printf("cancel while converting: answered \"%s\" after %.3f s%s\n", text.c_str(),
        std::chrono::duration<double>(answered - asked).count(), left ? "" : " (a converter was left running)");
    return 0;
}
