/*
 * Test support for a real git repository in a temporary folder that lives as long as the GitRepo
 * object. The constructor pins the process environment away from host config and initialises
 * branch main. git() runs each command as a child process, feeding optional stdin and returning
 * stdout. write and commit_all build content, and hash gives git's object id for a working file.
 * fixture resolves the script paths that tests substitute for the git program.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "support/test_app.hpp"

namespace zerva::test {

// A real repository in a temp folder, with no user or system configuration
// leaking in.
class GitRepo {
public:
    // setenv changes the whole test process, and the change stays after this object is destroyed.
    GitRepo()
    {
        // The commands under test run git too; they must not see the host's
        // configuration either.
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // Naming the branch lets tests check out "main" whatever the host's default would be.
        git({ "init", "-q", "-b", "main" });
    }

    [[nodiscard]] std::string const& root() const { return m_dir.path(); }
    [[nodiscard]] std::string path(std::string_view relative) const { return m_dir.file(relative); }

    // Returns git's standard output; fails the test on a non-zero exit.
    std::string git(std::vector<std::string> args, std::string const& input = {}) const
    {
        // The identity is required for commits because global config is /dev/null. autocrlf is off
        // so files are stored byte for byte.
        std::vector<std::string> full { "-C", root(), "-c", "user.name=Zerva Test", "-c", "user.email=test@zerva.invalid",
            "-c", "core.autocrlf=false" };
        full.insert(full.end(), args.begin(), args.end());
        // stdin is a pipe only when there is input, so an empty input cannot be sent.
        auto child = os::spawn({ .program = "git", .args = full,
            .env = { { "GIT_CONFIG_GLOBAL", "/dev/null" }, { "GIT_CONFIG_NOSYSTEM", "1" } },
            .stdin_mode = input.empty() ? os::Stdio::Null : os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe });
        EXPECT_TRUE(child);
        if (!child)
            return {};
        if (!input.empty()) {
            EXPECT_TRUE(os::write_all(child->stdin_pipe().get(), input));
            // Closing the write end gives git end-of-file. Otherwise git could wait on stdin while
            // this side waits on stdout.
            child->stdin_pipe().reset();
        }
        // stdout is drained before waiting, so a large output cannot block the child on a full
        // pipe.
        auto out = os::read_to_end(child->stdout_pipe().get());
        auto status = child->wait();
        EXPECT_TRUE(status && status->success()) << "git " << args.front();
        // A failed read yields an empty string. Only the exit status is checked above.
        return out ? *out : "";
    }

    void write(std::string_view relative, std::string_view content) const
    {
        auto full = std::filesystem::path(path(relative));
        std::filesystem::create_directories(full.parent_path());
        // Parent folders are created first, so nested relative paths such as "u/1.txt" work.
        std::ofstream(full, std::ios::binary) << content;
    }

    void commit_all(std::string const& message = "commit") const
    {
        // "add -A" also stages deletions and renames.
        git({ "add", "-A" });
        git({ "commit", "-q", "-m", message });
    }

    [[nodiscard]] std::string hash(std::string_view relative) const
    {
        auto out = git({ "hash-object", path(relative) });
        // Drops the trailing newline, leaving only the object id.
        return out.substr(0, out.find('\n'));
    }

private:
    TempDir m_dir;
};

inline std::string fixture(std::string_view name)
{
    return std::string(ZERVA_TEST_FIXTURES) + "/workspace_git/" + std::string(name);
}

}
