#pragma once

#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zerva/base/result.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/path_search.hpp>

#include "support/eventually.hpp"

namespace zerva::test {

// A virtual X display of its own with a window manager on it, for what only
// a window manager shows (placement, stacking, taskbar hints, focus). The
// shared display of the suite has none, and one started there would manage
// every other display test's windows.
class ManagedDisplay {
public:
    // What is missing to run one here, or nothing.
    static std::optional<std::string> missing_tools()
    {
        for (auto const* tool : { "Xvfb", "openbox", "xprop", "xwininfo" }) {
            if (!os::find_on_path(tool))
                return std::string(tool) + " is not installed (scripts/setup installs it): the observer window's placement, "
                                           "stacking and taskbar hint need an EWMH window manager on a display of its own";
        }
        return std::nullopt;
    }

    // Starts the server, then the window manager, and waits until the
    // window manager has announced itself on the root window. The server
    // never resets: by default an X server resets when its last client
    // leaves, and until the window manager has connected the readiness
    // poll's xprop is that client, so a reset could meet the window manager
    // half connected and end it.
    Result<void, std::string> start()
    {
        auto server = os::spawn({ .program = "Xvfb",
            .args = { "-displayfd", "1", "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp" },
            .stdout_mode = os::Stdio::Pipe });
        if (!server)
            return fail(server.error().display());
        m_server = std::move(*server);
        auto number = read_line(m_server.stdout_pipe().get(), std::chrono::seconds(30));
        if (!number)
            return fail(std::string("Xvfb did not report its display"));
        m_name = ":" + *number;
        auto manager = os::spawn({ .program = "openbox", .args = { "--sm-disable" }, .env = { { "DISPLAY", m_name } } });
        if (!manager)
            return fail(manager.error().display());
        m_manager = std::move(*manager);
        bool announced = eventually(
            [&] {
                return m_manager.pidfd().has_exited()
                    || tool({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).find("window id #") != std::string::npos;
            },
            std::chrono::seconds(30));
        if (m_manager.pidfd().has_exited())
            return fail(std::string("openbox ended before it managed ") + m_name);
        if (!announced)
            return fail(std::string("openbox did not start managing ") + m_name);
        return {};
    }

    [[nodiscard]] std::string const& name() const { return m_name; }

    // Runs an X client (xprop, xwininfo) on this display; its standard output.
    std::string tool(std::vector<std::string> args) const
    {
        auto program = args.front();
        args.erase(args.begin());
        args.insert(args.begin(), { "-display", m_name });
        auto child = os::spawn({ .program = program, .args = args, .stdout_mode = os::Stdio::Pipe });
        if (!child)
            return {};
        auto out = os::read_to_end(child->stdout_pipe().get());
        (void)child->wait();
        return out.value_or("");
    }

private:
    static std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit)
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready { .fd = fd, .events = POLLIN, .revents = 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char byte = 0;
            if (::read(fd, &byte, 1) != 1)
                return std::nullopt;
            if (byte == '\n')
                return line;
            line.push_back(byte);
        }
        return std::nullopt;
    }

    // Declared first so it goes last: the window manager ends before its
    // display does.
    os::ChildProcess m_server;
    os::ChildProcess m_manager;
    std::string m_name;
};

}
