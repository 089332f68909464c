/*
 * Drives the preview read commands through a TestApp whose resource folder is redirected to a
 * temporary directory, with each file argument placed under a per-test root folder. The fixture
 * builds the files, including sparse ones that report a large size while holding only two bytes of
 * data. read() sends filePath and allowedRoot to the "main" window, so every test judges only the
 * answer: raw bytes, a canonical path or a refusal text. CodecPathsTest reuses the same fixture
 * and writes into the redirected resource folder to exercise preview_codec_paths.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

// Starts from the system path services and replaces only resource_dir, so codec lookups resolve
// under the given folder while every other path is left as the system gives it; the lambda
// captures the string by value, so it stays valid after the argument is gone.
os::PathServices paths_with_resources(std::string resources)
{
    auto paths = os::PathServices::system();
    paths.resource_dir = [resources]() -> os::IoResult<std::string> { return resources; };
    return paths;
}

class PreviewReadsTest : public ::testing::Test {
protected:
    // app is built from resources.path(), which works only because resources is declared before
    // app: members are constructed in declaration order, not in initializer order. The root folder
    // is created in the body, once temp exists.
    PreviewReadsTest()
        : app(paths_with_resources(resources.path()))
    {
        fs::create_directory(root());
    }
    // The root sits inside temp, so temp.file("outside.txt") names a sibling just outside it;
    // read() passes this folder as allowedRoot.
    std::string root() const { return temp.file("root"); }
    std::string path(std::string_view relative) const { return root() + "/" + std::string(relative); }
    void write(std::string_view relative, std::string const& bytes) const
    {
        // Missing parent folders are created first, so nested names such as "clips/a.mp4", or
        // "../outside.txt" (which lands in temp beside the root), can be written directly; binary
        // mode keeps bytes such as NUL and 0xff unchanged.
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << bytes;
    }
    // A file of `size` bytes that occupies no disk: "ab" at the start, the
    // rest a hole.
    void sparse(std::string_view relative, uint64_t size) const
    {
        write(relative, "ab");
        fs::resize_file(path(relative), size);
    }
    // Every request carries root() as allowedRoot; callers pass a shorter timeout where the answer
    // must come at once, so a read that blocks fails the test instead of stalling it.
    window::InvokeAnswer read(std::string const& command, std::string const& file, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return app.invoke("main", command, { { "filePath", file }, { "allowedRoot", root() } }, timeout);
    }
    static std::vector<uint8_t> bytes_of(window::InvokeAnswer const& answer)
    {
        // Any other kind of answer records a non-fatal failure and yields an empty vector, so a
        // size check that follows fails with a plain mismatch instead of indexing a missing
        // result.
        auto const* bytes = std::get_if<window::ResolvedBytes>(&answer);
        EXPECT_NE(bytes, nullptr) << "not a raw byte answer";
        return bytes ? bytes->bytes : std::vector<uint8_t>();
    }

    test::TempDir temp;
    test::TempDir resources;
    test::TestApp app;
};

// The caps hold at their boundary: exactly the cap is read whole, one byte
// more is refused with the cap in MiB, before anything is read.
TEST_F(PreviewReadsTest, WholeFileReadsStopAtTheirCapsExactly)
{
    // Each case pairs a command with its byte cap and the MiB figure its refusal shows, for
    // example 52428800 = 50 × 1048576 for preview_text.
    struct Case {
        char const* command;
        uint64_t cap;
        char const* shown;
    };
    for (auto const& c : { Case { "preview_resource", 10485760, "10" }, Case { "preview_text", 52428800, "50" }, Case { "preview_binary", 104857600, "100" } }) {
        SCOPED_TRACE(c.command);
        // Both files are rewritten on every pass with the current cap, so "over" is always cap + 1
        // bytes, for example 10485761 for preview_resource.
        sparse("exact", c.cap);
        sparse("over", c.cap + 1);
        auto bytes = bytes_of(read(c.command, path("exact")));
        ASSERT_EQ(bytes.size(), c.cap);
        // Only the first two bytes hold data, so finding 'a' and 'b' shows that the read started
        // at offset zero and that the remaining cap − 2 bytes came from the hole.
        EXPECT_EQ(bytes[0], 'a');
        EXPECT_EQ(bytes[1], 'b');
        EXPECT_EQ(test::rejected(read(c.command, path("over"))),
            std::string("此预览支持 ") + c.shown + " MB 以内的文件，请使用外部应用打开更大的文件");
    }
    // 60u << 20 is 62914560 bytes, which lies between the 50 MiB text cap and the 100 MiB binary
    // cap, so the same file is refused by one command and read whole by the other.
    sparse("sixty", 60u << 20);
    EXPECT_EQ(test::rejected(read("preview_text", path("sixty"))), "此预览支持 50 MB 以内的文件，请使用外部应用打开更大的文件");
    EXPECT_EQ(bytes_of(read("preview_binary", path("sixty"))).size(), 60u << 20);
}

TEST_F(PreviewReadsTest, ReadsAnswerRawBytesAndEmptyFilesGiveEmptyBodies)
{
    // The four bytes include NUL and 0xff, which a text decoding or a C-string copy would alter;
    // the length constructor keeps the leading NUL.
    write("four", std::string("\x00\xff\n\x7f", 4));
    write("empty", "");
    // preview_head is included because files shorter than its 8 KiB window come back whole from it
    // as well.
    for (auto const* command : { "preview_head", "preview_text", "preview_binary", "preview_resource" }) {
        SCOPED_TRACE(command);
        EXPECT_EQ(bytes_of(read(command, path("four"))), (std::vector<uint8_t> { 0x00, 0xff, '\n', 0x7f }));
        EXPECT_TRUE(bytes_of(read(command, path("empty"))).empty());
    }
}

TEST_F(PreviewReadsTest, HeadReadsTheFirst8KiBOfAnySize)
{
    // 1ull << 30 is 1 GiB, far above every cap, yet head answers instead of refusing; head[8191]
    // being zero shows that the last byte came from the hole after "ab".
    sparse("huge", 1ull << 30);
    auto head = bytes_of(read("preview_head", path("huge")));
    ASSERT_EQ(head.size(), 8192u);
    EXPECT_EQ(head[0], 'a');
    EXPECT_EQ(head[8191], 0);
    write("small", "hello");
    // A file shorter than 8192 bytes yields its real length, here 5, with no padding.
    EXPECT_EQ(bytes_of(read("preview_head", path("small"))).size(), 5u);
}

// Outside the root, a FIFO and a device are refused at once: nothing blocks
// on an open or reads without end.
TEST_F(PreviewReadsTest, RefusesOutsideTheRootAndNonRegularFilesAtOnce)
{
    // "../outside.txt" is written into temp beside the root, so the file exists but lies outside
    // allowedRoot.
    write("../outside.txt", "secret");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // The symlink lies inside the root but points at a device, so it has to be refused for its
    // target; reading /dev/zero would never end.
    fs::create_symlink("/dev/zero", path("zero"));
    fs::create_directory(path("dir"));
    auto quick = std::chrono::seconds(5);
    auto outside = temp.file("outside.txt");
    // preview_media_path shares the io error texts of the read commands for both the outside path
    // and the device link.
    for (auto const* command : { "preview_head", "preview_text", "preview_binary", "preview_resource", "preview_media_path" }) {
        SCOPED_TRACE(command);
        EXPECT_EQ(test::rejected(read(command, outside, quick)), "io error on (work_host): 目标不在当前项目根目录内，已拒绝打开: " + outside);
        EXPECT_EQ(test::rejected(read(command, path("zero"), quick)), "io error on (work_host): 设备或网络路径不允许打开: " + path("zero"));
    }
    // preview_resource refuses a FIFO and a directory with its size message, while head and media
    // path report that the path is not a file; the 5 s timeout turns a blocking open on the FIFO
    // into a failure.
    std::string too_large = "此预览支持 10 MB 以内的文件，请使用外部应用打开更大的文件";
    EXPECT_EQ(test::rejected(read("preview_resource", path("pipe"), quick)), too_large);
    EXPECT_EQ(test::rejected(read("preview_resource", path("dir"), quick)), too_large);
    EXPECT_EQ(test::rejected(read("preview_head", path("pipe"), quick)), "预览路径不是文件");
    EXPECT_EQ(test::rejected(read("preview_head", path("dir"), quick)), "预览路径不是文件");
    EXPECT_EQ(test::rejected(read("preview_media_path", path("pipe"), quick)), "媒体路径不是文件");
    EXPECT_EQ(test::rejected(read("preview_media_path", path("dir"), quick)), "媒体路径不是文件");
}

TEST_F(PreviewReadsTest, MediaPathIsTheCanonicalPath)
{
    write("clips/a.mp4", "x");
    fs::create_symlink("clips/a.mp4", path("link.mp4"));
    // canonical resolves both the ".." step and the symlink, so both requests below must answer
    // this one string.
    auto canonical = fs::canonical(path("clips/a.mp4")).string();
    EXPECT_EQ(test::resolved(read("preview_media_path", path("clips/../clips/a.mp4"))), canonical);
    EXPECT_EQ(test::resolved(read("preview_media_path", path("link.mp4"))), canonical);
}

TEST_F(PreviewReadsTest, ArgumentsAreRequiredStrings)
{
    // allowedRoot is left out; rfind(..., 0) tests for a prefix, so the refusal must start with
    // this text, and any detail that follows is accepted.
    auto refused = test::rejected(app.invoke("main", "preview_text", { { "filePath", path("x") } }));
    EXPECT_EQ(refused.rfind("invalid args `allowedRoot` for command `preview_text`", 0), 0u) << refused;
}

// ship writes into the fixture's resources folder, which paths_with_resources made the app's
// resource_dir, so the files appear under preview/codecs where preview_codec_paths looks.
class CodecPathsTest : public PreviewReadsTest {
protected:
    void ship(std::string_view relative) const
    {
        auto file = resources.file("preview/codecs/" + std::string(relative));
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << "//";
    }
    window::InvokeAnswer codecs(std::string const& provider) { return app.invoke("main", "preview_codec_paths", { { "provider", provider } }); }
    // Canonicalizing the expected path lets it match the answer even when the temporary folder
    // lies behind a symlink.
    std::string shipped(std::string_view relative) const { return fs::canonical(resources.file("preview/codecs/" + std::string(relative))).string(); }
};

TEST_F(CodecPathsTest, TheFolderIsCheckedBeforeTheProvider)
{
    // With no codec folder present, even an unknown provider gets the missing-resources message;
    // after any file is shipped, names are matched case-sensitively, so "HEIF" is unknown.
    EXPECT_EQ(test::rejected(codecs("heif")), "预览解码器资源缺失，请修复 Zerva 安装");
    EXPECT_EQ(test::rejected(codecs("nonsense")), "预览解码器资源缺失，请修复 Zerva 安装");
    ship("heif/libheif-bundle.js");
    EXPECT_EQ(test::rejected(codecs("nonsense")), "未知预览解码器");
    EXPECT_EQ(test::rejected(codecs("HEIF")), "未知预览解码器");
}

TEST_F(CodecPathsTest, ProvidersAnswerEveryEntryOrNone)
{
    // Every provider's set is complete except tiff, which has pako.min.js but no UTIF.js, so its
    // answer names that one missing entry instead of giving a partial object.
    for (auto const* file : { "cad/occt-import-js.js", "cad/occt-import-js.wasm", "archive/libarchive.js", "archive/libarchive.wasm",
             "tiff/pako.min.js", "heif/libheif-bundle.js" })
        ship(file);
    // Answers are objects keyed by entry name in a fixed order; archive's two keys are only
    // counted here.
    EXPECT_EQ(test::resolved(codecs("heif")), OrderedJson({ { "heif", shipped("heif/libheif-bundle.js") } }));
    EXPECT_EQ(test::resolved(codecs("cad")),
        OrderedJson({ { "cad", shipped("cad/occt-import-js.js") }, { "cadWasm", shipped("cad/occt-import-js.wasm") } }));
    EXPECT_EQ(test::resolved(codecs("archive")).size(), 2u);
    EXPECT_EQ(test::rejected(codecs("tiff")), "预览解码器文件缺失：tiff/UTIF.js");

    // A link leading out of the folder, and a folder in place of a file.
    fs::create_symlink(temp.file("root"), resources.file("preview/codecs/tiff/UTIF.js"));
    // The link targets the root, which lies outside preview/codecs and is a directory; a real
    // directory under the same name gets the same refusal.
    EXPECT_EQ(test::rejected(codecs("tiff")), "预览解码器路径无效");
    fs::remove(resources.file("preview/codecs/tiff/UTIF.js"));
    fs::create_directory(resources.file("preview/codecs/tiff/UTIF.js"));
    EXPECT_EQ(test::rejected(codecs("tiff")), "预览解码器路径无效");
}

}
}
