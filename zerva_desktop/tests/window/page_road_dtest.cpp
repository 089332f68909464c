/*
 * Display tests run the real shell through DisplayShell and check what pages in it can reach.
 * JavaScript runs in a named webview and the result comes back as JSON text. The tests cover the
 * page interface and its ACL refusals, the invoke-key check and the main window's sizes. They also
 * cover inline scripts needing a hash, and an observer window that may listen but not emit.
 * probe_commands sits in front of the gate, answering test-only commands and handing every other
 * call on. The last test builds a GtkShell directly with a failing setup hook and checks its exit
 * code.
 */
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/display_shell.hpp"
#include <zerva/window/argument_reader.hpp>

namespace zerva::test {
namespace {

using window::InvokeCall;

TEST(PageRoad, StandInPageReachesTheShellThroughThePageInterface)
{
    DisplayShell display;
    int code = display.run([](DisplayShell& d) {
        // The page fills its elements from shell calls and marks itself ready last, so every read
        // below sees final text.
        ASSERT_TRUE(d.wait_for("main", "document.documentElement.dataset.ready === 'true'"));
        EXPECT_EQ(d.js("main", "return document.getElementById('product').textContent;"), "\"Zerva\"");
        EXPECT_EQ(d.js("main", "return document.getElementById('version').textContent;"), "\"2.1.0\"");
        // On a failed call the element gets the error class; prefixing "failed: " puts that error
        // text into the assertion message.
        auto workspace = d.js("main", "const e = document.getElementById('workspace'); return e.classList.contains('error') ? 'failed: ' + e.textContent : e.textContent;");
        EXPECT_NE(workspace.find("app.zerva.desktop/"), std::string::npos) << workspace;
        EXPECT_EQ(d.js("main", "return await zerva.app.getIdentifier();"), "\"app.zerva.desktop\"");
        EXPECT_EQ(d.js("main", "try { await zerva.invoke('no_such_command'); return 'resolved'; } catch (e) { return e; }"),
            "\"Command no_such_command not found\"");
        // confirm is routed to a dialog command no grant names.
        EXPECT_EQ(d.js("main", "try { await window.confirm('sure?'); return 'resolved'; } catch (e) { return e; }"),
            "\"Command plugin:dialog|confirm not allowed by ACL\"");
        EXPECT_EQ(d.js("main", "try { await zerva.invoke('plugin:clipboard-manager|write_text', {text: 'x'}); return 'resolved'; } catch (e) { return e; }"),
            "\"Command plugin:clipboard-manager|write_text not allowed by ACL\"");
        // A menu command gets the plain "unsupported" rejection, unlike both the not-found and the
        // ACL messages above.
        EXPECT_EQ(d.js("main", "try { await zerva.invoke('plugin:menu|new'); return 'resolved'; } catch (e) { return e; }"), "\"unsupported\"");
        EXPECT_EQ(d.js("main", "return await zerva.window.isResizable();"), "true");
        EXPECT_EQ(d.js("main", "return await zerva.window.title();"), "\"Zerva\"");
        // A call without this run's key never reaches the gate.
        EXPECT_EQ(d.js("main", "const r = await fetch('ipc://localhost/plugin%3Aapp%7Cname', {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json', 'Zerva-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA'}}); return r.status;"),
            "401");
        // The page interface cannot be replaced by the page.
        EXPECT_EQ(d.js("main", "try { window.zerva = null; } catch (_) {} return typeof window.zerva.invoke;"), "\"function\"");
    });
    // run returns 0 once the body has finished and the shell has shut down.
    EXPECT_EQ(code, 0);
}

TEST(PageRoad, MainWindowOpensAtItsConfiguredSizeAndMinimum)
{
    DisplayShell display;
    display.run([](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        // The window is read on the GTK thread. The default size belongs to the window, while the
        // minimum is the size request of its child widget.
        auto sizes = d.on_main([&] {
            auto* window = d.shell().window("main");
            int width = 0, height = 0;
            gtk_window_get_default_size(window, &width, &height);
            int min_width = 0, min_height = 0;
            gtk_widget_get_size_request(gtk_window_get_child(window), &min_width, &min_height);
            return std::array<int, 4> { width, height, min_width, min_height };
        });
        // Expected are a 1280 by 800 default and an 800 by 600 minimum.
        EXPECT_EQ(sizes, (std::array<int, 4> { 1280, 800, 800, 600 }));
    });
}

TEST(PageRoad, OnlyHashedInlineScriptsRun)
{
    DisplayShell display;
    display.run([](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        d.on_main([&] { return d.shell().load_url("main", "zerva://localhost/legacy-4mode/"); });
        // The element is parsed before the script after it runs; once parsing is
        // done every inline script has had its turn.
        ASSERT_TRUE(d.wait_for("main", "document.getElementById('legacy') && document.readyState !== 'loading'"));
        // The legacy page's own inline script sets this attribute; "missing" tells apart a script
        // that never ran.
        EXPECT_EQ(d.js("main", "return document.documentElement.dataset.legacyScript || 'missing';"), "\"ran\"");
        // A script added at run time matches no hash, so it must not run; the 100 ms pause gives
        // it time to run if the policy failed.
        auto unhashed = d.js("main", R"(
            window.__unhashed = 'no';
            const s = document.createElement('script');
            s.textContent = "window.__unhashed = 'yes';";
            document.body.appendChild(s);
            await new Promise((r) => setTimeout(r, 100));
            return window.__unhashed;)");
        EXPECT_EQ(unhashed, "\"no\"");
    });
}

TEST(PageRoad, ObserverWindowMayListenButNotEmit)
{
    DisplayShell display;
    display.run([](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        auto opened = d.on_main([&] {
            // The label matches the window pattern of the observer's grant, so only listen and
            // unlisten are open to this window.
            return d.shell().open_window({ .label = "computer-preview", .page = "computer-preview.html", .title = "Observer" });
        });
        ASSERT_TRUE(opened.has_value()) << opened.error();
        ASSERT_TRUE(d.wait_for("computer-preview", "window.zerva"));
        EXPECT_EQ(d.js("computer-preview", "try { await zerva.event.emit('ping', 1); return 'resolved'; } catch (e) { return e; }"),
            "\"Command plugin:event|emit not allowed by ACL\"");
        EXPECT_EQ(d.js("computer-preview", "try { await zerva.app.getName(); return 'resolved'; } catch (e) { return e; }"),
            "\"Command plugin:app|name not allowed by ACL\"");
        EXPECT_EQ(d.js("computer-preview", R"(
            window.__got = [];
            window.__unlisten = await zerva.event.listen('ping', (e) => window.__got.push(e.payload));
            return 'listening';)"),
            "\"listening\"");
        // emitTo and emit both reach the observer's listener, in the order sent: n 1, then n 2.
        EXPECT_EQ(d.js("main", "await zerva.event.emitTo('computer-preview', 'ping', {n: 1}); await zerva.event.emit('ping', {n: 2}); return 'sent';"), "\"sent\"");
        ASSERT_TRUE(d.wait_for("computer-preview", "window.__got.length === 2"));
        EXPECT_EQ(d.js("computer-preview", "return window.__got;"), "[{\"n\":1},{\"n\":2}]");
        // Unlisten is the other command the observer is granted.
        EXPECT_EQ(d.js("computer-preview", "await window.__unlisten(); return 'done';"), "\"done\"");
    });
}

// Commands only this test offers, in front of the real gate.
struct ChannelProbe {
    // Guards kept, which the handler writes and the test reads on other threads.
    std::mutex lock;
    // The last channel handed to probe_channel, kept so a later send can show it was closed by the
    // reload.
    std::optional<window::Channel> kept;
};

ChannelProbe& probe()
{
    // A function-local static gives one instance for the process, built on first use.
    static ChannelProbe instance;
    return instance;
}

// String items sent after the numbers: escapes, control characters, text
// beyond ASCII, and one long enough to be serialised outside the batch lock.
std::vector<std::string> const& probe_strings()
{
    // The test counts these with size(), so adding a string needs no change to the expected
    // totals.
    static std::vector<std::string> const strings = { "plain", "quote \" backslash \\ tab\t line\n control \x01 \x1f",
        "\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", std::string(5000, 'x') + "\"\n", "" };
    return strings;
}

// Returns true when it has taken the call, leaving it to be answered through the moved-out copy;
// false leaves the call untouched for the real gate.
bool probe_commands(InvokeCall& call)
{
    if (call.command == "probe_bytes") {
        // After the move the answer goes through the local's resolver, whatever happens to the
        // caller's object.
        InvokeCall owned = std::move(call);
        owned.resolver.resolve_bytes({ 0, 1, 2, 254, 255 });
        return true;
    }
    if (call.command == "probe_echo_bytes") {
        InvokeCall owned = std::move(call);
        if (!owned.has_bytes_body()) {
            owned.resolver.reject("not bytes");
            return true;
        }
        // The body is echoed exactly as received, so any loss or reordering in reading it shows on
        // the page.
        owned.resolver.resolve_bytes(std::get<std::vector<uint8_t>>(std::move(owned.body)));
        return true;
    }
    if (call.command == "probe_channel") {
        // The arguments are read before the call is moved, since the reader works on call.
        window::ArgReader args(call);
        auto channel = args.channel("onItem");
        auto count = args.required<int>("count");
        // Shared ownership lets the detached thread keep the call, and answer it, after this
        // function returns.
        auto owned = std::make_shared<InvokeCall>(std::move(call));
        // A bad argument is rejected through the moved copy, as the original no longer holds the
        // call.
        if (!channel || !count) {
            owned->resolver.reject("bad arguments");
            return true;
        }
        {
            std::lock_guard guard(probe().lock);
            // A copy is kept for the reload check at the end of the page-interface test.
            probe().kept = *channel;
        }
        // From another thread, as reader threads send.
        std::thread([owned, channel = *channel, n = *count] {
            int delivered = 0;
            for (int i = 0; i < n; ++i)
                delivered += channel.send(OrderedJson(i)) ? 1 : 0;
            for (auto const& text : probe_strings())
                delivered += channel.send_string(text) ? 1 : 0;
            owned->resolver.resolve(delivered);
        }).detach();
        return true;
    }
    return false;
}

TEST(PageRoad, BytesAnswersAndOrderedChannelsThatEndWithThePage)
{
    DisplayShell display(probe_commands);
    display.run([](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        // A bytes answer reaches the page as an ArrayBuffer, not as JSON.
        EXPECT_EQ(d.js("main", "const b = await zerva.invoke('probe_bytes'); return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];"),
            "[true,[0,1,2,254,255]]");
        // Bodies on both sides of the sizes the shell reads them in, echoed
        // back byte for byte.
        EXPECT_EQ(d.js("main", R"(
            const sizes = [0, 1, 16383, 16384, 16385, 65536 + 16384, 1048577];
            const wrong = [];
            for (const size of sizes) {
                const sent = new Uint8Array(size).map((_, i) => (i * 7 + (i >> 8)) & 255);
                const back = new Uint8Array(await zerva.invoke('probe_echo_bytes', sent));
                if (back.length !== size || back.some((v, i) => v !== sent[i]))
                    wrong.push(size);
            }
            return wrong;)"),
            "[]");
        auto sent = d.js("main", R"(
            window.__items = [];
            const channel = new zerva.Channel((item) => window.__items.push(item));
            return await zerva.invoke('probe_channel', { onItem: channel, count: 500 });)");
        auto strings = probe_strings().size();
        // 500 numbers plus the five strings: 505 means every send reported delivery.
        EXPECT_EQ(sent, std::to_string(500 + strings));
        // Items may arrive after the invoke resolves, so the page is polled for the full count.
        ASSERT_TRUE(d.wait_for("main", "window.__items.length === " + std::to_string(500 + strings)));
        // The numbers must arrive in the order sent.
        EXPECT_EQ(d.js("main", "return window.__items.slice(0, 500).every((v, i) => v === i);"), "true");
        Json expected = Json::array();
        for (auto const& text : probe_strings())
            expected.push_back(text);
        auto received = parse_json(d.js("main", "return window.__items.slice(500);"));
        ASSERT_TRUE(received);
        EXPECT_EQ(*received, expected);

        // Reloading ends the page that owns the channel.
        d.on_main([&] { return d.shell().load_url("main", "zerva://localhost/index.html"); });
        // A fresh page has no __items, showing the new document is in place.
        ASSERT_TRUE(d.wait_for("main", "window.zerva && !window.__items"));
        std::optional<window::Channel> kept;
        {
            std::lock_guard guard(probe().lock);
            kept = probe().kept;
        }
        ASSERT_TRUE(kept);
        // Once its page has gone, sending on the old channel reports false.
        EXPECT_FALSE(kept->send(OrderedJson("after reload")));
    });
}

TEST(PageRoad, SetupFailureEndsStartUpWith101)
{
    TempDir home;
    // Fresh data and cache folders, so the host context starts from empty folders.
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
    // No resource folder: the set-up hook fails after "main" exists.
    auto context = desktop::build_host_context();
    ASSERT_TRUE(context);
    // The resource folder lookup fails with NotFound, which setup_app hits after "main" already
    // exists.
    context->paths.resource_dir = [] { return os::IoResult<std::string>(fail(os::IoError::with_message(os::IoErrorKind::NotFound, "no resource folder"))); };
    window::ShellRegistrations registrations;
    // Any non-empty key will do; no page call is made.
    registrations.invoke_key = "k";
    registrations.setup = [](window::App& app) -> Result<void, std::string> {
        if (auto done = desktop::setup_app(app); !done)
            return fail(done.error().display());
        return {};
    };
    window::GtkShell shell(std::move(*context), std::move(registrations));
    testing::internal::CaptureStderr();
    bool ran_ready = false;
    // The run-event callback records whether Ready was ever delivered.
    int code = shell.run([&](window::App&, window::RunEvent event) { ran_ready |= event == window::RunEvent::Ready; });
    auto err = testing::internal::GetCapturedStderr();
    // A failed setup hook must end start-up with 101 and print the setup-hook message to stderr.
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(ran_ready);
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: "), std::string::npos) << err;
}

}
}
