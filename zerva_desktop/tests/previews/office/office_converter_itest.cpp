#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <netinet/in.h>
#include <linux/magic.h>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/socket.h>
#include <thread>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/mount_info.hpp>

#include "app/teardown.hpp"
#include "commands/previews/office/converter_sandbox.hpp"
#include "commands/previews/office/office_settings.hpp"
#include "commands/previews/office/office_state.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

// The real converter: Debian's LibreOffice, checked against dpkg's record of
// it, driven through the gate. A cold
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
// Measured between two looks of the watch, the converter may pass the cap by
// what it takes in one of them.
constexpr uint64_t WATCH_OVERSHOOT = 64ull << 20;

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

// Counts the connections made to a loopback port; answers none of them.
class ConnectionCounter {
public:
    ConnectionCounter()
    {
        m_fd = os::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!m_fd.valid() || ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd.get(), 16) != 0
            || ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd ready { m_fd.get(), POLLIN, 0 };
                if (::poll(&ready, 1, 50) == 1) {
                    os::UniqueFd peer(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
                    ++m_connections;
                }
            }
        });
    }
    ~ConnectionCounter()
    {
        m_stop = true;
        m_thread.join();
    }
    [[nodiscard]] uint16_t port() const { return m_port; }
    [[nodiscard]] int connections() const { return m_connections; }

private:
    os::UniqueFd m_fd;
    uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
};

