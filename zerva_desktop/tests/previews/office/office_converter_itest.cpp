#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/files.hpp>

#include "app/teardown.hpp"
#include "commands/previews/office/office_settings.hpp"
#include "commands/previews/office/office_state.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

// The real converter: Debian's LibreOffice, checked against the manifest and
// release record this build made of it, driven through the gate. A cold
// converter start takes a few seconds on an idle machine and far longer
// under a parallel test run, so every wait has a long deadline and the
// conversion time-out is raised to match; none of them is a speed check
// (bench/office measures).
namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

constexpr std::chrono::milliseconds CONVERSION_BUDGET = 240s;

std::string pdf_text(std::vector<uint8_t> const& pdf)
{
    test::TempDir dir;
    test::write_file(dir.file("a.pdf"), std::string(pdf.begin(), pdf.end()));
    auto child = os::spawn({ .program = "pdftotext", .args = { dir.file("a.pdf"), dir.file("a.txt") } });
    if (!child || !child->wait())
        return {};
    return test::read_file(dir.file("a.txt"));
}

std::vector<uint8_t> pdf_of(window::InvokeAnswer const& answer)
{
    if (auto* bytes = std::get_if<window::ResolvedBytes>(&answer))
        return bytes->bytes;
    ADD_FAILURE() << "not bytes: " << test::rejected(answer);
    return {};
}

class OfficeConverter : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string workspace = dir.file("ws");
    std::unique_ptr<test::TestApp> app;

    void SetUp() override
    {
        auto made = os::spawn({ .program = "python3",
            .args = { std::string(ZERVA_TEST_FIXTURES) + "/office/make_office_documents.py", workspace } });
        ASSERT_TRUE(made);
        auto status = made->wait();
        ASSERT_TRUE(status && status->success()) << "cannot write the office documents";
        fs::create_directories(dir.file("res/preview/office"));
        fs::copy_file(fmt::format("{}/office_engine/manifest.json", ZERVA_BINARY_DIR), dir.file("res/preview/office/manifest.json"));
        auto paths = os::PathServices::system();
        paths.local_data_dir = [local = dir.file("local")] { return os::IoResult<std::string>(local); };
        paths.resource_dir = [res = dir.file("res")] { return os::IoResult<std::string>(res); };
        app = std::make_unique<test::TestApp>(paths, [this](window::App& shell) {
            auto settings = office_preview_settings(dir.file("cache"), dir.file("res/preview/office"));
            settings.conversion_timeout = CONVERSION_BUDGET;
            shell.states().manage(std::make_shared<OfficePreviewState>(std::move(settings)));
        });
    }

    OfficePreviewState& state() { return app->app().state<OfficePreviewState>(); }

    bool running()
    {
        std::lock_guard guard(state().jobs->lock);
        return state().jobs->running.has_value();
    }

    // Live converter processes started for this test: their command line
    // names a profile in this test's folder.
    size_t converters_of_ours()
    {
        auto stats = os::list_proc_stats();
        if (!stats)
            return 0;
        size_t count = 0;
        for (auto const& stat : *stats) {
            if (stat.comm != "soffice.bin" || stat.state == 'Z')
                continue;
            // A converter can end between the listing and this read (the
            // read then fails with ESRCH): it is no longer one of ours.
            auto cmdline = os::open_regular_file(fmt::format("/proc/{}/cmdline", stat.pid)).and_then([](os::UniqueFd fd) { return os::read_all(fd.get()); });
            if (cmdline && cmdline->find(dir.path()) != std::string::npos)
                ++count;
        }
        return count;
    }

    std::future<window::InvokeAnswer> submit(std::string const& name, std::optional<std::string> id = std::nullopt,
        std::function<void()> on_answer = {})
    {
        Json args = { { "filePath", workspace + "/" + name }, { "allowedRoot", workspace } };
        if (id)
            args["jobId"] = *id;
        return std::async(std::launch::async, [this, args, on_answer] {
            auto answer = app->invoke("main", "preview_office", args, 3 * CONVERSION_BUDGET);
            if (on_answer)
                on_answer();
            return answer;
        });
    }

    // The converter of a submitted job is up: recorded as running, and its
    // real worker process started.
    bool converter_started() { return running() && converters_of_ours() > 0; }
};

