#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/process.hpp>

#include "app/teardown.hpp"
#include "commands/previews/office/office_state.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

// The real converter: Debian's LibreOffice, checked against the manifest and
// release record this build made of it.
namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

constexpr auto CONVERSION_BUDGET = 90s;

std::string const SOFFICE = "/usr/lib/libreoffice/program/soffice";

// Documents made once per build folder by the converter itself from text.
std::string fixture(std::string const& extension)
{
    auto cache = fmt::format("{}/office_fixtures", ZERVA_BINARY_DIR);
    auto made = fmt::format("{}/fixture.{}", cache, extension);
    if (fs::exists(made))
        return made;
    test::TempDir work;
    std::string source;
    if (extension == "docx") {
        source = work.file("fixture.txt");
        test::write_file(source, "Hello walrus document\n");
    } else if (extension == "xlsx") {
        source = work.file("fixture.csv");
        test::write_file(source, "animal,count\npenguin,42\n");
    } else {
        source = work.file("fixture.fodp");
        test::write_file(source, test::read_file(std::string(ZERVA_TEST_FIXTURES) + "/office/deck.fodp"));
    }
    auto child = os::spawn({ .program = SOFFICE,
        .args = { "-env:UserInstallation=file://" + work.file("profile"), "--headless", "--convert-to", extension, "--outdir",
            work.path(), source } });
    if (!child || !child->wait())
        return {};
    fs::create_directories(cache);
    // Renamed into place whole, so a parallel test never sees half a file.
    auto staged = fmt::format("{}.{}", made, ::getpid());
    fs::copy_file(work.file("fixture." + extension), staged, fs::copy_options::overwrite_existing);
    fs::rename(staged, made);
    return made;
}

std::string pdf_text(std::vector<uint8_t> const& pdf)
{
    test::TempDir dir;
    test::write_file(dir.file("a.pdf"), std::string(pdf.begin(), pdf.end()));
    auto child = os::spawn({ .program = "pdftotext", .args = { dir.file("a.pdf"), dir.file("a.txt") } });
    if (!child || !child->wait())
        return {};
    return test::read_file(dir.file("a.txt"));
}

// Processes named soffice.bin whose parent chain leads to this test.
size_t converters_of_ours()
{
    auto stats = os::list_proc_stats();
    if (!stats)
        return 0;
    auto ours = os::descendants_of(::getpid(), *stats);
    size_t count = 0;
    for (auto const& stat : *stats) {
        if (stat.comm == "soffice.bin" && stat.state != 'Z' && std::find(ours.begin(), ours.end(), stat.pid) != ours.end())
            ++count;
    }
    return count;
}

struct RealOffice {
    test::TempDir dir;
    std::string workspace = dir.file("ws");
    std::unique_ptr<test::TestApp> app;

    RealOffice()
    {
        fs::create_directories(workspace);
        fs::create_directories(dir.file("res/preview/office"));
        fs::copy_file(fmt::format("{}/office_engine/manifest.json", ZERVA_BINARY_DIR), dir.file("res/preview/office/manifest.json"));
        auto paths = os::PathServices::system();
        paths.local_data_dir = [local = dir.file("local")] { return os::IoResult<std::string>(local); };
        paths.resource_dir = [res = dir.file("res")] { return os::IoResult<std::string>(res); };
        app = std::make_unique<test::TestApp>(paths);
    }

    std::string cache_root() { return app->app().state<OfficePreviewState>().cache_root; }

    std::string copy_in(std::string const& from, std::string const& name)
    {
        fs::copy_file(from, workspace + "/" + name);
        return workspace + "/" + name;
    }

    std::future<window::InvokeAnswer> submit(std::string const& path, std::optional<std::string> id = std::nullopt)
    {
        Json args = { { "filePath", path }, { "allowedRoot", workspace } };
        if (id)
            args["jobId"] = *id;
        return std::async(std::launch::async, [this, args] {
            return app->invoke("main", "preview_office", args, std::chrono::duration_cast<std::chrono::milliseconds>(CONVERSION_BUDGET));
        });
    }
};

std::vector<uint8_t> pdf_of(window::InvokeAnswer const& answer)
{
    if (auto* bytes = std::get_if<window::ResolvedBytes>(&answer))
        return bytes->bytes;
    ADD_FAILURE() << "not bytes: " << test::rejected(answer);
    return {};
}

TEST(OfficeConverter, ConvertsEachKindInTurn)
{
    RealOffice office;
    struct Case {
        std::string extension;
        std::string words;
    };
    std::vector<Case> cases = { { "docx", "walrus" }, { "xlsx", "penguin" }, { "pptx", "zebra" } };
    std::vector<std::future<window::InvokeAnswer>> answers;
    for (auto const& c : cases) {
        auto source = fixture(c.extension);
        ASSERT_FALSE(source.empty()) << "cannot make the " << c.extension << " fixture";
        answers.push_back(office.submit(office.copy_in(source, "doc." + c.extension)));
    }
    // Garbage named as a document is read as text and still converts.
    test::write_file(office.workspace + "/garbage.docx", "\x01\x02 not a zip at all \xFF\xFE garbage words\n");
    answers.push_back(office.submit(office.workspace + "/garbage.docx"));
    for (size_t i = 0; i < answers.size(); ++i) {
        auto pdf = pdf_of(answers[i].get());
        ASSERT_GE(pdf.size(), 5u);
        EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
        if (i < cases.size())
            EXPECT_NE(pdf_text(pdf).find(cases[i].words), std::string::npos) << cases[i].extension;
    }
    EXPECT_EQ(test::run_folders_in(office.cache_root()), 0u);
    EXPECT_TRUE(eventually([] { return converters_of_ours() == 0; }));
}

TEST(OfficeConverter, CancelDuringTheConversionAnswersAtOnce)
{
    RealOffice office;
    auto source = fixture("docx");
    ASSERT_FALSE(source.empty());
    std::string id = "cancel-during-conversion-0000000001";
    auto answer = office.submit(office.copy_in(source, "doc.docx"), id);
    auto& state = office.app->app().state<OfficePreviewState>();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(state.jobs->lock);
        return state.jobs->running.has_value();
    }, 60s));
    ASSERT_TRUE(eventually([] { return converters_of_ours() > 0; }, 30s));
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(test::resolved(office.app->invoke("main", "preview_office_cancel", { { "jobId", id } })), true);
    ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(test::rejected(answer.get()), "页面预览已取消");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(converters_of_ours(), 0u);
    EXPECT_EQ(test::run_folders_in(office.cache_root()), 0u);
}

TEST(OfficeConverter, TeardownDuringTheConversionCountsOneAndLeavesNothing)
{
    RealOffice office;
    auto source = fixture("docx");
    ASSERT_FALSE(source.empty());
    auto answer = office.submit(office.copy_in(source, "doc.docx"));
    auto& state = office.app->app().state<OfficePreviewState>();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(state.jobs->lock);
        return state.jobs->running.has_value();
    }, 60s));
    auto counts = teardown_all(office.app->app());
    EXPECT_EQ(counts.processes, 1u);
    EXPECT_EQ(test::rejected(answer.get()), "页面预览已取消");
    EXPECT_EQ(converters_of_ours(), 0u);
    EXPECT_EQ(test::run_folders_in(office.cache_root()), 0u);
    auto late = office.app->invoke("main", "preview_office", { { "filePath", source }, { "allowedRoot", office.workspace } });
    EXPECT_EQ(test::rejected(late), "应用正在关闭，无法启动页面预览");
}

}
}
