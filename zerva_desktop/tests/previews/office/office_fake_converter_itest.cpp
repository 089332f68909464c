/*
 * Integration tests that drive run_office_preview end to end, with a shell script standing in for
 * the office converter. FakeOffice points the preview state at that script as the installed engine
 * and gives it a temporary workspace and cache. It also sets a sandbox program, either the real
 * one or a path that does not exist. Each document's content is the instruction the script
 * follows. submit() hands a promise-backed resolver to run_office_preview and returns a future,
 * which answer_text turns into PDF bytes or rejection text. Helpers read /proc, run folders and
 * cgroups to show that child processes end and that no run folder, job or cgroup is left behind.
 */
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/unique_fd.hpp>
#include <zerva/window/runtime.hpp>

#include "commands/previews/office/office_job.hpp"
#include "commands/previews/office/office_messages.hpp"
#include "commands/previews/office/office_preview_task.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"
#include "support/writable_cgroup.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::write_file;

// The content of each submitted document tells this script what to do, such as write a PDF, fail
// with an exit code or hang.
std::string const FAKE = std::string(ZERVA_TEST_FIXTURES) + "/office/fake_soffice.sh";

std::string job_id(int n)
{
    // "test-job-" plus 23 zero-padded digits makes 32 bytes, the shortest valid job id. For
    // example, job_id(1) is "test-job-" followed by 22 zeros and a 1.
    return fmt::format("test-job-{:023}", n);
}

// Where the fake runs: as on a machine without bubblewrap, where it reports
// its children's pids and writes beside the workspace, which a sandbox
// would hide; or in the shell's sandbox.
enum class FakeRoad { Unsandboxed, Sandboxed };

// The defaults are the production time-out and memory limit with no sandbox; a test overrides one
// field by designated initializer.
struct FakeOptions {
    std::chrono::milliseconds timeout { CONVERSION_TIMEOUT };
    FakeRoad road { FakeRoad::Unsandboxed };
    uint64_t memory_limit { CONVERTER_MEMORY_LIMIT };
};

// The office previews with the fake converter found as "installed".
struct FakeOffice {
    test::TempDir dir;
    std::string workspace = dir.file("ws");
    std::shared_ptr<OfficePreviewState> state;
    window::Runtime runtime;

    explicit FakeOffice(FakeOptions options = {})
    {
        fs::create_directories(workspace);
        // No engine_root is set, so the engine is looked up among installed_candidates and the
        // script is found there. The layout has no required or critical files, and its buildId is
        // the one the extension-cache test relies on. A sandbox program path that is never created
        // stands for a machine without the sandbox.
        state = std::make_shared<OfficePreviewState>(OfficePreviewSettings {
            .cache_root = dir.file("cache"),
            .layout = { R"x({"buildId":"fake-build","criticalFiles":{}})x", {}, {}, "program/soffice" },
            .installed_candidates = { FAKE },
            .conversion_timeout = options.timeout,
            .sandbox = { .program = options.road == FakeRoad::Sandboxed ? "bwrap" : dir.file("no-bwrap"),
                .memory_limit = options.memory_limit } });
    }

    std::string document(std::string const& name, std::string const& content)
    {
        write_file(workspace + "/" + name, content);
        return workspace + "/" + name;
    }

    std::future<window::InvokeAnswer> submit(std::string const& path, std::optional<std::string> id = std::nullopt)
    {
        // A promise cannot be copied, so the callback captures it through a shared_ptr. The
        // returned future becomes ready whenever the preview answers, on whichever thread that
        // happens.
        auto promise = std::make_shared<std::promise<window::InvokeAnswer>>();
        auto future = promise->get_future();
        window::Resolver resolver([promise](window::InvokeAnswer answer) { promise->set_value(std::move(answer)); });
        // The workspace is passed as the folder that documents must lie in; a path outside it is
        // refused.
        run_office_preview(state, runtime, std::move(resolver), path, workspace, std::move(id));
        return future;
    }

