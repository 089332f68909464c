/*
 * Provides in-memory fakes of the devtools page and page-directory interfaces, plus a gtest
 * fixture that starts a real DevtoolsEndpoint over them. SetUp hands a fresh loop and a
 * FakeDirectory to DevtoolsEndpoint::start, then keeps the endpoint, its port and a ready Host
 * header line for tests that write raw requests. FakeDirectory returns one shared FakePage for
 * either of its two known target ids, so calls through either target land in the same recorded
 * fields. Every callback-taking method answers synchronously, before it returns.
 */
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <memory>
#include <string>

#include "commands/browser/devtools/devtools_endpoint.hpp"

namespace zerva::test {

namespace devtools = desktop::devtools;
using desktop::DevtoolsEndpoint;

// Two pages of one scope; the evaluation answer is the fake's.
class FakePage final : public devtools::PageControl {
public:
    void navigate(std::string const& url, devtools::Reply<void> done) override
    {
        // Kept so a test can check which address a client asked for.
        navigated = url;
        done({});
    }
    void reload(devtools::Reply<void> done) override { done({}); }
    void history(devtools::Reply<window::PaneHistory> done) override { done(window::PaneHistory { { { "about:blank", "" }, { "http://x/", "X" } }, 1 }); }
    void go_to_history_entry(size_t, devtools::Reply<void> done) override { done({}); }
    void call_function(std::string const& body, devtools::Reply<std::string> done) override
    {
        // Stores the script body before answering, so a test can inspect exactly what the client
        // sent for evaluation.
        last_body = body;
        // A fixed remote-object result for the number 3; the peer test looks for its "value":3
        // fragment.
        done(std::string(R"({"result":{"type":"number","value":3,"description":"3"}})"));
    }
    void snapshot(window::PaneImageFormat, int, devtools::Reply<std::vector<uint8_t>> done) override { done(std::vector<uint8_t> { 'P', 'N', 'G' }); }
    void insert_text(std::string const&, devtools::Reply<void> done) override { done({}); }

    std::string navigated;
    std::string last_body;
};

class FakeDirectory final : public devtools::PageDirectory {
public:
    std::vector<devtools::Target> targets() override
    {
        return { { "browser-aa-1", "First", "http://127.0.0.1/one" }, { "browser-aa-2", "", "about:blank#zerva-native-browser-aa-2" } };
    }
    // Any other id yields nullptr.
    std::shared_ptr<devtools::PageControl> page(std::string const& id) override { return id == "browser-aa-1" || id == "browser-aa-2" ? the_page : nullptr; }
    // Always reports the already listed second id, so targets() stays the same after a create.
    void create_target(std::string const&, devtools::Reply<std::string> done) override { done(std::string("browser-aa-2")); }
    void close_target(std::string const&, devtools::Reply<void> done) override { done({}); }
    void activate_target(std::string const&, devtools::Reply<void> done) override { done({}); }
    std::string engine_version() const override { return "FakeEngine/1.0"; }

    std::shared_ptr<FakePage> the_page = std::make_shared<FakePage>();
};

struct EndpointFixture : testing::Test {
    void SetUp() override
    {
        auto started = DevtoolsEndpoint::start(loop, directory);
        ASSERT_TRUE(started) << started.error().display();
        endpoint = *started;
        port = endpoint->port();
        host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    }

    std::shared_ptr<devtools::DevtoolsLoop> loop = std::make_shared<devtools::DevtoolsLoop>();
    std::shared_ptr<FakeDirectory> directory = std::make_shared<FakeDirectory>();
    std::shared_ptr<DevtoolsEndpoint> endpoint;
    uint16_t port { 0 };
    std::string host;
};

}
