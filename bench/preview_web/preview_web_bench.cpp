// Web previews against the floor of WebKitGTK, in one run of the real shell.
//
// Load: an artifact of 200 small assets (50 stylesheets, 50 scripts, 100
// images) and one 15 MiB image. The shell side times, in its main page, from
// the `preview_web_layout` call to the "preview-web-ready" event (a new
// preview view each pass, served over zerva-preview://). The bare side times
// a new plain WebKitGTK view, in a context of its own with an ephemeral
// session, from load to the finished load of the same folder served by
// `python3 -m http.server` on loopback. The two alternate, PASSES each.
//
// Bytes: `preview_binary` of a 100 MiB file through the main window's ipc
// into its page (an ArrayBuffer), against `cat file > /dev/null`, the file
// in the page cache for both; alternating, PASSES each.
//
// Run it under a display (scripts/bench preview_web).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/signals.hpp>

#include "app/command_families.hpp"
#include "common/program_shell.hpp"
#include <zerva/window/glib_handles.hpp>
#include <zerva/window/gtk/gtk_shell.hpp>

using namespace zerva;
using window::GObjectPtr;
namespace fs = std::filesystem;

namespace {

constexpr int PASSES = 5;
constexpr int SMALL_ASSETS = 200;
// 100 × 1024 × 1024 = 104,857,600 bytes, written as 100 whole 1 MiB blocks; the script below
// checks this exact length.
constexpr size_t BINARY_BYTES = 100 * 1024 * 1024;

struct Spread {
    double median;
    double low;
    double high;
};

// The median is the middle element after sorting, the third of five passes; failed passes recorded
// as -1 sort to the low end.
Spread spread_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values[values.size() / 2], values.front(), values.back() };
}

// A 24-bit BMP of 2560 x 2048 pixels: 15 MiB of pixels the view decodes.
void write_large_image(fs::path const& path)
{
    // 2560 × 2048 × 3 = 15,728,640 pixel bytes, exactly 15 MiB, plus the 54-byte header gives a
    // file of 15,728,694 bytes.
    constexpr uint32_t width = 2560, height = 2048, pixels = width * height * 3, size = 54 + pixels;
    std::vector<uint8_t> header(54, 0);
    // Writes the value little-endian, one low byte after another, into the given number of header
    // bytes.
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(header.data()), static_cast<std::streamsize>(header.size()));
    // A row is 7680 bytes, a multiple of four, so rows need no padding; each byte is (x + y) &
    // 0xff, a pattern that shifts by one each row.
    std::vector<char> row(width * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width * 3; ++x)
            row[x] = static_cast<char>((x + y) & 0xff);
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

void write_artifact(fs::path const& folder)
{
    fs::create_directories(folder / "assets");
    std::string head, body;
    // Indices 0 to 49 become stylesheets, 50 to 99 scripts and 100 to 199 images, keeping the
    // index in each name (s0.css, j50.js, i100.svg).
    for (int i = 0; i < SMALL_ASSETS; ++i) {
        if (i < 50) {
            std::ofstream(folder / fmt::format("assets/s{}.css", i)) << fmt::format(".c{} {{ color: rgb({}, 0, 0); }}\n", i, i);
            head += fmt::format("<link rel=\"stylesheet\" href=\"assets/s{}.css\">\n", i);
        } else if (i < 100) {
            std::ofstream(folder / fmt::format("assets/j{}.js", i)) << fmt::format("window.loaded = (window.loaded || 0) + {};\n", i);
            head += fmt::format("<script src=\"assets/j{}.js\"></script>\n", i);
        } else {
            std::ofstream(folder / fmt::format("assets/i{}.svg", i))
                << fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\" fill=\"#{:06x}\"/></svg>\n", i * 4099);
            body += fmt::format("<img src=\"assets/i{}.svg\" width=\"8\" height=\"8\">\n", i);
        }
    }
    write_large_image(folder / "large.bmp");
    // Shown at 256 × 204, but the view still has to fetch and decode the full 15 MiB file.
    body += "<img src=\"large.bmp\" width=\"256\" height=\"204\">\n";
    std::ofstream(folder / "index.html") << "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n" << head << "</head><body>\n" << body << "</body></html>\n";
}

