#pragma once

#include <dirent.h>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zerva/base/digest.hpp>
#include <future>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/previews/media/media_records.hpp"
#include "gate/command_error.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace zerva::test {

// A result with its error as the text the page receives.
inline Result<OrderedJson, std::string> as_text(desktop::CommandResult<OrderedJson> result)
{
    if (!result)
        return fail(result.error().display());
    return std::move(*result);
}

inline std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(std::string const& path, std::string const& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

struct ToolRun {
    bool ok { false };
    std::string out;
    std::string err;
};

// Runs a tool of the system to make or inspect fixtures.
inline ToolRun run_tool(std::string program, std::vector<std::string> args)
{
    auto child = os::spawn({ .program = std::move(program), .args = std::move(args), .stdout_mode = os::Stdio::Pipe, .stderr_mode = os::Stdio::Pipe });
    if (!child)
        return {};
    auto err = std::async(std::launch::async, [fd = child->take_stderr()] { return os::read_to_end(fd.get()).value_or(""); });
    auto out = os::read_to_end(child->stdout_pipe().get()).value_or("");
    auto status = child->wait();
    return ToolRun { status && status->success(), out, err.get() };
}

// The files of an engine folder and the manifest that lists them.
struct EngineFiles {
    std::string root;
    std::vector<std::string> listed;

    std::string manifest() const
    {
        std::string files;
        for (auto const& relative : listed) {
            auto bytes = read_text(root + "/" + relative);
            files += fmt::format("{}{{\"path\": \"{}\", \"size\": {}, \"sha256\": \"{}\"}}", files.empty() ? "" : ",", relative, bytes.size(), sha256_hex(bytes));
        }
        return fmt::format(R"({{"schemaVersion": 1, "entries": {{"encoder": "bin/ffmpeg", "probe": "bin/ffprobe"}}, "files": [{}]}})", files);
    }
};

// A media state over a temp folder: engine root, cache root and a workspace.
// The tools are sh scripts the test writes (fakes), or the build's copies
// of the system's ffmpeg (real).
struct MediaWorld {
    TempDir dir;
    std::string engine_root = dir.file("preview/media");
    std::string cache_root = dir.file("cache/preview/media");
    std::string workspace = dir.file("workspace");
    std::shared_ptr<desktop::MediaState> state;
    desktop::MediaPolicy policy = desktop::media_policy();

    MediaWorld()
    {
        ::mkdir(dir.file("preview").c_str(), 0755);
        ::mkdir(engine_root.c_str(), 0755);
        ::mkdir((engine_root + "/bin").c_str(), 0755);
        ::mkdir(workspace.c_str(), 0755);
    }

    // Fake tools: each a sh script body.
    void use_fake_tools(std::string const& probe_body, std::string const& encoder_body)
    {
        write_text(engine_root + "/bin/ffprobe", "#!/bin/sh\n" + probe_body + "\n", 0755);
        write_text(engine_root + "/bin/ffmpeg", "#!/bin/sh\n" + encoder_body + "\n", 0755);
        state = std::make_shared<desktop::MediaState>(engine_root, cache_root);
        state->engine_manifest = EngineFiles { engine_root, { "bin/ffmpeg", "bin/ffprobe" } }.manifest();
        state->policy = &policy;
    }

    // The engine copied by the build, with the compiled manifest.
    void use_real_tools()
    {
        state = std::make_shared<desktop::MediaState>(ZERVA_BINARY_DIR "/media_engine/preview/media", cache_root);
        state->policy = &policy;
    }

    std::string media_file(std::string const& name, std::string const& bytes = "media")
    {
        auto path = workspace + "/" + name;
        write_text(path, bytes);
        return path;
    }

    // The "stream-*" folders under the cache root.
    std::vector<std::string> stream_folders() const
    {
        std::vector<std::string> found;
        if (DIR* listing = ::opendir(cache_root.c_str())) {
            while (auto* entry = ::readdir(listing)) {
                if (std::string_view(entry->d_name).starts_with("stream-"))
                    found.emplace_back(entry->d_name);
            }
            ::closedir(listing);
        }
        return found;
    }
};

// A token of the allowed form, distinct per `n`.
inline std::string media_token(int n)
{
    return fmt::format("token-{:026d}", n);
}

// Live children of this process (zombies excluded) whose name is `comm`.
inline size_t live_children_named(std::string const& comm)
{
    size_t count = 0;
    if (DIR* listing = ::opendir("/proc")) {
        while (auto* entry = ::readdir(listing)) {
            int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            auto stat = os::read_proc_stat(pid);
            if (!stat || stat->ppid != ::getpid() || stat->state == 'Z')
                continue;
            if (read_text(fmt::format("/proc/{}/comm", pid)) == comm + "\n")
                ++count;
        }
        ::closedir(listing);
    }
    return count;
}

inline bool process_gone(int pid)
{
    auto stat = os::read_proc_stat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

}
