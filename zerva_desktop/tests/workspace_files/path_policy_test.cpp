/*
 * Tests resolve_allowed_path, which canonicalizes a target and a root and accepts the target only
 * if it lies strictly inside the root. The fixture builds a root with files, a sibling folder
 * sharing the root's text prefix, and links that cross the root's edge in both directions. An
 * accepted target comes back in canonical form. Refusals are Io command errors shown under
 * "(work_host)", and outside targets carry the PermissionDenied kind.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "commands/workspace_files/path_policy.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

// This is the message prefix for targets outside the root. The target text, exactly as given,
// follows it.
constexpr char const* OUTSIDE = "目标不在当前项目根目录内，已拒绝打开: ";

// <tmp>/work (the root), <tmp>/work2 and <tmp>/other.txt beside it, links
// in both directions.
class PathPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // base is canonicalized, so the expected paths, which are canonical, compare equal even if
        // the temp folder sits behind a link.
        base = fs::canonical(temp.path()).string();
        root = base + "/work";
        fs::create_directories(root + "/sub");
        fs::create_directories(base + "/work2");
        for (auto const* file : { "/work/a.txt", "/work/sub/b.txt", "/work2/a.txt", "/other.txt" })
            std::ofstream(base + file) << "x";
        // leak.txt sits inside the root and points out to other.txt.
        fs::create_symlink(base + "/other.txt", root + "/leak.txt");
        // entry.txt sits outside the root and points in to a.txt.
        fs::create_symlink(root + "/a.txt", base + "/entry.txt");
    }

    test::TempDir temp;
    std::string base;
    std::string root;
};

TEST_F(PathPolicyTest, ContainmentTable)
{
    struct Case {
        std::string target;
        std::string root;
        std::optional<std::string> allowed; // the canonical answer, or refused
    };
    std::vector<Case> cases = {
        { root + "/a.txt", root, root + "/a.txt" },
        { root + "/sub/../a.txt", root + "/", root + "/a.txt" },
        { root + "//sub/./b.txt", root, root + "/sub/b.txt" },
        { base + "/entry.txt", root, root + "/a.txt" }, // a link outside pointing in
        { root, root, std::nullopt },                   // the root itself
        { root + "/", root, std::nullopt },
        { root + "/sub/..", root + "/", std::nullopt },
        { base + "/work2/a.txt", root, std::nullopt }, // a text prefix, not a component
        { root + "/../other.txt", root, std::nullopt },
        { root + "/leak.txt", root, std::nullopt }, // a link inside pointing out
    };
    for (auto const& c : cases) {
        // Containment is judged after links are resolved, as the two link rows show: one is
        // accepted and the other refused.
        auto result = resolve_allowed_path(c.target, c.root);
        if (c.allowed) {
            ASSERT_TRUE(result) << c.target << ": " << result.error().display();
            EXPECT_EQ(*result, *c.allowed) << c.target;
        } else {
            ASSERT_FALSE(result) << c.target;
            // The refusal names c.target as written, not its canonical form.
            EXPECT_EQ(result.error().display(), "io error on (work_host): " + std::string(OUTSIDE) + c.target);
            // std::get throws if the error is not the Io alternative, which fails the test.
            auto const& io = std::get<CommandError::Io>(result.error().value());
            EXPECT_EQ(io.source.kind(), os::IoErrorKind::PermissionDenied);
        }
    }
}

TEST_F(PathPolicyTest, RelativeTargetResolvesAgainstTheWorkingDirectory)
{
    auto previous = fs::current_path();
    // The working directory is process-wide, so it is restored before any assertion can end the
    // test early.
    fs::current_path(root);
    auto result = resolve_allowed_path("sub/b.txt", root);
    fs::current_path(previous);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, root + "/sub/b.txt");
}

TEST_F(PathPolicyTest, MissingPathsNameTheCallersText)
{
    auto missing_target = resolve_allowed_path(root + "/nope.txt", root);
    ASSERT_FALSE(missing_target);
    EXPECT_EQ(missing_target.error().display(),
        "io error on (work_host): 目标不存在或不可访问 (" + root + "/nope.txt): No such file or directory (os error 2)");

    // The root is tested first, so a missing root wins over a missing target.
    auto missing_root = resolve_allowed_path(base + "/gone/x", base + "/gone");
    ASSERT_FALSE(missing_root);
    EXPECT_EQ(missing_root.error().display(),
        "io error on (work_host): 项目根目录不可用 (" + base + "/gone): No such file or directory (os error 2)");

    // A dangling link inside the root fails as a missing target, not as an outside one.
    fs::create_symlink(base + "/nowhere", root + "/broken");
    auto broken = resolve_allowed_path(root + "/broken", root);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().display().find("目标不存在或不可访问"), std::string::npos);
}

TEST_F(PathPolicyTest, DeviceFoldersAreRefusedNamingTheTarget)
{
    struct Case {
        std::string target;
        std::string root;
    };
    // A link inside the root that points into /proc is refused as well, so the device check
    // applies to the resolved path.
    fs::create_symlink("/proc/self/status", root + "/status");
    // Targets under /proc, /dev and /sys are refused even when the root is "/" or the device
    // folder itself. The message names the target as given.
    for (auto const& c : std::vector<Case> { { "/proc/self/status", "/" }, { "/dev/null", "/dev" }, { root + "/status", root },
             { "/sys/kernel", "/sys" } }) {
        auto result = resolve_allowed_path(c.target, c.root);
        ASSERT_FALSE(result) << c.target;
        EXPECT_EQ(result.error().display(), "io error on (work_host): 设备或网络路径不允许打开: " + c.target);
    }
}

}
}