void write_binary(fs::path const& path)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131);
    for (size_t written = 0; written < BINARY_BYTES; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Runs on a driver thread: every page call and every bare view is posted to the GTK main thread,
// and the driver blocks on a future for each answer.
class Bench {
public:
    Bench(window::GtkShell& shell, fs::path root, int http_port)
        : m_shell(shell)
        , m_root(std::move(root))
        , m_port(http_port)
    {
    }

    void run()
    {
        if (!wait_for_main())
            return report_failure("the main page did not load");
        // Must run before any preview pass: each pass puts a resolver in window.ready under its
        // token, and ready events for tokens not in the map are ignored.
        js("main", "window.ready = new Map(); await zerva.event.listen('preview-web-ready', e => { const r = window.ready.get(e.payload.token); if (r) r(); }); return 1;");
        measure_loads();
        measure_bytes();
    }

private:
    std::string js(std::string const& label, std::string const& body)
    {
        // The promise is held by a shared pointer in both the posted task and the callback, so an
        // answer that arrives after the wait gave up still has a promise to fill.
        auto done = std::make_shared<std::promise<std::string>>();
        auto future = done->get_future();
        m_shell.post_to_main([this, label, body, done] {
            m_shell.call_in_page(label, body, [done](Result<std::string> result) { done->set_value(result ? *result : "error: " + result.error().message); });
        });
        // Callers tell failure apart only by the "error" prefix, which a timeout gives too.
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
            return "error: timed out";
        return future.get();
    }

    bool wait_for_main()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Polls every 50 ms for up to 60 s; it counts only when the answer text is exactly
            // "true".
            if (js("main", "return !!window.zerva && document.readyState === 'complete';") == "true")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static void report_failure(std::string const& what) { std::printf("preview_web: %s\n", what.c_str()); }

    double preview_pass(int pass)
    {
        // The pass number is zero-padded to 20 digits, so pass 3 gives
        // bench-preview-token-00000000000000000003, a new token and view each pass.
        auto token = fmt::format("bench-preview-token-{:020d}", pass);
        // The paths are turned into JSON strings so they can be placed in the script as string
        // literals.
        auto index = to_json_text(Json((m_root / "artifact/index.html").string()));
        auto root = to_json_text(Json(m_root.string()));
        // The resolver is set and the clock started after the open call and before layout, so only
        // layout to ready is timed and a ready event during layout still finds its resolver.
        auto answer = js("main", fmt::format(R"(
            await zerva.invoke('preview_web_open', {{filePath: {}, allowedRoot: {}, token: '{}'}});
            const ready = new Promise(resolve => window.ready.set('{}', resolve));
            const start = performance.now();
            await zerva.invoke('preview_web_layout', {{token: '{}', bounds: {{x: 0, y: 0, width: 800, height: 600}}, visible: true}});
            await ready;
            return performance.now() - start;)",
            index, root, token, token, token));
        return answer.rfind("error", 0) == 0 ? -1 : std::stod(answer);
    }

    double bare_pass()
    {
        // Shared between this thread, the posted task and the signal handler, which needs the
        // start time and the window after this function has moved on.
        struct Pass {
            std::promise<double> done;
            std::chrono::steady_clock::time_point start;
            GtkWindow* window { nullptr };
        };
        auto pass = std::make_shared<Pass>();
        auto result = pass->done.get_future();
        auto url = fmt::format("http://127.0.0.1:{}/artifact/index.html", m_port);
        m_shell.post_to_main([this, pass, url] {
            // The bare context is made once and reused by later passes, while each pass gets a new
            // ephemeral session.
            if (!m_bare_context)
                m_bare_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
            auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
            // Timed from before the view is created, so view creation counts on the bare side.
            pass->start = std::chrono::steady_clock::now();
            auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_bare_context.get(), "network-session", session.get(), nullptr));
            pass->window = GTK_WINDOW(gtk_window_new());
            gtk_window_set_default_size(pass->window, 800, 600);
            gtk_window_set_child(pass->window, GTK_WIDGET(view));
            gtk_window_present(pass->window);
            // The unary plus turns the capture-less lambda into a plain function pointer, which
            // G_CALLBACK needs; only the finished load event sets the time and destroys the
            // window.
            g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event != WEBKIT_LOAD_FINISHED)
                    return;
                auto* p = static_cast<std::shared_ptr<Pass>*>(data);
                (*p)->done.set_value(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - (*p)->start).count());
                gtk_window_destroy((*p)->window); }),
                new std::shared_ptr<Pass>(pass), [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pass>*>(data); }, G_CONNECT_DEFAULT);
            webkit_web_view_load_uri(view, url.c_str());
        });
        if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
            return -1;
        return result.get();
    }

    void measure_loads()
    {
        std::vector<double> ours, bare;
        // The sides alternate within each pass, so drift during the run affects both alike.
        for (int i = 0; i < PASSES; ++i) {
            ours.push_back(preview_pass(i));
            bare.push_back(bare_pass());
        }
        auto a = spread_of(ours), b = spread_of(bare);
        std::printf("web preview of %d small assets + a 15 MiB image, layout call to ready, median of %d alternating passes:\n"
                    "  zerva-preview %.0f ms (%.0f to %.0f), bare WebKitGTK from python3 http.server %.0f ms (%.0f to %.0f), ratio %.2f\n",
            SMALL_ASSETS, PASSES, a.median, a.low, a.high, b.median, b.low, b.high, a.median / b.median);
        std::fflush(stdout);
    }

    void measure_bytes()
    {
        auto file = (m_root / "binary.bin").string();
        auto script = fmt::format(R"(
            const start = performance.now();
            const bytes = await zerva.invoke('preview_binary', {{filePath: {}, allowedRoot: {}}});
            if (bytes.byteLength !== {}) throw new Error('short read ' + bytes.byteLength);
            return performance.now() - start;)",
            to_json_text(Json(file)), to_json_text(Json(m_root.string())), BINARY_BYTES);
        auto cat = [&] {
            auto start = std::chrono::steady_clock::now();
            auto child = os::spawn({ .program = "sh", .args = { "-c", "cat \"$0\" > /dev/null", file } });
            if (!child)
                return -1.0;
            if (auto status = child->wait(); !status || status->code != 0)
                return -1.0;
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        (void)cat();
        std::vector<double> ours, theirs;
        for (int i = 0; i < PASSES; ++i) {
            auto answer = js("main", script);
            // A short read throws in the page, comes back as an error and is recorded as -1.
            ours.push_back(answer.rfind("error", 0) == 0 ? -1 : std::stod(answer));
            theirs.push_back(cat());
        }
        auto a = spread_of(ours), b = spread_of(theirs);
        std::printf("preview_binary of 100 MiB into the main page, median of %d alternating passes:\n"
                    "  ipc %.0f ms (%.0f to %.0f, %.0f MiB/s), cat > /dev/null %.0f ms (%.0f to %.0f), ratio %.2f\n",
            PASSES, a.median, a.low, a.high, 100 / (a.median / 1000), b.median, b.low, b.high, a.median / b.median);
        std::fflush(stdout);
    }

    window::GtkShell& m_shell;
    fs::path m_root;
    int m_port;
    // Created and used only on the GTK main thread, inside posted tasks.
    GObjectPtr<WebKitWebContext> m_bare_context;
};

