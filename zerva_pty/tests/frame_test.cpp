/*
 * Tests the frame layer from both ends: FrameInput reading whole or cut streams from memory files
 * and nonblocking pipes, and FrameWriter laying out headers and keeping bytes when a pipe fills.
 * It also tests the JSON reply encoders and the data payload codec. Helpers build inputs in memory
 * files and capture a writer's bytes through a pipe. A header is one type byte, then a
 * little-endian 32-bit payload length.
 */
#include <gtest/gtest.h>

#include "data_payload.hpp"
#include "frame.hpp"
#include "replies.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>
#include <zerva/os/unique_fd.hpp>

using namespace zerva::pty;
using zerva::os::UniqueFd;

namespace {

// An input stream holding exactly `bytes`, then `extra_zeroes` zero bytes.
UniqueFd input_of(std::string_view bytes, size_t extra_zeroes = 0)
{
    // A memfd gives a seekable in-memory file, so no path on disk is needed.
    UniqueFd fd(memfd_create("frames", MFD_CLOEXEC));
    EXPECT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (extra_zeroes) {
        // Growing the file with ftruncate supplies the trailing zero bytes without writing them,
        // which keeps a 64 MiB payload cheap.
        EXPECT_EQ(ftruncate(fd.get(), static_cast<off_t>(bytes.size() + extra_zeroes)), 0);
    }
    // Rewind so the reader starts at the first byte written.
    lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

std::string header(uint8_t type, uint32_t length)
{
    std::string h(1, static_cast<char>(type));
    // Length bytes go low byte first: a length of 10 gives 0A 00 00 00.
    for (int i = 0; i < 4; ++i)
        h += static_cast<char>(length >> (8 * i));
    return h;
}

std::string error_of(FrameRead const& read)
{
    auto* error = std::get_if<InputError>(&read);
    return error ? error->message : "no error";
}

// What a FrameWriter puts on a pipe.
std::string written(std::function<void(FrameWriter&)> const& body)
{
    auto pipe = zerva::os::make_pipe();
    EXPECT_TRUE(pipe);
    {
        FrameWriter writer(pipe->write.get());
        body(writer);
    }
    // Closing the write end lets read_to_end reach end of file instead of waiting for more bytes.
    pipe->write.reset();
    return *zerva::os::read_to_end(pipe->read.get());
}

}

TEST(Frames, ReadEndsCleanlyOnlyBeforeATypeByte)
{
    auto empty = input_of("");
    EXPECT_TRUE(std::holds_alternative<EndOfInput>(FrameInput(empty.get()).read_frame()));
    // A stream cut anywhere inside the five-byte header is an error, not a clean end; only a
    // stream ending before a type byte ends cleanly.
    for (size_t cut = 1; cut <= 4; ++cut) {
        auto fd = input_of(header(2, 10).substr(0, cut));
        EXPECT_EQ(error_of(FrameInput(fd.get()).read_frame()), "failed to fill whole buffer") << cut;
    }
    auto short_payload = input_of(header(2, 10) + "abc");
    EXPECT_EQ(error_of(FrameInput(short_payload.get()).read_frame()), "failed to fill whole buffer");
    // A header announcing the ceiling, then far fewer bytes: the payload
    // grows in steps and the end inside a step is the same error.
    auto lying_header = input_of(header(2, FRAME_CEILING) + std::string(200000, 'x'));
    EXPECT_EQ(error_of(FrameInput(lying_header.get()).read_frame()), "failed to fill whole buffer");

    // Two frames back to back, the second of type 7 with nothing in it.
    auto two = input_of(header(3, 2) + "hi" + header(7, 0));
    FrameInput input(two.get());
    auto first = std::get<Frame>(input.read_frame());
    EXPECT_EQ(first.type, 3);
    EXPECT_EQ(first.payload, "hi");
    auto second = std::get<Frame>(input.read_frame());
    EXPECT_EQ(second.type, 7);
    EXPECT_EQ(second.payload, "");
    EXPECT_TRUE(std::holds_alternative<EndOfInput>(input.read_frame()));
}

TEST(Frames, CeilingIsExactly64MiB)
{
    // The header announces exactly the ceiling and the zero tail supplies that many bytes, so the
    // frame is accepted.
    auto at_ceiling = input_of(header(2, FRAME_CEILING), FRAME_CEILING);
    auto frame = FrameInput(at_ceiling.get()).read_frame();
    ASSERT_TRUE(std::holds_alternative<Frame>(frame)) << error_of(frame);
    EXPECT_EQ(std::get<Frame>(frame).payload.size(), FRAME_CEILING);

    // Refused from the header alone: no payload follows.
    auto above = input_of(header(2, FRAME_CEILING + 1));
    EXPECT_EQ(error_of(FrameInput(above.get()).read_frame()), "frame payload of 67108865 bytes exceeds the 67108864 byte ceiling");
}

TEST(Frames, ArriveWholeHoweverTheStreamIsCut)
{
    std::string const big(200000, 'b');
    // Four frames of different shapes: a short one, one far larger than any piece, an empty one,
    // and a one-byte one.
    std::string const stream = header(3, 2) + "hi" + header(2, static_cast<uint32_t>(big.size())) + big + header(7, 0) + header(5, 1) + "z";
    // Each piece size cuts the stream at different points: 5 falls inside headers, while the
    // larger sizes fall inside the big payload.
    for (size_t piece : { size_t(5), size_t(4093), size_t(65536) }) {
        SCOPED_TRACE(piece);
        auto pipe = zerva::os::make_pipe();
        ASSERT_TRUE(pipe);
        // A nonblocking read end makes read_some return when the pipe is empty rather than wait.
        ASSERT_EQ(fcntl(pipe->read.get(), F_SETFL, O_NONBLOCK), 0);
        FrameInput input(pipe->read.get());
        std::vector<Frame> frames;
        auto take_all = [&] {
            while (auto read = input.take_frame()) {
                ASSERT_TRUE(std::holds_alternative<Frame>(*read)) << error_of(*read);
                frames.push_back(std::get<Frame>(std::move(*read)));
            }
        };
        for (size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(zerva::os::write_all(pipe->write.get(), std::string_view(stream).substr(at, piece)));
            int queued = 0;
            // FIONREAD reports the bytes still queued, so each piece is drained fully before the
            // next is written.
            while (ioctl(pipe->read.get(), FIONREAD, &queued) == 0 && queued > 0) {
                input.read_some();
                take_all();
            }
            // Nothing is there: a read gives nothing and takes no frame.
            input.read_some();
            take_all();
        }
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].type, 3);
        EXPECT_EQ(frames[0].payload, "hi");
        EXPECT_EQ(frames[1].type, 2);
        EXPECT_EQ(frames[1].payload, big);
        EXPECT_EQ(frames[2].payload, "");
        EXPECT_EQ(frames[3].payload, "z");
        // Closing the write end makes the next read_some see end of file, which take_frame then
        // reports as EndOfInput.
        pipe->write.reset();
        input.read_some();
        auto end = input.take_frame();
        ASSERT_TRUE(end);
        EXPECT_TRUE(std::holds_alternative<EndOfInput>(*end));
    }
}

