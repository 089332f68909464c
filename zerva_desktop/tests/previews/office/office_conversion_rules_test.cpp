/*
 * Tests conversion rules that need no converter: picking an export filter from a file name,
 * turning an absolute directory into a file URL, wording how a converter ended, and sweeping stale
 * run folders out of a cache. Each test calls one function directly with chosen inputs and checks
 * its result.
 */
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/previews/office/office_conversion.hpp"
#include "commands/previews/office/office_export_filters.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

TEST(OfficeExportFilter, ByExtension)
{
    struct Case {
        std::string name;
        std::string extension;
        std::string filter;
    };
    std::string const calc = R"(pdf:calc_pdf_Export:{"SinglePageSheets":{"type":"boolean","value":"true"}})";
    // Only the part after the last dot counts, and case is ignored, so "a.b.Rtf" gives "rtf". A
    // name with nothing before its dot, with no dot, ending in a dot, or with an extension outside
    // the table gives no choice.
    std::vector<Case> cases = {
        { "REPORT.DOCX", "docx", "pdf:writer_pdf_Export" },
        { "a.b.Rtf", "rtf", "pdf:writer_pdf_Export" },
        { "slides.ppsm", "ppsm", "pdf:impress_pdf_Export" },
        { "deck.OTP", "otp", "pdf:impress_pdf_Export" },
        { "sheet.xlsb", "xlsb", calc },
        { ".docx", "", "" }, { "docx", "", "" }, { "..", "", "" }, { "a.", "", "" },
        { "a.pdf", "", "" }, { "a.txt", "", "" }, { "a.csv", "", "" }, { "a.pps", "", "" }, { "a.ots", "", "" },
        { "a.dot", "", "" }, { "a.do\xFF", "", "" },
    };
    EXPECT_EQ(calc.size(), 74u);
    for (auto const& c : cases) {
        auto choice = office_export_filter(c.name);
        // An empty expected filter marks a name that must get no choice; continuing skips the
        // dereference below.
        if (c.filter.empty()) {
            EXPECT_FALSE(choice) << c.name;
            continue;
        }
        // ASSERT ends the test here so that `choice` is never dereferenced when empty.
        ASSERT_TRUE(choice) << c.name;
        EXPECT_EQ(choice->extension, c.extension);
        EXPECT_EQ(choice->filter, c.filter);
    }
}

TEST(OfficeExportFilter, ProfileUrl)
{
    EXPECT_EQ(directory_file_url("/home/u/.cache/tp-1-2/p"), "file:///home/u/.cache/tp-1-2/p/");
    // Spaces, URL-reserved characters and each non-ASCII byte become percent escapes (byte 0xC3
    // becomes %C3), and a trailing slash is not doubled.
    EXPECT_EQ(directory_file_url("/a b/%#?{}`<>\"/\xC3\xA9/"), "file:///a%20b/%25%23%3F%7B%7D%60%3C%3E%22/%C3%A9/");
    EXPECT_FALSE(directory_file_url("relative/p"));
}

TEST(OfficeConversion, ExitWording)
{
    EXPECT_EQ(describe_converter_exit({ os::ExitStatus::Kind::Exited, 1 }), "exit code: 1");
    EXPECT_EQ(describe_converter_exit({ os::ExitStatus::Kind::Signaled, 9 }), "signal: 9");
}

// Run folders of an instance that is gone hold a copy of a user's document:
// the first conversion of the next one removes them.
TEST(OfficeConversion, SweepsRunFoldersNoLiveInstanceOwns)
{
    test::TempDir cache;
    auto make = [&](std::string const& name) {
        test::write_file(cache.file(name + "/source.docx"), "secret");
        return cache.file(name);
    };
    // A pid that no process has: one past the kernel's limit.
    auto dead = make("tp-4194304-0");
    // A live pid that runs this very program, yet its folder is removed as well.
    auto reused_by_us = make(fmt::format("tp-{}-7", ::getpid()));
    // A live process, but not this program: its pid was reused.
    auto sleeper = os::spawn({ .program = "sleep", .args = { "100" } });
    ASSERT_TRUE(sleeper);
    auto stranger = make(fmt::format("tp-{}-3", sleeper->pid()));
    // A pid field that is not a number leaves the folder alone.
    auto not_ours = make("tp-x-1");
    // A name outside the tp-<pid>-<n> form is kept.
    auto other = make("keep-me");
    sweep_stale_run_folders(cache.path());
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(reused_by_us)) << "nothing of ours exists before the sweep";
    EXPECT_FALSE(fs::exists(stranger)) << "a live pid that runs another program";
    EXPECT_TRUE(fs::exists(not_ours));
    EXPECT_TRUE(fs::exists(other));
}

}
}