int free_loopback_port()
{
    // Lets python pick nothing: a port from the ephemeral range that is
    // free now; the server below fails loudly if it was taken meanwhile.
    return 20000 + static_cast<int>(::getpid() % 20000);
}

}

int main()
{
    // Set before the shell is built so that GTK reads them when it starts.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    os::ignore_sigpipe();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char scratch[] = "/tmp/zerva-bench-preview-XXXXXX";
    if (!mkdtemp(scratch))
        return 1;
    fs::path root = scratch;
    // The shell's data and cache go under the scratch folder, which is removed at the end.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    auto workspace = root / "workspace";
    write_artifact(workspace / "artifact");
    write_binary(workspace / "binary.bin");

    int port = free_loopback_port();
    auto server = os::spawn({ .program = "python3",
        .args = { "-m", "http.server", "--bind", "127.0.0.1", "--directory", workspace.string(), std::to_string(port) } });
    if (!server) {
        std::printf("preview_web: python3 could not start: %s\n", server.error().display().c_str());
        fs::remove_all(root);
        return 1;
    }
    // Served once something answers on the port.
    for (int i = 0; i < 200; ++i) {
        auto probe = os::spawn({ .program = "python3", .args = { "-c", fmt::format("import urllib.request; urllib.request.urlopen('http://127.0.0.1:{}/artifact/index.html')", port) } });
        if (probe) {
            auto status = probe->wait();
            if (status && status->kind == os::ExitStatus::Kind::Exited && status->code == 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    auto shell = bench::build_program_shell();
    if (!shell)
        return 1;
    std::thread driver;
    // run blocks on the GTK main loop; the work goes to a separate thread because its waits need
    // the main loop free to answer the posted tasks.
    shell->run([&](window::App&, window::RunEvent event) {
        if (event != window::RunEvent::Ready)
            return;
        driver = std::thread([&] {
            Bench(*shell, workspace, port).run();
            shell->request_exit(0);
        });
    });
    // run has returned by now; join lets the driver finish before the server is stopped and the
    // folder removed.
    if (driver.joinable())
        driver.join();
    (void)server->kill(SIGTERM);
    (void)server->wait();
    fs::remove_all(root);
    return 0;
}
