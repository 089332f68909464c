#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>
#include <zerva/window/browser_pane_host.hpp>

namespace zerva::desktop::devtools {

// A reply may come from any thread. A reply dropped without being called
// answers the client with an error (the endpoint sees to that).
template<typename T>
using Reply = std::function<void(Result<T, std::string>)>;

struct Target {
    // The page's label.
    std::string id;
    std::string title;
    std::string url;
};

// One page as the DevTools endpoint drives it.
class PageControl {
public:
    virtual ~PageControl() = default;
    virtual void navigate(std::string const& url, Reply<void> done) = 0;
    virtual void reload(Reply<void> done) = 0;
    virtual void history(Reply<window::PaneHistory> done) = 0;
    virtual void go_to_history_entry(size_t index, Reply<void> done) = 0;
    // `body` is the body of an async function; the reply is the JSON text of
    // its result.
    virtual void call_function(std::string const& body, Reply<std::string> done) = 0;
    virtual void snapshot(window::PaneImageFormat format, int quality, Reply<std::vector<uint8_t>> done) = 0;
    virtual void insert_text(std::string const& text, Reply<void> done) = 0;
};

// The pages of one scope, and nothing else: the endpoint can reach no page
// that this directory does not hand out.
class PageDirectory {
public:
    virtual ~PageDirectory() = default;
    [[nodiscard]] virtual std::vector<Target> targets() = 0;
    // Null when the id is not a page of this scope.
    [[nodiscard]] virtual std::shared_ptr<PageControl> page(std::string const& id) = 0;
    // The new page's id.
    virtual void create_target(std::string const& url, Reply<std::string> done) = 0;
    virtual void close_target(std::string const& id, Reply<void> done) = 0;
    virtual void activate_target(std::string const& id, Reply<void> done) = 0;
    [[nodiscard]] virtual std::string engine_version() const = 0;
};

enum class PageEventKind {
    // A new document was committed at `url`.
    Navigated,
    Loaded,
};

}
