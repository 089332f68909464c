#include <gtest/gtest.h>

#include "spawn_environment.hpp"

#include <map>

using namespace zerva::pty;

TEST(SpawnEnvironment, CallerListThenInheritedNamesItLacks)
{
    std::map<std::string, std::string, std::less<>> own = {
        { "PATH", "/usr/bin" }, { "HOME", "/root" }, { "TERM", "\xff" }, { "SECRET", "x" },
    };
    EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto it = own.find(name);
        return it == own.end() ? std::nullopt : std::optional(it->second);
    };
    struct Case {
        std::vector<StringPair> env;
        std::vector<std::string> expected;
    };
    Case const cases[] = {
        // Nothing given: only the inherited names this process has (TERM's
        // value is not UTF-8, SECRET is not inherited).
        { {}, { "PATH=/usr/bin", "HOME=/root" } },
        // Names match exactly: "Path" does not hide PATH.
        { { { "Path", "X" } }, { "Path=X", "PATH=/usr/bin", "HOME=/root" } },
        // A later pair replaces the earlier value in place.
        { { { "A", "1" }, { "PATH", "/p" }, { "A", "2" } }, { "A=2", "PATH=/p", "HOME=/root" } },
    };
    for (auto const& c : cases) {
        auto built = build_spawn_environment(c.env, lookup);
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ(*built, c.expected);
    }
    auto bad_name = build_spawn_environment({ { "A=B", "1" } }, lookup);
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error(), "invalid environment variable name \"A=B\"");
    EXPECT_FALSE(build_spawn_environment({ { "A", std::string("1\0", 2) } }, lookup));
    EXPECT_FALSE(build_spawn_environment({ { "", "1" } }, lookup));
}
