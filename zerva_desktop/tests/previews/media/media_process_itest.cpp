// Starting, feeding, reading and ending media tools, with sh scripts in
// their place for what a real tool does not do on demand.
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "commands/previews/media/media_process.hpp"
#include "commands/previews/media/media_sessions.hpp"
#include "previews/media/media_fixture.hpp"
#include "support/scoped_env.hpp"

namespace zerva::desktop {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// A source file and one job shared by every start in a case. Sh scripts stand in for the media
// tool.
struct ToolFixture : ::testing::Test {
    test::TempDir dir;
    std::string source = dir.file("source.bin");
    // The job is the slot where a started process registers; cancel and stop act through it.
    std::shared_ptr<MediaProducerJob> job = std::make_shared<MediaProducerJob>();

    ToolFixture() { test::write_text(source, "the source bytes"); }

    std::string script(std::string const& body)
    {
        // Each call overwrites the same tool.sh, so a script applies only to the next start.
        auto path = dir.file("tool.sh");
        test::write_text(path, "#!/bin/sh\n" + body + "\n", 0755);
        return path;
    }
    // The file as the path policy would hand it on, its root pinned.
    AllowedPath allowed(std::string const& path)
    {
        // The source path is re-expressed under the pinned canonical root by appending the part
        // after dir.path(). The path must therefore lie inside dir.
        auto root = os::pin_root(std::filesystem::canonical(dir.path()).string());
        EXPECT_TRUE(root);
        return AllowedPath { path, *root, root->path + path.substr(dir.path().size()) };
    }
    // No tool arguments. The source becomes standard input, and dir is the working directory.
    Result<MediaProcess, std::string> start(std::string const& body) { return spawn_media_process(script(body), {}, allowed(source), dir.path(), job); }
    std::string all_output(MediaProcess& process)
    {
        std::string out;
        for (;;) {
            auto received = process.output()->receive(5s);
            // Reading stops at anything other than an item: the end of output, or nothing arriving
            // within 5 s.
            if (!std::holds_alternative<OutputItem>(received))
                return out;
            out += std::get<OutputChunk>(std::get<OutputItem>(received)).bytes;
        }
    }
    // A generous deadline for a tool's exit.
    static auto soon() { return std::chrono::steady_clock::now() + 10s; }
};

TEST_F(ToolFixture, SourceIsStandardInputAndFfreportIsGone)
{
    // FFREPORT is set in this process but must not reach the tool, while an unrelated variable
    // must pass through.
    test::ScopedEnv report("FFREPORT", "file=/tmp/report.log");
    test::ScopedEnv kept("ZERVA_MEDIA_TEST_KEPT", "yes");
    // cat echoes standard input, which proves the source is stdin, and pwd shows the working
    // directory.
    auto process = start("cat; echo; echo \"report=${FFREPORT-unset} kept=$ZERVA_MEDIA_TEST_KEPT cwd=$(pwd)\"");
    ASSERT_TRUE(process) << process.error();
    EXPECT_EQ(all_output(*process), "the source bytes\nreport=unset kept=yes cwd=" + dir.path() + "\n");
    // A clean exit yields no error text.
    EXPECT_FALSE(media_exit_error(*process, soon()));
    close_producer_job(*process);
}

TEST_F(ToolFixture, ExitTexts)
{
    // The first 8192 bytes of 100 KB of diagnostics, and no blocking on them.
    auto flood = start("i=0; while [ $i -lt 1600 ]; do printf '%063d\\n' $i >&2; i=$((i+1)); done; exit 1");
    ASSERT_TRUE(flood);
    EXPECT_TRUE(all_output(*flood).empty());
    auto text = media_exit_error(*flood, soon());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 8192u);
    // %063d of 0 gives 63 zeros, so the first line is those zeros plus a newline.
    EXPECT_EQ(text->substr(0, 64), std::string(63, '0') + "\n");
    close_producer_job(*flood);

    auto silent = start("exit 1");
    ASSERT_TRUE(silent);
    all_output(*silent);
    // An exit with nothing on stderr falls back to the generic failure text.
    EXPECT_EQ(media_exit_error(*silent, soon()), "媒体转换失败");
    close_producer_job(*silent);

    auto exact = start("printf 'bad input\\n' >&2; exit 3");
    ASSERT_TRUE(exact);
    all_output(*exact);
    // Diagnostics are returned as written, trailing newline included.
    EXPECT_EQ(media_exit_error(*exact, soon()), "bad input\n");
    close_producer_job(*exact);
}

