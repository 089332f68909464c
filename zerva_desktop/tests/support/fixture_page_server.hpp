#pragma once

#include <cstdint>
#include <string>
#include <unistd.h>
#include <zerva/os/child_process.hpp>

namespace zerva::test {

// The browser fixture pages (fixtures/browser/pages_server.mjs) on 127.0.0.1
// at a port the system picks. The server ends with its standard input, so
// with this object. Needs ZERVA_TEST_FIXTURES and node.
class FixturePageServer {
public:
    FixturePageServer()
    {
        auto child = os::spawn({ .program = "node", .args = { std::string(ZERVA_TEST_FIXTURES) + "/browser/pages_server.mjs" },
            .stdin_mode = os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe, .stderr_mode = os::Stdio::Inherit });
        if (!child)
            return;
        m_child = std::move(*child);
        std::string line;
        char c = 0;
        while (::read(m_child.stdout_pipe().get(), &c, 1) == 1 && c != '\n')
            line.push_back(c);
        m_port = line.empty() ? 0 : static_cast<uint16_t>(std::stoi(line));
    }
    // 0 when the server did not start.
    [[nodiscard]] uint16_t port() const { return m_port; }
    [[nodiscard]] std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    os::ChildProcess m_child;
    uint16_t m_port { 0 };
};

}
