/*
 * Times team_runs_save as called from the page of a real GTK window. A shell is built with the
 * application's setup and invoke handler, and its loop is run. On Ready, the page is polled until
 * zerva.invoke exists, then a script runs the timed saves in the page. The script returns its
 * per-save seconds as JSON text, which the completion callback parses into Run before asking the
 * shell to exit. page_road_saves reads those times once run() has returned.
 */
#include "page_road_save.hpp"

#include <cstdio>
#include <zerva/base/json.hpp>
#include <zerva/window/gtk/gtk_shell.hpp>
#include <zerva/window/invoke_key.hpp>

#include "app/command_families.hpp"
#include "app/config.hpp"
#include "app/main_window_events.hpp"
#include "app/setup_app.hpp"

namespace zerva::bench {

namespace {

std::unique_ptr<window::GtkShell> make_shell()
{
    auto context = desktop::build_host_context();
    // Without a host context there is no shell, and the empty result is what main reports as not
    // run.
    if (!context)
        return nullptr;
    window::ShellRegistrations registrations;
    registrations.invoke_key = *window::generate_invoke_key();
    registrations.setup = [](window::App& app) -> Result<void, std::string> {
        if (auto done = desktop::setup_app(app); !done)
            return fail(done.error().display());
        return {};
    };
    registrations.window_listeners = { desktop::on_main_window_event };
    registrations.invoke_handler = [](window::InvokeCall& call) { return desktop::invoke_application(call); };
    return std::make_unique<window::GtkShell>(std::move(*context), std::move(registrations));
}

// The same shape as the command case's history: many small run records,
// padded with spaces to the exact size. The two texts differ in the last
// byte, so every save replaces the file.
std::string save_script(std::string const& root, size_t size, int rounds)
{
    // The whole-run count floor((size - head.length - 3) / run.length) keeps head, runs and the
    // closing ']}' (which replaces the last comma) within size, before spaces pad to exactly size.
    // The root goes in as JSON text, so the path is quoted and escaped.
    return R"(
    const size = )" + std::to_string(size) + R"(;
    const head = '{"schemaVersion":2,"workspaceId":"bench","runs":[';
    const run = '{"id":"run-0000000","agents":["a","b"],"status":"done","log":"some text of a run, escaped \\"quotes\\" and all"},';
    let text = head + run.repeat(Math.floor((size - head.length - 3) / run.length));
    text = text.slice(0, -1) + ']}';
    const first = text + ' '.repeat(size - text.length);
    const second = first.slice(0, -1) + '\n';
    const times = [];
    let expected = undefined;
    for (let round = 0; round < )" + std::to_string(rounds) + R"(; ++round) {
        const next = round % 2 == 0 ? first : second;
        const args = { workspaceRoot: )" + to_json_text(OrderedJson(root)) + R"(, json: next };
        if (expected !== undefined)
            args.expected = expected;
        const start = performance.now();
        const answer = await zerva.invoke('team_runs_save', args);
        times.push((performance.now() - start) / 1000);
        if (answer.status !== 'written')
            throw new Error('save ' + round + ' was not written');
        expected = next;
    }
    return times;)";
}

// Shared by reference with every callback and the GLib timeout. It lives on page_road_saves' stack
// for the whole shell run.
struct Run {
    window::GtkShell* shell;
    std::string script;
    std::vector<double> times;
    int waits { 0 };
};

void start_when_page_ready(Run& run)
{
    // The page's script may not be there yet right after the window opens.
    run.shell->call_in_page("main", "return typeof zerva === 'object' && typeof zerva.invoke === 'function';", [&run](Result<std::string> ready) {
        if (!ready || *ready != "true") {
            // 100 polls 100 ms apart, about ten seconds, then exit with status 1 and no times.
            if (++run.waits > 100) {
                std::fprintf(stderr, "page-road save: the page never offered zerva.invoke\n");
                run.shell->request_exit(1);
                return;
            }
            // A captureless lambda, so it converts to the C function pointer g_timeout_add takes.
            // G_SOURCE_REMOVE makes each poll one-shot.
            g_timeout_add(100, +[](gpointer data) -> gboolean {
                start_when_page_ready(*static_cast<Run*>(data));
                return G_SOURCE_REMOVE;
            }, &run);
            return;
        }
        run.shell->call_in_page("main", run.script, [&run](Result<std::string> answer) {
            if (!answer) {
                std::fprintf(stderr, "page-road save failed: %s\n", answer.error().message.c_str());
            } else if (auto times = parse_json(*answer); times && times->is_array()) {
                for (auto const& t : *times)
                    run.times.push_back(t.get<double>());
            }
            run.shell->request_exit(0);
        });
    });
}

}

std::vector<double> page_road_saves(std::string const& workspace_root, size_t size, int rounds)
{
    auto shell = make_shell();
    if (!shell)
        return {};
    Run run { shell.get(), save_script(workspace_root, size, rounds), {} };
    shell->run([&run](window::App&, window::RunEvent event) {
        if (event == window::RunEvent::Ready)
            start_when_page_ready(run);
    });
    return run.times;
}

}