TEST(Frames, QueuedFramesWaitForAFullOutputAndKeepTheirOrder)
{
    auto pipe = zerva::os::make_pipe();
    ASSERT_TRUE(pipe);
    // A nonblocking write end makes a full pipe leave bytes kept in the writer instead of blocking
    // the test.
    ASSERT_EQ(fcntl(pipe->write.get(), F_SETFL, O_NONBLOCK), 0);
    FrameWriter writer(pipe->write.get());
    std::string expected;
    // Output frames until the pipe is full and bytes are kept, then two more.
    int frames = 0;
    bool kept = false;
    // Stops at the first multiple of three frames after queue_frame reports kept bytes, so some
    // frames are queued behind a full pipe.
    while (!kept || frames % 3 != 0) {
        std::string payload = encode_data_payload("s", std::string(5000, static_cast<char>('a' + frames % 26)));
        kept = writer.queue_frame(OutFrame::Output, payload);
        expected += header(3, static_cast<uint32_t>(payload.size())) + payload;
        ++frames;
    }
    EXPECT_TRUE(writer.keeps_bytes());
    std::string got;
    char chunk[65536];
    // Each read makes room in the pipe, and write_kept then pushes more of the kept bytes, until
    // none remain.
    while (writer.keeps_bytes()) {
        ssize_t n = read(pipe->read.get(), chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        got.append(chunk, static_cast<size_t>(n));
        (void)writer.write_kept();
    }
    // A frame that must go out waits behind nothing now.
    writer.write_frame(OutFrame::Exit, exit_payload("s", 0));
    // The expected bytes check that every queued frame came out whole and in order, ahead of the
    // exit frame.
    expected += header(4, static_cast<uint32_t>(exit_payload("s", 0).size())) + exit_payload("s", 0);
    pipe->write.reset();
    got += *zerva::os::read_to_end(pipe->read.get());
    EXPECT_EQ(got, expected);
}

TEST(Frames, WriterLaysOutHeaderAndDataPayload)
{
    auto bytes = written([](FrameWriter& w) { w.write_frame(3, encode_data_payload("a", "ls\r")); });
    // Header 03 with length 8, then the data payload: a four-byte id length of 1, the id "a", then
    // the data "ls\r" with no length of its own.
    EXPECT_EQ(bytes, std::string("\x03\x08\x00\x00\x00\x01\x00\x00\x00" "als\r", 13));
    // The hello reply's JSON text is 32 bytes long, hence header(1, 32).
    EXPECT_EQ(written([](FrameWriter& w) { w.write_frame(OutFrame::HelloReply, hello_reply()); }),
        header(1, 32) + R"({"protocol":2,"version":"0.1.0"})");
}

TEST(Frames, WritesToAClosedOutputAreDropped)
{
    zerva::os::ignore_sigpipe();
    auto pipe = zerva::os::make_pipe();
    ASSERT_TRUE(pipe);
    // With the read end closed, every write fails with EPIPE; with SIGPIPE ignored, the test
    // checks only that writing and send_error return normally.
    pipe->read.reset();
    FrameWriter writer(pipe->write.get());
    writer.write_frame(OutFrame::Output, "x");
    send_error(writer, std::nullopt, "pty_unknown_op", "unknown frame type 9");
    SUCCEED();
}

TEST(Replies, JsonStringAndComposedPayloads)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    Case const cases[] = {
        { "a\bb", R"("a\u0008b")" },
        { "\"", R"("\"")" },
        { "\\\t\n\r\f\x1b", R"("\\\t\n\r\u000c\u001b")" },
        { "\x7f", "\"\x7f\"" },
        { "\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\"" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_string(c.text), c.literal);

    EXPECT_EQ(error_payload(std::nullopt, "pty_x", "m"), R"({"code":"pty_x","message":"m"})");
    EXPECT_EQ(error_payload("a", "pty_x", "m"), R"({"id":"a","code":"pty_x","message":"m"})");
    // Exit codes are written as signed numbers and pids as unsigned 32-bit numbers, both as plain
    // JSON integers.
    EXPECT_EQ(exit_payload("a", -1073741510), R"({"id":"a","code":-1073741510})");
    EXPECT_EQ(spawn_reply("a", 4294967295u), R"({"id":"a","pid":4294967295})");
}

TEST(DataPayload, WriteRefusals)
{
    struct Case {
        std::string payload;
        std::string expected;
    };
    // The payload is a little-endian 32-bit id length, the id, then the data; each case breaks one
    // part. An id length of 0xffffffff is refused as running past the frame, like any other length
    // that is too long.
    Case const cases[] = {
        { std::string("\x01\x00\x00", 3), "write payload is shorter than its id length prefix" },
        { std::string("\x0a\x00\x00\x00" "abcde", 9), "write payload id runs past the frame" },
        { std::string("\xff\xff\xff\xff" "ab", 6), "write payload id runs past the frame" },
        { std::string("\x01\x00\x00\x00\xff", 5), "write payload id is not utf-8: invalid utf-8 sequence of 1 bytes from index 0" },
        { std::string("\x03\x00\x00\x00" "a\xe2\x82", 7), "write payload id is not utf-8: incomplete utf-8 byte sequence from index 1" },
        { std::string("\x03\x00\x00\x00" "\xf0\x9f\x41", 7), "write payload id is not utf-8: invalid utf-8 sequence of 2 bytes from index 0" },
        { std::string("\x02\x00\x00\x00" "\xed\xa0", 6), "write payload id is not utf-8: invalid utf-8 sequence of 1 bytes from index 0" },
    };
    for (auto const& c : cases) {
        auto decoded = decode_data_payload(c.payload);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.expected);
    }
    auto ok = decode_data_payload(encode_data_payload("id", "data"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, "id");
    EXPECT_EQ(ok->data, "data");
}
