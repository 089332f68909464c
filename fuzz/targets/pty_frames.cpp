// The sidecar's frame reader over a byte stream, as it reads standard input.
// Every frame read, written back by the sidecar's own writer, reads as the
// same frame; the frames account for every byte of a stream that ended
// cleanly; a write or flush payload that decodes encodes back to itself.

#include <fuzz_check.hpp>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zerva/base/utf8.hpp>
#include <zerva/os/unique_fd.hpp>

#include "data_payload.hpp"
#include "frame.hpp"

using namespace zerva::pty;
using zerva::os::UniqueFd;

namespace {

// Copies the bytes into an in-memory file and rewinds it, so the reader works on a real descriptor
// as it does on standard input; the loop covers short writes.
UniqueFd stream_of(std::string_view bytes)
{
    UniqueFd fd(::memfd_create("fuzz-frames", MFD_CLOEXEC));
    FUZZ_CHECK(fd.valid());
    size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        FUZZ_CHECK(n > 0);
        written += static_cast<size_t>(n);
    }
    FUZZ_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);
    return fd;
}

struct Stream {
    std::vector<Frame> frames;
    FrameRead end;
};

// Collects frames until the first result that is not a frame, either EndOfInput or InputError, and
// keeps that result as the stream's end.
Stream read_stream(int fd)
{
    FrameInput input(fd);
    Stream stream;
    for (;;) {
        auto read = input.read_frame();
        if (auto* frame = std::get_if<Frame>(&read)) {
            stream.frames.push_back(std::move(*frame));
            continue;
        }
        stream.end = std::move(read);
        return stream;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto bytes = zerva::fuzz::as_text(data, size);
    auto input = stream_of(bytes);
    auto stream = read_stream(input.get());

    // Each frame accounts for its header plus its payload; two frames with 3- and 0-byte payloads
    // account for 2 × FRAME_HEADER_SIZE + 3 bytes, which must equal the input size on a clean end
    // and fall short of it on an error.
    size_t framed = 0;
    for (auto const& frame : stream.frames)
        framed += FRAME_HEADER_SIZE + frame.payload.size();
    if (std::holds_alternative<EndOfInput>(stream.end))
        FUZZ_CHECK(framed == size);
    else
        FUZZ_CHECK(framed < size && !std::get<InputError>(stream.end).message.empty());

    // Only Write and Flush frames carry data payloads; one that decodes must have a UTF-8 id and
    // must re-encode byte for byte.
    for (auto const& frame : stream.frames) {
        if (frame.type != static_cast<uint8_t>(InFrame::Write) && frame.type != static_cast<uint8_t>(InFrame::Flush))
            continue;
        auto payload = decode_data_payload(frame.payload);
        if (!payload)
            continue;
        FUZZ_CHECK(zerva::is_valid_utf8(payload->id));
        FUZZ_CHECK(encode_data_payload(payload->id, payload->data) == frame.payload);
    }
    // utf8_error_text gives a value exactly when the whole input is not valid UTF-8.
    FUZZ_CHECK(utf8_error_text(bytes).has_value() == !zerva::is_valid_utf8(bytes));

    UniqueFd output(::memfd_create("fuzz-frames-out", MFD_CLOEXEC));
    FUZZ_CHECK(output.valid());
    {
        FrameWriter writer(output.get());
        for (auto const& frame : stream.frames)
            writer.write_frame(frame.type, frame.payload);
    }
    FUZZ_CHECK(::lseek(output.get(), 0, SEEK_SET) == 0);
    // Rewriting the frames must give a stream that ends cleanly and holds the same types and
    // payloads in the same order.
    auto again = read_stream(output.get());
    FUZZ_CHECK(std::holds_alternative<EndOfInput>(again.end));
    FUZZ_CHECK(again.frames.size() == stream.frames.size());
    for (size_t i = 0; i < again.frames.size(); ++i) {
        FUZZ_CHECK(again.frames[i].type == stream.frames[i].type);
        FUZZ_CHECK(again.frames[i].payload == stream.frames[i].payload);
    }
    return 0;
}
