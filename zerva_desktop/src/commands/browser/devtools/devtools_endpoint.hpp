#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <zerva/base/result.hpp>

#include "commands/browser/devtools/devtools_loop.hpp"
#include "commands/browser/devtools/page_control.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// One scope's DevTools-protocol endpoint: HTTP (/json/version, /json/list,
// /json, /json/new, /json/close/<id>, /json/activate/<id>) and WebSocket
// (/devtools/browser/<id>, /devtools/page/<id>) on 127.0.0.1.
//
// The listener is bound and listening when `start` returns and stays bound
// until the endpoint goes, so the port it reports can never be taken by
// another process in between. Serving happens on the loop's thread; nothing
// here waits for it.
class DevtoolsEndpoint {
public:
    [[nodiscard]] static CommandResult<std::shared_ptr<DevtoolsEndpoint>> start(
        std::shared_ptr<devtools::DevtoolsLoop> loop, std::shared_ptr<devtools::PageDirectory> pages);
    // Closes the listener and every connection (on the loop, not waited for).
    ~DevtoolsEndpoint();
    DevtoolsEndpoint(DevtoolsEndpoint const&) = delete;
    DevtoolsEndpoint& operator=(DevtoolsEndpoint const&) = delete;

    [[nodiscard]] uint16_t port() const { return m_port; }
    [[nodiscard]] std::string const& browser_id() const { return m_browser_id; }

    // From any thread.
    void page_event(std::string const& target_id, devtools::PageEventKind kind, std::string const& url);
    void targets_changed();

    struct Server;

private:
    DevtoolsEndpoint(std::shared_ptr<devtools::DevtoolsLoop> loop, std::shared_ptr<Server> server, uint16_t port, std::string browser_id);

    std::shared_ptr<devtools::DevtoolsLoop> m_loop;
    std::shared_ptr<Server> m_server;
    uint16_t m_port;
    std::string m_browser_id;
};

}
