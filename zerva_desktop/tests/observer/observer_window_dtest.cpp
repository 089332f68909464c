#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "commands/observer/observer_placement.hpp"
#include "support/display_shell.hpp"
#include "support/eventually.hpp"
#include "support/managed_display.hpp"

namespace zerva::test {
namespace {

constexpr auto OBSERVER = "computer-preview";

// The window events the shell dispatched, in order.
class WindowEvents {
public:
    void record(window::WindowEvent const& event)
    {
        std::lock_guard guard(m_lock);
        m_seen.push_back(event.label + (event.kind == window::WindowEventKind::Destroyed ? " destroyed" : " close requested"));
    }
    bool saw(std::string const& entry) const
    {
        std::lock_guard guard(m_lock);
        return std::find(m_seen.begin(), m_seen.end(), entry) != m_seen.end();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_seen;
};

// A number xwininfo prints after `label` ("Width:", "Absolute upper-left X:").
long field(std::string const& text, std::string const& label)
{
    auto at = text.find(label);
    return at == std::string::npos ? -100000 : std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// The frame's outer geometry of an X window, read the way a user's tools
// read it: the window's own area plus the extents its window manager set.
window::OuterGeometry outer_of(ManagedDisplay const& display, uint64_t id)
{
    auto info = display.tool({ "xwininfo", "-id", std::to_string(id) });
    auto extents = display.tool({ "xprop", "-id", std::to_string(id), "_NET_FRAME_EXTENTS" });
    std::smatch parts;
    long left = 0, right = 0, top = 0, bottom = 0;
    if (std::regex_search(extents, parts, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) {
        left = std::stol(parts[1]);
        right = std::stol(parts[2]);
        top = std::stol(parts[3]);
        bottom = std::stol(parts[4]);
    }
    return {
        .scale_factor = 1,
        .x = int(field(info, "Absolute upper-left X:") - left),
        .y = int(field(info, "Absolute upper-left Y:") - top),
        .width = int(field(info, "Width:") + left + right),
        .height = int(field(info, "Height:") + top + bottom),
    };
}

uint64_t active_window(ManagedDisplay const& display)
{
    auto text = display.tool({ "xprop", "-root", "_NET_ACTIVE_WINDOW" });
    auto at = text.find("# 0x");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 2, nullptr, 16);
}

std::string open_from_main(DisplayShell& shell, bool automatic)
{
    return shell.js("main", std::string("return await window.zerva.invoke('computer_preview_open', { automatic: ") + (automatic ? "true" : "false") + " });");
}

// Publishes from the main page a snapshot whose screenshot the page draws
// itself (32 x 20), with one action and a scope.
constexpr auto PUBLISH_FROM_MAIN = R"(
    const canvas = document.createElement("canvas");
    canvas.width = 32;
    canvas.height = 20;
    const context = canvas.getContext("2d");
    context.fillStyle = "#3b82f6";
    context.fillRect(0, 0, 32, 20);
    return await window.zerva.invoke("computer_preview_publish", { snapshot: {
        title: "Opening the settings", status: "running", detail: "step 2 of 5",
        dataUrl: canvas.toDataURL("image/png"), screenshotAt: 1765800000000,
        actions: [{ id: "a1", title: "Click", target: "Settings", status: "done", point: { x: 10, y: 5, space: "frame" } }],
        action: null, frameGeometry: { width: 32, height: 20 }, scope: "conv-42" } });
)";

constexpr auto OBSERVER_DREW_IT = R"(
    document.getElementById("title").textContent === "Opening the settings"
    && document.getElementById("detail").textContent === "step 2 of 5"
    && document.getElementById("screenshot").complete
    && document.getElementById("screenshot").naturalWidth === 32
    && document.getElementById("screenshot").naturalHeight === 20
    && document.querySelectorAll("#actions li").length === 1
    && document.querySelectorAll("#marks circle").length === 1
)";

// One scenario, since GTK runs once per process: open automatically, open
// again by hand, see the published snapshot drawn, close the observer, open
// it anew and close "main".
TEST(ObserverWindow, FloatsBesideMainShowsItsSnapshotsAndClosesWithIt)
{
    if (auto missing = ManagedDisplay::missing_tools())
        GTEST_SKIP() << *missing;
    ManagedDisplay display;
    auto started = display.start();
    ASSERT_TRUE(started) << started.error();
    setenv("DISPLAY", display.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);

    WindowEvents events;
    DisplayShell shell({}, {}, [&events](window::App&, window::WindowEvent const& event) { events.record(event); });
    int code = shell.run([&](DisplayShell& s) {
        ASSERT_TRUE(s.wait_for("main", "window.zerva"));
        auto main_id = s.on_main([&] { return s.shell().native_window_handle("main").value_or(0); });
        ASSERT_NE(main_id, 0u);
        // "main" is centred on the 1600 x 1000 screen (its own area; the
        // frame adds a few pixels).
        ASSERT_TRUE(eventually([&] {
            auto info = display.tool({ "xwininfo", "-id", std::to_string(main_id) });
            return std::abs(field(info, "Absolute upper-left X:") + 640 - 800) <= 30
                && std::abs(field(info, "Absolute upper-left Y:") + 400 - 500) <= 30;
        }, std::chrono::seconds(20))) << display.tool({ "xwininfo", "-id", std::to_string(main_id) });
        EXPECT_EQ(s.js("main", R"(
            window.closedScopes = [];
            await window.zerva.event.listen("computer-preview-closed", (e) => window.closedScopes.push(e.payload));
            return true;)"), "true");

        // Opened by the program: above the others, out of the taskbar, at
        // its place beside main's top right, and without the focus.
        auto reply = open_from_main(s, true);
        uint64_t id = std::strtoull(reply.c_str(), nullptr, 10);
        ASSERT_NE(id, 0u) << reply;
        auto const id_text = std::to_string(id);
        EXPECT_NE(display.tool({ "xprop", "-id", id_text, "_NET_WM_NAME" }).find("\"Zerva · 电脑控制\""), std::string::npos);
        ASSERT_TRUE(eventually([&] {
            auto state = display.tool({ "xprop", "-id", id_text, "_NET_WM_STATE" });
            return state.find("_NET_WM_STATE_ABOVE") != std::string::npos && state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
        }, std::chrono::seconds(20))) << display.tool({ "xprop", "-id", id_text, "_NET_WM_STATE" });
        auto info = display.tool({ "xwininfo", "-id", id_text });
        EXPECT_EQ(field(info, "Width:"), 760) << info;
        EXPECT_EQ(field(info, "Height:"), 540) << info;
        auto expected = desktop::observer_position(outer_of(display, main_id));
        ASSERT_TRUE(eventually([&] {
            auto at = outer_of(display, id);
            return at.x == int(expected.x) && at.y == int(expected.y);
        }, std::chrono::seconds(20))) << "expected " << expected.x << "," << expected.y << "\n" << display.tool({ "xwininfo", "-id", id_text });
        EXPECT_NE(active_window(display), id);

        // Opened by the user: the same window, not moved, now focused.
        EXPECT_EQ(open_from_main(s, false), reply);
        EXPECT_TRUE(eventually([&] { return active_window(display) == id; }, std::chrono::seconds(20)));
        auto still = outer_of(display, id);
        EXPECT_EQ(still.x, int(expected.x));
        EXPECT_EQ(still.y, int(expected.y));

        // What main publishes, the observer page draws.
        EXPECT_EQ(s.js("main", PUBLISH_FROM_MAIN), "null");
        EXPECT_TRUE(s.wait_for(OBSERVER, OBSERVER_DREW_IT)) << s.js(OBSERVER, "return document.body.innerText;");

        // Closing it tells main the latest scope; a publish then has no
        // subscriber to reach.
        s.on_main([&] { gtk_window_close(s.shell().window(OBSERVER)); return 0; });
        EXPECT_TRUE(s.wait_for("main", "window.closedScopes.length === 1 && window.closedScopes[0] === 'conv-42'"));
        EXPECT_EQ(s.js("main", PUBLISH_FROM_MAIN), "null");

        // A new observer starts with the latest snapshot; closing main
        // closes it too.
        auto again = open_from_main(s, true);
        ASSERT_NE(std::strtoull(again.c_str(), nullptr, 10), 0u) << again;
        EXPECT_TRUE(s.wait_for(OBSERVER, OBSERVER_DREW_IT));
        s.on_main([&] { gtk_window_close(s.shell().window("main")); return 0; });
        EXPECT_TRUE(eventually([&] { return events.saw("computer-preview destroyed"); }, std::chrono::seconds(20)));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(events.saw("main destroyed"));
}

}
}
