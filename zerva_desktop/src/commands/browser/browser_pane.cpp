#include "commands/browser/browser_pane.hpp"

#include <filesystem>
#include <zerva/os/io_error.hpp>
#include <zerva/os/paths.hpp>

#include "commands/browser/browser_devtools_pages.hpp"
#include "commands/browser/browser_page_listener.hpp"
#include "commands/browser/browser_texts.hpp"
#include "commands/browser/devtools/devtools_endpoint.hpp"

namespace zerva::desktop {

namespace {

// The pane of a backend without windows: there is no "main" to put pages in.
class NoDisplayPaneHost final : public window::BrowserPaneHost {
public:
    void set_listener(std::shared_ptr<window::PaneViewListener>) override { }
    bool main_window_open() const override { return false; }
    std::string engine_version() const override { return "none"; }
    std::optional<std::string> page_window(std::string const&) const override { return std::nullopt; }
    std::optional<window::PanePageInfo> page_info(std::string const&) const override { return std::nullopt; }
    Result<void, std::string> add_page(window::PaneViewSpec const&) override { return closed(); }
    Result<void, std::string> attach_page_handlers(std::string const&, std::string const&) override { return closed(); }
    Result<void, std::string> set_page_visible(std::string const&, bool) override { return closed(); }
    Result<void, std::string> set_page_rect(std::string const&, window::PaneRect) override { return closed(); }
    Result<void, std::string> set_page_zoom(std::string const&, double) override { return closed(); }
    Result<void, std::string> navigate_page(std::string const&, std::string const&) override { return closed(); }
    Result<void, std::string> focus_page(std::string const&) override { return closed(); }
    Result<void, std::string> close_page(std::string const&) override { return closed(); }
    Result<void, std::string> set_window_visible(std::string const&, bool) override { return closed(); }
    Result<void, std::string> focus_window(std::string const&) override { return closed(); }
    Result<void, std::string> close_window(std::string const&) override { return closed(); }
    Result<void, std::string> run_after_page_operations(std::string const&, std::function<void()>) override { return closed(); }
    Result<void, std::string> run_history_action(std::string const&, window::PaneHistoryAction, window::PaneCallback<void>) override { return closed(); }
    Result<void, std::string> read_page_zoom(std::string const&, std::function<void(std::optional<double>)>) override { return closed(); }
    Result<void, std::string> read_history(std::string const&, window::PaneCallback<window::PaneHistory>) override { return closed(); }
    Result<void, std::string> go_to_history_entry(std::string const&, size_t, window::PaneCallback<void>) override { return closed(); }
    Result<void, std::string> call_page_function(std::string const&, std::string const&, window::PaneCallback<std::string>) override { return closed(); }
    Result<void, std::string> snapshot_page(std::string const&, window::PaneImageFormat, int, window::PaneCallback<std::vector<uint8_t>>) override { return closed(); }
    Result<void, std::string> insert_text(std::string const&, std::string const&, window::PaneCallback<void>) override { return closed(); }

private:
    static Result<void, std::string> closed() { return fail(std::string(browser_text::MAIN_WINDOW_CLOSED)); }
};

}

BrowserPane::BrowserPane(NativeBrowserState& state, BrowserPaneServices services)
    : m_state(state)
    , m_services(std::move(services))
{
    if (!m_services.host)
        m_no_display = std::make_unique<NoDisplayPaneHost>();
    m_host = m_services.host ? m_services.host : m_no_display.get();
}

BrowserPane::~BrowserPane() = default;

void BrowserPane::stop_devtools()
{
    std::shared_ptr<devtools::DevtoolsLoop> loop;
    {
        std::lock_guard guard(m_devtools_lock);
        // The loop is copied out under the lock and stopped outside it, so waiting for the loop
        // does not hold the m_devtools_lock that start_devtools and devtools_for take.
        loop = m_devtools_loop;
    }
    if (loop)
        loop->stop();
}

NativeBrowserState::~NativeBrowserState()
{
    // This runs in the destructor body, so the loop stops while every member of the state still
    // exists.
    if (pane)
        pane->stop_devtools();
}

void BrowserPane::emit_to_main(std::string const& event, OrderedJson payload) const
{
    if (m_services.emit_to_main)
        m_services.emit_to_main(event, std::move(payload));
}

CommandResult<std::string> BrowserPane::profile_folder(std::string const& scope_hash) const
{
    auto root = TRY(m_services.profile_root());
    // This only builds the path; nothing is created on disk.
    return os::join_path(root, scope_hash);
}

CommandResult<std::string> BrowserPane::ensure_profile_folder(std::string const& scope_hash) const
{
    auto folder = TRY(profile_folder(scope_hash));
    std::error_code error;
    // An existing folder is not an error. Only a failed creation is reported, as the errno text of
    // the error code.
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(CommandError::message(os::IoError::from_errno(error.value()).display()));
    return folder;
}

CommandResult<std::shared_ptr<DevtoolsEndpoint>> BrowserPane::start_devtools(std::string const& scope)
{
    std::shared_ptr<devtools::DevtoolsLoop> loop;
    {
        std::lock_guard guard(m_devtools_lock);
        if (!m_devtools_loop)
            m_devtools_loop = std::make_shared<devtools::DevtoolsLoop>();
        loop = m_devtools_loop;
    }
    // The endpoint starts outside the lock. The map keeps only a weak pointer, so the endpoint
    // lives as long as its other owners, and a second start for the same scope replaces the entry.
    auto endpoint = TRY(DevtoolsEndpoint::start(loop, make_session_page_directory(weak_from_this(), scope)));
    std::lock_guard guard(m_devtools_lock);
    m_devtools[scope] = endpoint;
    return endpoint;
}

std::shared_ptr<DevtoolsEndpoint> BrowserPane::devtools_for(std::string const& scope) const
{
    std::lock_guard guard(m_devtools_lock);
    auto found = m_devtools.find(scope);
    // An expired entry gives null, the same as a missing one; entries are not pruned here.
    return found == m_devtools.end() ? nullptr : found->second.lock();
}

void BrowserPane::listen_to_host()
{
    // weak_from_this is empty until a shared_ptr owns the pane, which is why this is a separate
    // call made after make_shared.
    m_host->set_listener(make_browser_page_listener(weak_from_this()));
}

BrowserPane& browser_pane(window::App& app)
{
    auto& state = app.state<NativeBrowserState>();
    // call_once makes concurrent first callers wait for the one pane. The service lambdas keep
    // `app` by reference, so the app must outlive the pane.
    std::call_once(state.pane_once, [&] {
        BrowserPaneServices services {
            .host = app.backend().browser_pane_host(),
            .emit_to_main = [&app](std::string const& event, OrderedJson payload) { app.emit_to("main", event, std::move(payload)); },
            .spawn_blocking = [&app](std::function<void()> work) { app.runtime().spawn_blocking(std::move(work)); },
            .profile_root = [&app]() -> CommandResult<std::string> {
                auto data = app.paths().roaming_data_dir();
                // An unavailable roaming folder becomes a command error that carries its display
                // text.
                if (!data)
                    return fail(CommandError::message(data.error().display()));
                return os::join_path(os::join_path(*data, app.info().identifier), "native-browser");
            },
            .limits = {},
        };
        state.pane = std::make_shared<BrowserPane>(state, std::move(services));
        state.pane->listen_to_host();
    });
    return *state.pane;
}

}