    size_t registered()
    {
        // Both readers take the jobs lock, because conversion threads change these records.
        std::lock_guard guard(state->jobs->lock);
        return state->jobs->jobs.size();
    }
    bool running()
    {
        std::lock_guard guard(state->jobs->lock);
        return state->jobs->running.has_value();
    }
};

// The deadlines are generous for a loaded machine; what a test shows is the
// answer, not how fast it came (bench/office measures the cancel).
std::string answer_text(std::future<window::InvokeAnswer>& future, std::chrono::milliseconds within = 60s)
{
    // A missing answer becomes text that matches no expected value, so the test fails instead of
    // hanging.
    if (future.wait_for(within) != std::future_status::ready)
        return "no answer in time";
    auto answer = future.get();
    // Bytes are the converted PDF; any other answer is rendered as its rejection text.
    if (auto* bytes = std::get_if<window::ResolvedBytes>(&answer))
        return std::string(bytes->bytes.begin(), bytes->bytes.end());
    return test::rejected(answer);
}

bool process_gone(pid_t pid)
{
    // /proc/<pid>/stat reads empty once the process is reaped. A zombie, with state Z after the
    // parenthesized command name, has exited but is not yet reaped, and also counts as gone.
    auto stat = test::read_file(fmt::format("/proc/{}/stat", pid));
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

bool eventually_gone(pid_t pid)
{
    return eventually([pid] { return process_gone(pid); });
}

pid_t child_pid_in(std::string const& cache_root)
{
    pid_t pid = 0;
    std::error_code ignored;
    // Directory errors are ignored and leave the pid at 0. If several run folders hold a
    // child.pid, the last one read wins.
    for (auto it = fs::directory_iterator(cache_root, ignored); it != fs::directory_iterator(); it.increment(ignored)) {
        auto text = test::read_file(it->path().string() + "/child.pid");
        if (!text.empty())
            pid = std::stoi(text);
    }
    return pid;
}

// 256 << 20 = 268435456 bytes, the 256 MiB named in PAST_THE_TEST_CAP.
constexpr uint64_t TEST_CAP = 256ull << 20;
std::string const PAST_THE_TEST_CAP = "页面转换失败 (memory limit of 256 MiB reached)，请使用外部应用打开";

// The converter cgroups of this process left in `parent`.
std::vector<std::string> converter_cgroups_in(std::string const& parent)
{
    std::vector<std::string> names;
    // Cgroup names carry this process's pid, so cgroups belonging to other test processes are not
    // counted.
    auto prefix = fmt::format("zerva-office-{}-", ::getpid());
    std::error_code ignored;
    for (auto it = fs::directory_iterator(parent, ignored); it != fs::directory_iterator(); it.increment(ignored)) {
        auto name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

TEST(OfficeFakeConverter, OutcomesOfTheConversion)
{
    FakeOffice office;
    struct Case {
        std::string name;
        std::string content;
        std::string answer;
    };
    // The extension picks the converter regardless of case, and the content picks the script's
    // behaviour. "e.txt" has no converter, and ".docx" counts as a name with no extension.
    std::vector<Case> cases = {
        { "a.docx", "pdf", "%PDF-1.4 fake\n" },
        { "REPORT.XLSX", "pdf", "%PDF-1.4 fake\n" },
        { "b.pptx", "fail", "页面转换失败 (exit code: 3)，请使用外部应用打开" },
        { "c.docx", "nopdf", "未生成预览，文件可能已加密或不受支持" },
        { "d.docx", "shortpdf", "转换器未返回有效 PDF" },
        { "e.txt", "pdf", "此格式没有页面转换器" },
        { ".docx", "pdf", "此格式没有页面转换器" },
    };
    for (auto const& c : cases) {
        auto answer = office.submit(office.document(c.name, c.content));
        EXPECT_EQ(answer_text(answer), c.answer) << c.name;
    }
    // A directory and a FIFO get the size message, the same as a file over the limit.
    fs::create_directories(office.workspace + "/folder.docx");
    auto folder = office.submit(office.workspace + "/folder.docx");
    EXPECT_EQ(answer_text(folder), "页面预览支持 50 MB 以内的 Office 文件");
    // A FIFO in place of a document is refused without blocking a thread.
    ASSERT_EQ(::mkfifo((office.workspace + "/pipe.docx").c_str(), 0644), 0);
    auto fifo = office.submit(office.workspace + "/pipe.docx");
    EXPECT_EQ(answer_text(fifo), "页面预览支持 50 MB 以内的 Office 文件");

    auto big = office.document("big.docx", "");
    // 52428801 = 50 × 1024 × 1024 + 1, one byte past the limit that the message names.
    fs::resize_file(big, 52428801);
    auto too_big = office.submit(big);
    EXPECT_EQ(answer_text(too_big), "页面预览支持 50 MB 以内的 Office 文件");
    // This document lies outside the workspace and does not exist. The answer is an io error whose
    // text begins with this prefix.
    auto outside = office.submit(office.dir.file("elsewhere.docx"));
    EXPECT_EQ(answer_text(outside).rfind("io error on (work_host): ", 0), 0u);
    // Every rejected or finished call must remove its run folder and its job registration.
    EXPECT_EQ(test::run_folders_in(office.state->cache_root), 0u);
    EXPECT_EQ(office.registered(), 0u);
}

// This process's standard error, diverted into a file while it lives.
class CapturedStderr {
public:
    CapturedStderr()
    {
        // Pending stderr output is flushed before the descriptors are swapped, so it reaches the
        // old target. The saved copy goes to descriptor 3 or above and is closed on exec, so
        // converter children never inherit it.
        std::fflush(stderr);
        m_saved = os::UniqueFd(::fcntl(2, F_DUPFD_CLOEXEC, 3));
        os::UniqueFd file(::open(m_dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ::dup2(file.get(), 2);
    }
    CapturedStderr(CapturedStderr const&) = delete;
    CapturedStderr& operator=(CapturedStderr const&) = delete;
    ~CapturedStderr() { restore(); }

    std::string text()
    {
        // Restoring first flushes and puts stderr back, so the file is complete when it is read.
        restore();
        return test::read_file(m_dir.file("stderr"));
    }

private:
    void restore()
    {
        // restore() runs from both text() and the destructor; resetting m_saved makes the second
        // call do nothing.
        if (!m_saved.valid())
            return;
        std::fflush(stderr);
        ::dup2(m_saved.get(), 2);
        m_saved.reset();
    }

    test::TempDir m_dir;
    os::UniqueFd m_saved;
};

// A converter gone wrong may plant links in its run folder: the shell reads
// its log and its PDF back without following them.
TEST(OfficeFakeConverter, LinksPlantedInTheRunFolderAreNotFollowed)
{
    FakeOffice office;
    auto secret = office.dir.file("secret-key");
    // A file that looks like a PDF, kept outside the run folder, so following a link to it would
    // produce a plausible answer.
    write_file(secret, "%PDF-1.4 the user's secret\n");
    CapturedStderr captured;
    // The plain failure gives the answer that the log-link case must match.
    auto plain = office.submit(office.document("plain.docx", "fail"));
    EXPECT_EQ(answer_text(plain), "页面转换失败 (exit code: 3)，请使用外部应用打开");
    // Here the script replaces its log with a link to the secret file. The answer keeps the same
    // exit code, and stderr must never contain the secret's text.
    auto log = office.submit(office.document("log.docx", "loglink " + secret));
    EXPECT_EQ(answer_text(log), "页面转换失败 (exit code: 3)，请使用外部应用打开");
    // A link used as the output PDF is refused rather than read.
    auto pdf = office.submit(office.document("pdf.docx", "pdflink " + secret));
    EXPECT_EQ(answer_text(pdf), "页面转换失败 (output outside the run folder)，请使用外部应用打开");
    auto said = captured.text();
    EXPECT_NE(said.find("[preview] converter diagnostic: converter says no"), std::string::npos) << said;
    EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    EXPECT_EQ(test::run_folders_in(office.state->cache_root), 0u);
    // The linked file is left as it was.
    EXPECT_EQ(test::read_file(secret), "%PDF-1.4 the user's secret\n");
}

TEST(OfficeFakeConverter, TimeOutEndsTheTreeAndLeavesNothing)
{
    // Three seconds instead of the production time-out keeps the test short.
    FakeOffice office({ .timeout = 3s });
    // The child's pid goes outside the run folder, which the time-out removes.
    auto pid_file = office.dir.file("child.pid");
    auto answer = office.submit(office.document("slow.docx", "hang " + pid_file));
    EXPECT_EQ(answer_text(answer), "页面转换超时，请重试或使用外部应用打开");
    auto child = test::read_file(pid_file);
    ASSERT_FALSE(child.empty()) << "the fake converter started its child";
    EXPECT_TRUE(eventually_gone(std::stoi(child))) << "the converter's child is ended with it";
    EXPECT_EQ(test::run_folders_in(office.state->cache_root), 0u);
    // After the time-out the running record is cleared.
    EXPECT_FALSE(office.running());
}

TEST(OfficeFakeConverter, CancelStopsTheConversionAtOnce)
{
    FakeOffice office;
    auto answer = office.submit(office.document("slow.docx", "hang"), job_id(1));
    pid_t child = 0;
    // Waiting for both the running record and a child.pid means the script is past its start, so
    // the cancel meets a live process tree.
    ASSERT_TRUE(eventually([&] { return office.running() && (child = child_pid_in(office.state->cache_root)) > 0; }));
    // Returns true because the id belongs to a live job.
    EXPECT_TRUE(cancel_office_job(*office.state->jobs, job_id(1)));
    EXPECT_EQ(answer_text(answer), office_text::CANCELLED);
    EXPECT_TRUE(eventually_gone(child));
    EXPECT_FALSE(office.running());
    EXPECT_EQ(test::run_folders_in(office.state->cache_root), 0u);
    EXPECT_FALSE(cancel_office_job(*office.state->jobs, job_id(1))) << "a finished job's id is only remembered";
}

TEST(OfficeFakeConverter, QueueServesInOrderAndRefusesTheNinth)
{
    FakeOffice office;
    auto order = office.dir.file("order.log");
    std::vector<std::future<window::InvokeAnswer>> answers;
    // Job 0 hangs and holds the single conversion slot. Each later job is submitted only after the
    // slot counts the one before, which fixes the queue order 1 to 7.
    answers.push_back(office.submit(office.document("first.docx", "hang"), job_id(0)));
    ASSERT_TRUE(eventually([&] { return office.running(); }));
    for (int i = 1; i < 8; ++i) {
        answers.push_back(office.submit(office.document(fmt::format("d{}.docx", i), fmt::format("order {} {}", order, i)), job_id(i)));
        ASSERT_TRUE(eventually([&] { return office.state->conversion_slot.waiting() == static_cast<size_t>(i); }));
    }
    // Eight jobs are registered, so the ninth is refused at once.
    auto ninth = office.submit(office.document("ninth.docx", "pdf"));
    EXPECT_EQ(answer_text(ninth), office_text::TOO_MANY_JOBS);

    // A waiting job cancelled leaves its place; the others keep theirs.
    EXPECT_TRUE(cancel_office_job(*office.state->jobs, job_id(4)));
    EXPECT_EQ(answer_text(answers[4]), office_text::CANCELLED);
    EXPECT_TRUE(cancel_office_job(*office.state->jobs, job_id(0)));
    EXPECT_EQ(answer_text(answers[0]), office_text::CANCELLED);
    for (int i = 1; i < 8; ++i) {
        if (i != 4) {
            EXPECT_EQ(answer_text(answers[i]), "%PDF-1.4 fake\n") << i;
        }
    }
    // The log shows both the queue order and that job 4 never ran.
    EXPECT_EQ(test::read_file(order), "1\n2\n3\n5\n6\n7\n");
    auto again = office.submit(office.document("again.docx", "pdf"));
    EXPECT_EQ(answer_text(again), "%PDF-1.4 fake\n") << "a new call is accepted once jobs ended";
}

TEST(OfficeFakeConverter, IdRulesAndPreCancel)
{
    FakeOffice office;
    auto doc = office.document("a.docx", "pdf");
    // Five bytes is far below the 32-byte minimum.
    auto bad = office.submit(doc, "short");
    EXPECT_EQ(answer_text(bad), office_text::INVALID_JOB_ID);
    // Cancelling an id with no job returns false but remembers the id, so the next registration
    // under it is cancelled at once.
    EXPECT_FALSE(cancel_office_job(*office.state->jobs, job_id(9)));
    auto cancelled = office.submit(doc, job_id(9));
    EXPECT_EQ(answer_text(cancelled), office_text::CANCELLED);
    // The remembered cancel was used up, so the same id converts now.
    auto fresh = office.submit(doc, job_id(9));
    EXPECT_EQ(answer_text(fresh), "%PDF-1.4 fake\n");
    // A default id and the run folder each draw a number from one counter.
    auto before = office.state->counter.load();
    auto unnamed = office.submit(doc);
    EXPECT_EQ(answer_text(unnamed), "%PDF-1.4 fake\n");
    EXPECT_EQ(office.state->counter.load(), before + 2);
}

TEST(OfficeFakeConverter, ExtensionCacheSeedsLaterProfiles)
{
    FakeOffice office;
    // A "seeded" document makes the script exit with code 4 unless its profile already holds
    // extensions.
    auto unseeded = office.submit(office.document("s0.docx", "seeded"));
    EXPECT_EQ(answer_text(unseeded), "页面转换失败 (exit code: 4)，请使用外部应用打开") << "the first profile is not seeded";
    // The script writes extensions tagged with a build id, and only the tag equal to the layout's
    // "fake-build" is captured into extension_cache.
    auto other_build = office.submit(office.document("x.docx", "extensions another-build"));
    EXPECT_EQ(answer_text(other_build), "%PDF-1.4 fake\n");
    EXPECT_FALSE(office.state->extension_cache.get()) << "another build's extensions are never captured";
    auto captured = office.submit(office.document("e.docx", "extensions fake-build"));
    EXPECT_EQ(answer_text(captured), "%PDF-1.4 fake\n");
    ASSERT_TRUE(office.state->extension_cache.get());
    // The next profile is seeded from the captured extensions, so the same instruction now
    // converts.
    auto seeded = office.submit(office.document("s1.docx", "seeded"));
    EXPECT_EQ(answer_text(seeded), "%PDF-1.4 fake\n");
}

TEST(OfficeFakeConverter, TeardownEndsTheRunningConversion)
{
    FakeOffice office;
    auto running = office.submit(office.document("slow.docx", "hang"));
    ASSERT_TRUE(eventually([&] { return office.running() && child_pid_in(office.state->cache_root) > 0; }));
    pid_t child = child_pid_in(office.state->cache_root);
    // One conversion runs with a live child and another waits in the slot, so the shutdown meets
    // both kinds of job.
    auto waiting = office.submit(office.document("next.docx", "pdf"));
    ASSERT_TRUE(eventually([&] { return office.state->conversion_slot.waiting() == 1; }));

    // The count is 1 for the one running conversion; the waiting job is cancelled but not counted.
    EXPECT_EQ(shut_down_office_jobs(*office.state->jobs, 60s), 1u);
    EXPECT_EQ(test::run_folders_in(office.state->cache_root), 0u) << "the teardown waited for the run folder";
    EXPECT_TRUE(eventually_gone(child));
    EXPECT_EQ(answer_text(running), office_text::CANCELLED);
    EXPECT_EQ(answer_text(waiting), office_text::CANCELLED);
    auto refused = office.submit(office.document("late.docx", "pdf"));
    // After shutdown, no new job can register.
    EXPECT_EQ(answer_text(refused), office_text::SHUTTING_DOWN);
    // A second shutdown finds nothing running and returns 0 even with no time to wait.
    EXPECT_EQ(shut_down_office_jobs(*office.state->jobs, 0ms), 0u);
}

// A converter gone wrong that fills a tmpfs of its sandbox (or a memfd) and
// then writes its PDF: what it keeps there counts with its resident memory, so past the
// cap the conversion fails as it does for resident memory, also when the
// converter exited before a look saw it running past the cap.
TEST(OfficeFakeConverter, WhatTheSandboxsTmpfsHoldsCountsToTheCap)
{
    FakeOffice office({ .road = FakeRoad::Sandboxed, .memory_limit = TEST_CAP });
    // Only the sandboxed road has tmpfs mounts. A machine where the sandbox cannot start skips the
    // test instead of failing it.
    if (!test::sandbox_starts(office.dir.path()))
        GTEST_SKIP() << "bubblewrap cannot start its sandbox on this machine (no user namespaces?)";
    struct Case {
        std::string content;
        std::string answer;
    };
    // 384 MiB is past the 256 MiB cap in each form, while 32 MiB stays under it and converts.
    Case const cases[] = {
        { "fill /tmp 384", PAST_THE_TEST_CAP },
        { "fill /dev/shm 384", PAST_THE_TEST_CAP },
        // No mount shows a memfd: it counts while a process holds it open.
        { "memfd 384", PAST_THE_TEST_CAP },
        { "fill /tmp 32", "%PDF-1.4 fake\n" },
    };
    for (auto const& c : cases) {
        auto answer = office.submit(office.document("fill.docx", c.content));
        EXPECT_EQ(answer_text(answer), c.answer) << c.content;
    }
    EXPECT_EQ(test::run_folders_in(office.state->cache_root), 0u);
}

// Without the sandbox a converter's child that forks, starts a session of
// its own and forks again leaves both the converter's process tree and its
// group. In the converter's cgroup it is still counted, and ended before the
// answer.
TEST(OfficeFakeConverter, ADetachedProcessPastTheCapIsCountedAndEnded)
{
    auto parent = test::writable_cgroup2_folder();
    // The test needs a cgroup v2 folder that this process can write; the error text explains the
    // skip.
    if (!parent)
        GTEST_SKIP() << parent.error();
    FakeOffice office({ .memory_limit = TEST_CAP });
    auto pid_file = office.dir.file("detached.pid");
    auto answer = office.submit(office.document("detach.docx", "detach 384 " + pid_file));
    auto text = answer_text(answer);
    auto detached = test::read_file(pid_file);
    ASSERT_FALSE(detached.empty()) << "the fake converter started no detached process: " << text;
    pid_t pid = std::stoi(detached);
    // Whether the process is gone is recorded before anything is killed. A survivor is still
    // killed so that nothing keeps running after the test.
    bool gone = process_gone(pid);
    if (!gone)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(text, PAST_THE_TEST_CAP);
    EXPECT_TRUE(gone) << "the detached process outlived the answer";
    // Every converter cgroup created for this process must be removed by the time the answer
    // arrives.
    EXPECT_EQ(converter_cgroups_in(*parent), std::vector<std::string>());
    EXPECT_EQ(test::run_folders_in(office.state->cache_root), 0u);
}

}
}