TEST_F(OfficeConverter, ConvertsEachKindInArrivalOrder)
{
    struct Case {
        std::string name;
        std::string words;
    };
    // The long report goes first so that the others are sure to queue
    // behind it.
    std::vector<Case> cases = { { "long.docx", "walrus report" }, { "penguin.xlsx", "penguin" }, { "zebra.pptx", "zebra" } };
    std::mutex lock;
    std::vector<size_t> answered;
    std::vector<std::future<window::InvokeAnswer>> answers;
    for (size_t i = 0; i < cases.size(); ++i) {
        answers.push_back(submit(cases[i].name, std::nullopt, [&lock, &answered, i] {
            std::lock_guard guard(lock);
            answered.push_back(i);
        }));
        if (i == 0)
            ASSERT_TRUE(eventually([&] { return running(); }, CONVERSION_BUDGET));
        else
            ASSERT_TRUE(eventually([&] { return state().conversion_slot.waiting() == i; }, CONVERSION_BUDGET));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        auto pdf = pdf_of(answers[i].get());
        ASSERT_GE(pdf.size(), 5u) << cases[i].name;
        EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
        EXPECT_NE(pdf_text(pdf).find(cases[i].words), std::string::npos) << cases[i].name;
    }
    EXPECT_EQ(answered, (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
    EXPECT_TRUE(eventually([&] { return converters_of_ours() == 0; }, 30s));
}

TEST_F(OfficeConverter, GarbageStillConvertsAndAnEncryptedDocumentDoesNot)
{
    // Bytes that are no document at all are read as text.
    test::write_file(workspace + "/garbage.docx", "\x01\x02 not a zip at all \xFF\xFE garbage words\n");
    auto garbage = pdf_of(submit("garbage.docx").get());
    ASSERT_GE(garbage.size(), 5u);
    EXPECT_EQ(std::string(garbage.begin(), garbage.begin() + 5), "%PDF-");
    EXPECT_NE(pdf_text(garbage).find("garbage words"), std::string::npos);

    // The converter has no one to ask for the password: it writes nothing.
    EXPECT_EQ(test::rejected(submit("secret.odt").get()), "未生成预览，文件可能已加密或不受支持");
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
    EXPECT_TRUE(eventually([&] { return converters_of_ours() == 0; }, 30s));
}

TEST_F(OfficeConverter, CancelDuringTheConversionEndsIt)
{
    std::string id = "cancel-during-conversion-0000000001";
    auto answer = submit("long.docx", id);
    ASSERT_TRUE(eventually([&] { return converter_started(); }, CONVERSION_BUDGET));
    EXPECT_EQ(test::resolved(app->invoke("main", "preview_office_cancel", { { "jobId", id } })), true);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the cancel ends the conversion";
    EXPECT_EQ(test::rejected(answer.get()), "页面预览已取消");
    EXPECT_FALSE(running());
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
    EXPECT_TRUE(eventually([&] { return converters_of_ours() == 0; }, 10s));
}

TEST_F(OfficeConverter, TeardownDuringTheConversionCountsOneAndLeavesNothing)
{
    auto answer = submit("long.docx");
    ASSERT_TRUE(eventually([&] { return converter_started(); }, CONVERSION_BUDGET));
    auto counts = teardown_all(app->app());
    EXPECT_EQ(counts.processes, 1u);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(test::rejected(answer.get()), "页面预览已取消");
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
    EXPECT_TRUE(eventually([&] { return converters_of_ours() == 0; }, 10s));
    auto late = app->invoke("main", "preview_office", { { "filePath", workspace + "/walrus.docx" }, { "allowedRoot", workspace } });
    EXPECT_EQ(test::rejected(late), "应用正在关闭，无法启动页面预览");
}

}
}
