#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/proc_stat.hpp>

#include "commands/previews/office/converter_sandbox.hpp"
#include "commands/previews/office/office_settings.hpp"
#include "commands/previews/office/office_state.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

// The converter's memory cap against a document that maps far more address
// space than it holds: the real LibreOffice, driven through the gate. The
// wait is long and the conversion time-out raised to match, since a
// parallel test run slows the converter a great deal; neither is a speed
// check.
namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds DECK_BUDGET = 300s;
// Enough photos that the converter maps more than the cap while it holds
// well under it (about 860 MiB resident at 1150 MiB mapped).
constexpr int DECK_SLIDES = 52;

std::string text_of_file(std::string const& path)
{
    auto text = os::open_regular_file(path).and_then([](os::UniqueFd fd) { return os::read_all(fd.get()); });
    return text ? *text : std::string();
}

// The number in a "<key> N kB" line of a /proc/<pid>/status text, in bytes.
uint64_t status_bytes(std::string const& status, std::string const& key)
{
    auto at = status.find("\n" + key + ":");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + key.size() + 2, nullptr, 10) * 1024;
}

// The images of a PDF, one line each after the two header lines of
// pdfimages -list.
size_t images_listed(std::vector<uint8_t> const& pdf)
{
    test::TempDir dir;
    test::write_file(dir.file("deck.pdf"), std::string(pdf.begin(), pdf.end()));
    os::UniqueFd out(::open(dir.file("list").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto child = os::spawn({ .program = "pdfimages", .args = { "-list", dir.file("deck.pdf") }, .stdout_mode = os::Stdio::File, .stdout_file = &out });
    if (!child || !child->wait()) {
        ADD_FAILURE() << "pdfimages did not run";
        return 0;
    }
    size_t lines = 0;
    for (char c : test::read_file(dir.file("list")))
        lines += c == '\n';
    return lines < 2 ? 0 : lines - 2;
}

class OfficeMemoryCap : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string workspace = dir.file("ws");
    std::unique_ptr<test::TestApp> app;

    void SetUp() override
    {
        fs::create_directories(dir.file("res/preview/office"));
        // Only a build for a system without dpkg records the installation.
        auto manifest = fmt::format("{}/office_engine/manifest.json", ZERVA_BINARY_DIR);
        if (fs::exists(manifest))
            fs::copy_file(manifest, dir.file("res/preview/office/manifest.json"));
        auto paths = os::PathServices::system();
        paths.local_data_dir = [local = dir.file("local")] { return os::IoResult<std::string>(local); };
        paths.resource_dir = [res = dir.file("res")] { return os::IoResult<std::string>(res); };
        app = std::make_unique<test::TestApp>(paths, [this](window::App& shell) {
            auto settings = office_preview_settings(dir.file("cache"), dir.file("res/preview/office"));
            settings.conversion_timeout = DECK_BUDGET;
            shell.states().manage(std::make_shared<OfficePreviewState>(std::move(settings)));
        });
    }

    OfficePreviewState& state() { return app->app().state<OfficePreviewState>(); }

    // The live processes whose command line names this test's folder: the
    // sandbox, the converter's launcher and its worker.
    std::vector<pid_t> converter_processes()
    {
        std::vector<pid_t> found;
        auto stats = os::list_proc_stats();
        if (!stats)
            return found;
        for (auto const& stat : *stats) {
            if (stat.state != 'Z' && stat.pid != ::getpid() && text_of_file(fmt::format("/proc/{}/cmdline", stat.pid)).find(dir.path()) != std::string::npos)
                found.push_back(stat.pid);
        }
        return found;
    }

    // The most address space one of them has mapped so far.
    uint64_t largest_mapping()
    {
        uint64_t largest = 0;
        for (pid_t pid : converter_processes())
            largest = std::max(largest, status_bytes(text_of_file(fmt::format("/proc/{}/status", pid)), "VmPeak"));
        return largest;
    }
};

TEST_F(OfficeMemoryCap, ADeckThatMapsMoreThanTheCapConvertsWhole)
{
    auto made = os::spawn({ .program = "python3",
        .args = { std::string(ZERVA_TEST_FIXTURES) + "/office/make_office_documents.py", workspace, "--photos", std::to_string(DECK_SLIDES) } });
    ASSERT_TRUE(made);
    auto status = made->wait();
    ASSERT_TRUE(status && status->success()) << "cannot write the deck";

    auto answer = std::async(std::launch::async, [this] {
        return app->invoke("main", "preview_office", { { "filePath", workspace + "/photos.pptx" }, { "allowedRoot", workspace } }, 2 * DECK_BUDGET);
    });
    uint64_t mapped = 0;
    while (answer.wait_for(100ms) != std::future_status::ready)
        mapped = std::max(mapped, largest_mapping());
    auto result = answer.get();
    auto* pdf = std::get_if<window::ResolvedBytes>(&result);
    ASSERT_NE(pdf, nullptr) << test::rejected(result);
    EXPECT_EQ(images_listed(pdf->bytes), static_cast<size_t>(DECK_SLIDES)) << "photos went missing from the preview";
    // Otherwise the deck no longer shows the difference between the two.
    EXPECT_GT(mapped, CONVERTER_MEMORY_LIMIT) << "the converter mapped only " << (mapped >> 20) << " MiB";
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
    EXPECT_TRUE(test::eventually([&] { return converter_processes().empty(); }, 30s));
}

}
}