// The pictures a PDF holds, as pdfimages lists them (one line each after
// its two header lines).
size_t pictures_in(std::vector<uint8_t> const& pdf)
{
    test::TempDir dir;
    test::write_file(dir.file("a.pdf"), std::string(pdf.begin(), pdf.end()));
    auto out = os::UniqueFd(::open(dir.file("list").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto child = os::spawn({ .program = "pdfimages", .args = { "-list", dir.file("a.pdf") }, .stdout_mode = os::Stdio::File, .stdout_file = &out });
    if (!child || !child->wait()) {
        ADD_FAILURE() << "pdfimages did not run";
        return 0;
    }
    size_t lines = 0;
    for (char c : test::read_file(dir.file("list")))
        lines += c == '\n';
    return lines < 2 ? 0 : lines - 2;
}

void make_hostile_document(std::vector<std::string> args)
{
    auto made = os::spawn({ .program = "python3", .args = [&] {
        args.insert(args.begin(), std::string(ZERVA_TEST_FIXTURES) + "/office/make_hostile_documents.py");
        return args;
    }() });
    ASSERT_TRUE(made);
    auto status = made->wait();
    ASSERT_TRUE(status && status->success()) << "cannot write the document";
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
        // Only a build for a system without dpkg records the installation.
        auto manifest = fmt::format("{}/office_engine/manifest.json", ZERVA_BINARY_DIR);
        if (fs::exists(manifest))
            fs::copy_file(manifest, dir.file("res/preview/office/manifest.json"));
        auto paths = os::PathServices::system();
        paths.local_data_dir = [local = dir.file("local")] { return os::IoResult<std::string>(local); };
        paths.resource_dir = [res = dir.file("res")] { return os::IoResult<std::string>(res); };
        app = std::make_unique<test::TestApp>(paths, [this](window::App& shell) {
            auto settings = office_preview_settings(dir.file("cache"), dir.file("res/preview/office"));
            settings.conversion_timeout = CONVERSION_BUDGET;
            settings.sandbox.memory_limit = memory_limit();
            shell.states().manage(std::make_shared<OfficePreviewState>(std::move(settings)));
        });
    }

    // The converter's memory cap in this test.
    [[nodiscard]] virtual uint64_t memory_limit() const { return CONVERTER_MEMORY_LIMIT; }

    OfficePreviewState& state() { return app->app().state<OfficePreviewState>(); }

    bool running()
    {
        std::lock_guard guard(state().jobs->lock);
        return state().jobs->running.has_value();
    }

    // Live converter processes started for this test: their command line
    // names a profile in this test's folder.
    std::vector<pid_t> converters_of_ours()
    {
        std::vector<pid_t> found;
        auto stats = os::list_proc_stats();
        if (!stats)
            return found;
        for (auto const& stat : *stats) {
            if (stat.comm != "soffice.bin" || stat.state == 'Z')
                continue;
            // A converter can end between the listing and this read (the
            // read then fails with ESRCH): it is no longer one of ours.
            auto cmdline = os::open_regular_file(fmt::format("/proc/{}/cmdline", stat.pid)).and_then([](os::UniqueFd fd) { return os::read_all(fd.get()); });
            if (cmdline && cmdline->find(dir.path()) != std::string::npos)
                found.push_back(stat.pid);
        }
        return found;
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

    // Any process whose command line names this test's folder: the
    // converter's launcher and worker, its sandbox, its memory limiter.
    std::vector<pid_t> processes_of_ours()
    {
        std::vector<pid_t> found;
        auto stats = os::list_proc_stats();
        if (!stats)
            return found;
        for (auto const& stat : *stats) {
            if (stat.state == 'Z' || stat.pid == ::getpid())
                continue;
            auto cmdline = os::open_regular_file(fmt::format("/proc/{}/cmdline", stat.pid)).and_then([](os::UniqueFd fd) { return os::read_all(fd.get()); });
            if (cmdline && cmdline->find(dir.path()) != std::string::npos)
                found.push_back(stat.pid);
        }
        return found;
    }

    // The "<key>: N kB" figures of our converter processes, in bytes.
    std::vector<uint64_t> status_figures_of_ours(std::string const& key)
    {
        std::vector<uint64_t> figures;
        for (pid_t pid : processes_of_ours()) {
            auto status = os::open_regular_file(fmt::format("/proc/{}/status", pid)).and_then([](os::UniqueFd fd) { return os::read_all(fd.get()); });
            if (!status)
                continue;
            auto at = status->find("\n" + key + ":");
            if (at != std::string::npos)
                figures.push_back(std::strtoull(status->c_str() + at + key.size() + 2, nullptr, 10) * 1024);
        }
        return figures;
    }

    // What our converter processes hold resident together, as the cap
    // counts it.
    uint64_t resident_bytes_of_ours()
    {
        auto figures = status_figures_of_ours("VmRSS");
        return std::accumulate(figures.begin(), figures.end(), uint64_t { 0 });
    }

    // What the tmpfs mounts of our converters' sandboxes (their /tmp and
    // /dev/shm) hold together, and which those mounts are.
    struct SandboxMounts {
        uint64_t used_bytes { 0 };
        std::set<dev_t> devices;
    };
    SandboxMounts sandbox_mounts_of_ours()
    {
        SandboxMounts mounts;
        std::set<dev_t> machines;
        for (auto const& mount : os::read_mount_info("self").value_or(std::vector<os::MountEntry>()))
            machines.insert(mount.device);
        for (pid_t pid : converters_of_ours()) {
            for (char const* folder : { "tmp", "dev/shm" }) {
                auto path = fmt::format("/proc/{}/root/{}", pid, folder);
                struct stat where {};
                struct statfs usage {};
                if (::stat(path.c_str(), &where) != 0 || ::statfs(path.c_str(), &usage) != 0 || usage.f_type != TMPFS_MAGIC
                    || machines.count(where.st_dev) || !mounts.devices.insert(where.st_dev).second)
                    continue;
                mounts.used_bytes += static_cast<uint64_t>(usage.f_blocks - usage.f_bfree) * usage.f_bsize;
            }
        }
        return mounts;
    }

    // What our converters hold, as the cap counts it: resident, and in their
    // sandboxes' tmpfs mounts. `mounts` collects which mounts those were.
    uint64_t held_bytes_of_ours(std::set<dev_t>& mounts)
    {
        auto sandbox = sandbox_mounts_of_ours();
        mounts.insert(sandbox.devices.begin(), sandbox.devices.end());
        return resident_bytes_of_ours() + sandbox.used_bytes;
    }

    // The descriptors of this process open on one of `devices`.
    static size_t descriptors_on(std::set<dev_t> const& devices)
    {
        size_t count = 0;
        std::error_code ignored;
        for (auto it = fs::directory_iterator("/proc/self/fd", ignored); it != fs::directory_iterator(); it.increment(ignored)) {
            struct stat where {};
            if (::stat(it->path().c_str(), &where) == 0 && devices.count(where.st_dev))
                ++count;
        }
        return count;
    }

    // The converter of a submitted job is up: recorded as running, and its
    // real worker process started.
    bool converter_started() { return running() && !converters_of_ours().empty(); }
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
    EXPECT_TRUE(eventually([&] { return converters_of_ours().empty(); }, 30s));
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
    EXPECT_TRUE(eventually([&] { return converters_of_ours().empty(); }, 30s));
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
    EXPECT_TRUE(eventually([&] { return converters_of_ours().empty(); }, 10s));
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
    EXPECT_TRUE(eventually([&] { return converters_of_ours().empty(); }, 10s));
    auto late = app->invoke("main", "preview_office", { { "filePath", workspace + "/walrus.docx" }, { "allowedRoot", workspace } });
    EXPECT_EQ(test::rejected(late), "应用正在关闭，无法启动页面预览");
}

TEST_F(OfficeConverter, LinkedPicturesAreNeitherFetchedNorRead)
{
    if (!test::sandbox_starts(dir.path()))
        GTEST_SKIP() << "bubblewrap cannot start its sandbox on this machine (no user namespaces?): the converter runs unconfined";
    // The picture a document links to, outside the workspace: what a
    // document may not read into its preview.
    std::string outside = dir.file("outside/secret.png");
    fs::create_directories(dir.file("outside"));
    make_hostile_document({ "png", outside });
    ConnectionCounter tracker;
    make_hostile_document({ "linked", workspace + "/tracker.docx", fmt::format("http://127.0.0.1:{}/tracker.png", tracker.port()) });
    make_hostile_document({ "linked", workspace + "/secret.docx", "file://" + outside });

    auto tracked = pdf_of(submit("tracker.docx").get());
    auto secret = pdf_of(submit("secret.docx").get());
    ASSERT_GE(tracked.size(), 5u);
    ASSERT_GE(secret.size(), 5u);
    EXPECT_NE(pdf_text(tracked).find("linked picture"), std::string::npos);
    EXPECT_EQ(tracker.connections(), 0) << "the converter reached the network";
    EXPECT_EQ(pictures_in(secret), 0u) << "the converter read a file outside its run folder";
    EXPECT_EQ(pictures_in(tracked), 0u);
    EXPECT_TRUE(eventually([&] { return processes_of_ours().empty(); }, 30s));
}

TEST_F(OfficeConverter, AMemoryBombIsRefusedWithinTheCap)
{
    make_hostile_document({ "bomb", workspace + "/bomb.docx", "3000000" });
    auto answer = submit("bomb.docx");
    uint64_t largest = 0;
    std::set<dev_t> mounts;
    while (answer.wait_for(100ms) != std::future_status::ready)
        largest = std::max(largest, held_bytes_of_ours(mounts));
    auto message = test::rejected(answer.get());
    EXPECT_EQ(message.rfind("页面转换失败 (", 0), 0u) << message;
    EXPECT_NE(message.find(")，请使用外部应用打开"), std::string::npos) << message;
    EXPECT_NE(message.find("memory limit"), std::string::npos) << "ended by something other than the cap: " << message;
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, CONVERTER_MEMORY_LIMIT + WATCH_OVERSHOOT) << (largest >> 20) << " MiB";
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
    EXPECT_TRUE(eventually([&] { return processes_of_ours().empty(); }, 30s));
}

// A deck of 75 photos (45 MB; the input limit takes 86) holds over half the
// cap while it converts, resident and in its /tmp: it converts whole, the
// use of its /tmp included.
TEST_F(OfficeConverter, APhotoDeckNearTheInputLimitConvertsWhole)
{
    constexpr size_t slides = 75;
    auto made = os::spawn({ .program = "python3",
        .args = { std::string(ZERVA_TEST_FIXTURES) + "/office/make_office_documents.py", workspace, "--photos", std::to_string(slides) } });
    ASSERT_TRUE(made);
    auto status = made->wait();
    ASSERT_TRUE(status && status->success()) << "cannot write the deck";

    auto answer = submit("photos.pptx");
    uint64_t largest = 0;
    uint64_t in_tmpfs = 0;
    std::set<dev_t> mounts;
    while (answer.wait_for(100ms) != std::future_status::ready) {
        largest = std::max(largest, held_bytes_of_ours(mounts));
        in_tmpfs = std::max(in_tmpfs, sandbox_mounts_of_ours().used_bytes);
    }
    auto pdf = pdf_of(answer.get());
    EXPECT_EQ(pictures_in(pdf), slides) << "photos went missing from the preview";
    // Otherwise the deck no longer shows what the cap is set for.
    EXPECT_GT(largest, CONVERTER_MEMORY_LIMIT / 2) << "the converter held only " << (largest >> 20) << " MiB";
    if (test::sandbox_starts(dir.path())) {
        EXPECT_GT(in_tmpfs, 0u) << "the converter wrote nothing into its /tmp";
    }
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
    EXPECT_TRUE(eventually([&] { return processes_of_ours().empty(); }, 30s));
}

constexpr uint64_t LOW_CAP = 512ull << 20;

// A cap well below the default, for a document that holds little resident
// memory: what it holds elsewhere decides.
class OfficeConverterUnderALowCap : public OfficeConverter {
protected:
    [[nodiscard]] uint64_t memory_limit() const override { return LOW_CAP; }
};

// The converter writes a picture part out into its /tmp as it inflates: a
// small document whose picture inflates to twice the cap holds it there
// while its resident memory stays far below. It is refused within the cap,
// and what its /tmp held goes with the sandbox.
TEST_F(OfficeConverterUnderALowCap, APictureInflatingIntoTmpIsRefusedWithinTheCap)
{
    if (!test::sandbox_starts(dir.path()))
        GTEST_SKIP() << "bubblewrap cannot start its sandbox on this machine: the converter's /tmp is the machine's";
    make_hostile_document({ "inflating", workspace + "/inflating.docx", std::to_string(2 * LOW_CAP >> 20) });
    auto answer = submit("inflating.docx");
    uint64_t largest = 0;
    std::set<dev_t> mounts;
    while (answer.wait_for(100ms) != std::future_status::ready)
        largest = std::max(largest, held_bytes_of_ours(mounts));
    EXPECT_EQ(test::rejected(answer.get()), "页面转换失败 (memory limit of 512 MiB reached)，请使用外部应用打开");
    EXPECT_LE(largest, LOW_CAP + WATCH_OVERSHOOT) << (largest >> 20) << " MiB";
    EXPECT_FALSE(mounts.empty()) << "the sandbox's tmpfs mounts were never seen";
    EXPECT_TRUE(eventually([&] { return processes_of_ours().empty(); }, 30s));
    // No process is left in the sandbox's namespace and the shell holds none
    // of its mounts: they are gone with what they held.
    EXPECT_EQ(descriptors_on(mounts), 0u);
    EXPECT_EQ(test::run_folders_in(state().cache_root), 0u);
}

}
}
