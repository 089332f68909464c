/*
 * Tests InterruptibleWriter and WatchedChild. close from another thread ends a write_all that is
 * blocked on a full pipe with "broken pipe", and later writes fail. write_all delivers everything
 * to a reader, and close then ends the stream. A watched child that exits on its own is reaped
 * without anyone waiting for it.
 */
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <thread>
#include <zerva/os/interruptible_writer.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/watched_child.hpp>
#include <zerva/testing/eventually.hpp>
#include <zerva/testing/pipe_state.hpp>

namespace zerva::os {
namespace {

TEST(InterruptibleWriter, CloseEndsAWriteNobodyReads)
{
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    auto writer = InterruptibleWriter::create(std::move(pipe->write));
    ASSERT_TRUE(writer);
    // Far more than a pipe holds, with nobody reading.
    std::string big(4 << 20, 'x');
    auto pending = std::async(std::launch::async, [&] { return (*writer)->write_all(big); });
    // Waits until the pipe is full so that write_all is surely blocked before close is called.
    ASSERT_TRUE(zerva::test::eventually([&] { return zerva::test::pipe_is_full(pipe->read.get()); }));
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    (*writer)->close();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "broken pipe");
    EXPECT_FALSE((*writer)->write_all("more"));
}

TEST(InterruptibleWriter, WritesEverythingToAReaderAndClosesTheStream)
{
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    auto writer = InterruptibleWriter::create(std::move(pipe->write));
    ASSERT_TRUE(writer);
    std::string big(1 << 20, 'y');
    // The reader runs on its own thread, or the 1 MiB write would fill the pipe and block;
    // read_to_end finishes once close ends the stream.
    auto reading = std::async(std::launch::async, [fd = pipe->read.get()] { return read_to_end(fd); });
    EXPECT_TRUE((*writer)->write_all(big));
    // An empty write succeeds too.
    EXPECT_TRUE((*writer)->write_all(""));
    (*writer)->close();
    auto got = reading.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), big.size());
}

TEST(WatchedChild, ReapsAChildThatExitsByItself)
{
    auto child = spawn({ .program = "/bin/sh", .args = { "-c", "exit 3" } });
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    auto watched = WatchedChild::watch(std::move(*child));
    ASSERT_TRUE(watched);
    // Reaped without anyone asking: the pid stops naming a zombie.
    EXPECT_TRUE(zerva::test::eventually([&] { return ::kill(pid, 0) != 0; }));
    EXPECT_TRUE(watched->has_exited());
    // Signalling the exited child is still expected to succeed.
    EXPECT_TRUE(watched->kill());
}

}
}
