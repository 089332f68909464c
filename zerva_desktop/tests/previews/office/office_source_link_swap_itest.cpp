// The office preview's copy of its source, raced against a folder of the
// root exchanged with a link to a folder outside it.
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zerva/window/runtime.hpp>

#include "commands/previews/office/office_preview_task.hpp"
#include "previews/office/office_test_support.hpp"
#include "previews/reads/link_swap_race.hpp"

namespace zerva::desktop {
namespace {

using namespace std::chrono_literals;
using test::Attempt;
using test::LinkSwapTree;
using test::ReadOutcome;

// A converter whose PDF is "%PDF-" and the bytes of the copy it was given,
// so the answer shows what the shell copied into the run folder.
constexpr std::string_view ECHO_CONVERTER = R"(#!/bin/sh
outdir=""
source=""
while [ $# -gt 0 ]; do
  case "$1" in
    --outdir) outdir="$2"; shift ;;
    -*) ;;
    *) source="$1" ;;
  esac
  shift
done
{ printf '%%PDF-'; cat "$source"; } > "$outdir/source.pdf"
)";

TEST(OfficeSourceLinkSwap, TheCopyNeverHoldsTheFolderOutside)
{
    LinkSwapTree tree({ "a.docx" });
    test::TempDir dir;
    auto converter = dir.file("echo_soffice.sh");
    test::write_file(converter, ECHO_CONVERTER);
    ASSERT_EQ(::chmod(converter.c_str(), 0755), 0);
    auto state = std::make_shared<OfficePreviewState>(OfficePreviewSettings {
        .cache_root = dir.file("cache"),
        .layout = { R"x({"buildId":"fake-build","criticalFiles":{}})x", {}, {}, "program/soffice" },
        .installed_candidates = { converter } });
    window::Runtime runtime;

    auto path = tree.in_sub("a.docx");
    auto refusal = "io error on (work_host): 目标不在当前项目根目录内，已拒绝打开: " + path;
    auto inside = "%PDF-" + LinkSwapTree::inside_text("a.docx");
    auto convert = [&]() -> Attempt {
        auto promise = std::make_shared<std::promise<window::InvokeAnswer>>();
        auto future = promise->get_future();
        window::Resolver resolver([promise](window::InvokeAnswer answer) { promise->set_value(std::move(answer)); });
        run_office_preview(state, runtime, std::move(resolver), path, tree.root(), std::nullopt);
        if (future.wait_for(60s) != std::future_status::ready)
            return { ReadOutcome::Unexpected, "no answer in time" };
        auto answer = future.get();
        if (auto const* bytes = std::get_if<window::ResolvedBytes>(&answer))
            return test::classify_bytes(std::string(bytes->bytes.begin(), bytes->bytes.end()), inside);
        auto text = test::rejected(answer);
        return { text == refusal ? ReadOutcome::Refused : ReadOutcome::Unexpected, text };
    };

    auto tally = test::race_link_swap(tree, convert, 2000);
    test::expect_confined(tally);
    auto quiet = convert();
    EXPECT_EQ(quiet.outcome, ReadOutcome::Inside) << quiet.answer;
    EXPECT_EQ(test::run_folders_in(state->cache_root), 0u);
}

}
}