TEST_F(ToolFixture, ExitDeadlineThenCloseKillsAndReaps)
{
    auto process = start("exec sleep 30");
    ASSERT_TRUE(process);
    int pid = process->pid();
    // A 50 ms deadline against a 30 s sleep gives the timeout text and leaves the process running.
    EXPECT_EQ(media_exit_error(*process, std::chrono::steady_clock::now() + 50ms), "媒体引擎结束超时");
    EXPECT_FALSE(test::process_gone(pid));
    close_producer_job(*process);
    // Reaped: no zombie left behind.
    EXPECT_FALSE(os::read_proc_stat(pid));
    // After close, the job's slot holds no process.
    std::lock_guard guard(job->slot_lock);
    EXPECT_FALSE(job->process);
}

TEST_F(ToolFixture, CancelBeforeRegistrationKillsTheStartedTool)
{
    auto marker = dir.file("started");
    std::optional<Result<MediaProcess, std::string>> result;
    std::thread starter;
    {
        // Holding the slot keeps the tool started but unregistered.
        std::unique_lock slot(job->slot_lock);
        // The script writes its own pid and then execs sleep, so the pid in the marker is the
        // tool's.
        starter = std::thread([&] { result.emplace(start("echo $$ > " + marker + "; exec sleep 30")); });
        ASSERT_TRUE(eventually([&] { return !test::read_text(marker).empty(); }));
        // The tool has already started, and the starter is blocked on the slot. Registration
        // happens only after the lock is released, and it then sees cancelled.
        job->cancelled = true;
    }
    starter.join();
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "媒体预览已取消");
    int pid = std::stoi(test::read_text(marker));
    EXPECT_FALSE(os::read_proc_stat(pid)) << "the refused tool was not reaped";
    // A job cancelled before the start starts nothing.
    auto again = start("echo again > " + marker);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "媒体预览已取消");
}

TEST_F(ToolFixture, StalledConsumerHoldsTheToolUntilClosed)
{
    // Endless output fills the queue to CAPACITY because nothing receives from it. Close must
    // still kill and reap the tool.
    auto process = start("exec cat /dev/zero");
    ASSERT_TRUE(process);
    int pid = process->pid();
    ASSERT_TRUE(eventually([&] { return process->output()->queued() == OutputQueue::CAPACITY; }));
    close_producer_job(*process);
    EXPECT_FALSE(os::read_proc_stat(pid));
}

TEST_F(ToolFixture, StopEndsTheRegisteredToolAndItsGroup)
{
    auto child_marker = dir.file("child");
    // The shell puts sleep in the background and waits, so a process in the tool's group outlives
    // the shell if only the shell is ended.
    auto process = start("sleep 30 & echo $! > " + child_marker + "; wait");
    ASSERT_TRUE(process);
    ASSERT_TRUE(eventually([&] { return !test::read_text(child_marker).empty(); }));
    int child = std::stoi(test::read_text(child_marker));
    // Stops through the job rather than through the process handle.
    stop_owned_process(*job);
    // An exit after a stop reports cancellation, not a tool failure.
    EXPECT_EQ(media_exit_error(*process, soon()), "媒体预览已取消");
    close_producer_job(*process);
    // The grandchild is polled because it is not this process's child. process_gone counts a
    // zombie as gone.
    EXPECT_TRUE(eventually([&] { return test::process_gone(child); }));
}

TEST_F(ToolFixture, RefusesSourcesThatAreNotRegularFiles)
{
    auto fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A FIFO is refused as a source that is not a file.
    auto started = spawn_media_process(script("cat"), {}, allowed(fifo), std::nullopt, job);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "媒体路径不是文件");
    auto missing = spawn_media_process(script("cat"), {}, allowed(dir.file("missing")), std::nullopt, job);
    ASSERT_FALSE(missing);
    // A missing source gives the operating system's text unchanged.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto no_program = spawn_media_process(dir.file("no-such-tool"), {}, allowed(source), std::nullopt, job);
    ASSERT_FALSE(no_program);
    // A missing program gives the startup-failure prefix followed by the operating system's text.
    EXPECT_EQ(no_program.error(), "媒体引擎启动失败：No such file or directory (os error 2)");
}

}
}
