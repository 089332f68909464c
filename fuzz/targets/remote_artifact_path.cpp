// The remote-artifact path rules and the read behind them, over a workspace
// whose .zerva/out holds files, a folder and links that lead out of it. A
// path accepted is its parts joined by "/", each part a plain name; a read
// that succeeds gives a file from inside out, never one reached through a
// link or from outside.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fuzz_check.hpp>

#include "commands/stores/read_remote_artifact.hpp"
#include "commands/stores/remote_artifact_policy.hpp"

using namespace zerva::desktop;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view INSIDE = "inside out";
constexpr std::string_view OUTSIDE = "outside out";

struct Workspace {
    std::string root;

    Workspace()
    {
        std::string pattern = (fs::temp_directory_path() / "zerva-fuzz-remote-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        fs::path out = fs::path(root) / ".zerva" / "out";
        fs::create_directories(out / "dir" / "deeper");
        for (auto const& name : { "a.txt", "dir/b.txt", "dir/deeper/c", "x.y.z" })
            write(out / name, INSIDE);
        write(fs::path(root) / "secret.txt", OUTSIDE);
        write(fs::path(root) / ".zerva" / "team-runs.json", OUTSIDE);
        fs::create_symlink("../../secret.txt", out / "link-file");
        fs::create_symlink("..", out / "link-up");
        fs::create_symlink(root, out / "dir" / "link-root");
    }
    ~Workspace()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    static void write(fs::path const& path, std::string_view text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
};

bool is_plain_part(std::string const& part)
{
    return !part.empty() && part != "." && part != ".." && !part.ends_with(' ') && !part.ends_with('.')
        && part.find_first_of(std::string_view("/:\\\0", 4)) == std::string::npos;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Workspace const workspace;
    std::string path(zerva::fuzz::as_text(data, size));

    auto parts = parse_remote_relative_path(path);
    if (parts) {
        FUZZ_CHECK(!parts->empty() && parts->size() <= REMOTE_PATH_MAX_PARTS && path.size() <= REMOTE_PATH_MAX_BYTES);
        std::string joined;
        for (auto const& part : *parts) {
            FUZZ_CHECK(is_plain_part(part));
            joined += (joined.empty() ? "" : "/") + part;
        }
        FUZZ_CHECK(joined == path);
    }

    auto read = read_remote_artifact(workspace.root, path);
    if (read) {
        FUZZ_CHECK(parts.has_value());
        FUZZ_CHECK(*read == INSIDE);
    }
    return 0;
}
