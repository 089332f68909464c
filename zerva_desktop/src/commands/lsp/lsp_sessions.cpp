/*
 * Starts language-server child processes, writes to them, stops them and forwards their output.
 * lsp_spawn finds the program on PATH and starts it with piped stdin and stdout. It then wraps
 * stdin in an interruptible writer and the child in a watcher. Next it starts a detached thread
 * running forward_lsp_lines and registers the entry in LspState under a fresh "lsp-N" id. lsp_send
 * and lsp_stop find entries by that id, and failures are reported as Io errors labelled "(lsp)".
 */
#include "commands/lsp/lsp_sessions.hpp"

#include <atomic>
#include <cerrno>
#include <unistd.h>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/detached_thread.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/path_search.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/lsp/language_servers.hpp"
#include "commands/lsp/lsp_line_splitter.hpp"

namespace zerva::desktop {

namespace {

constexpr std::string_view LSP_LABEL = "(lsp)";

// Session numbers of this run; the first server is "lsp-1".
std::atomic<uint64_t> g_next_lsp_session { 1 };

CommandError lsp_error(std::string message)
{
    return CommandError::io_message(std::string(LSP_LABEL), std::move(message));
}

CommandError lsp_os_error(os::IoError const& error)
{
    return CommandError::io(std::string(LSP_LABEL), error.without_call());
}

}

bool command_on_path(std::string_view command)
{
    return os::find_on_path(command).has_value();
}

OrderedJson lsp_list()
{
    OrderedJson records = OrderedJson::array();
    for (auto const& row : LANGUAGE_SERVERS) {
        OrderedJson extensions = OrderedJson::array();
        for (auto extension : row.extensions)
            extensions.push_back(std::string(extension));
        OrderedJson record = OrderedJson::object();
        record["id"] = std::string(row.id);
        record["extensions"] = std::move(extensions);
        record["command"] = std::string(row.command);
        // Each listing searches PATH once for every row.
        record["installed"] = command_on_path(row.command);
        records.push_back(std::move(record));
    }
    return records;
}

CommandResult<OrderedJson> lsp_spawn(LspState& state, std::string const& language, std::string const& workspace_root,
    window::Channel on_message)
{
    logf("{} lsp_spawn: {} root={}", BACKEND_TAG, language, workspace_root);
    auto const* row = find_language_server(language);
    // An unknown language fails before PATH is searched or anything is started.
    if (!row)
        return fail(lsp_error(fmt::format("language '{}' is not registered", language)));
    // Start the very file the probe found, so the two cannot disagree.
    auto program = os::find_on_path(row->command);
    if (!program)
        return fail(lsp_error(fmt::format("'{}' not on PATH \u2014 install it or update lsp_config", row->command)));

    // The program is the resolved path while arg0 is the bare command name; stderr goes to the
    // null device, so only stdout is read.
    os::SpawnOptions options {
        .program = *program,
        .args = {},
        .arg0 = std::string(row->command),
        .cwd = workspace_root,
        .stdin_mode = os::Stdio::Pipe,
        .stdout_mode = os::Stdio::Pipe,
        .stderr_mode = os::Stdio::Null,
    };
    for (auto arg : row->args)
        options.args.emplace_back(arg);
    auto started = os::spawn(options);
    if (!started)
        return fail(lsp_os_error(started.error()));
    auto child = std::move(*started);

    // A child without its pipes is of no use: leaving this scope kills and
    // reaps it (ChildProcess does), rather than leaving it running unowned.
    auto output = child.take_stdout();
    if (!output)
        return fail(lsp_error("no stdout from lsp child"));
    auto input = child.take_stdin();
    if (!input)
        return fail(lsp_error("no stdin handle from lsp child"));
    auto writer = os::InterruptibleWriter::create(std::move(input));
    if (!writer)
        return fail(lsp_os_error(writer.error()));
    auto watched = os::WatchedChild::watch(std::move(child));
    if (!watched)
        return fail(lsp_os_error(watched.error()));

    // A number is drawn only once the child, its pipes, writer and watcher are ready; a failed
    // reader start below still uses one up.
    std::string id = fmt::format("lsp-{}", g_next_lsp_session.fetch_add(1));
    auto reader = os::start_detached_thread(
        [output = std::make_shared<os::UniqueFd>(std::move(output)), on_message]() mutable {
            forward_lsp_lines(std::move(*output), std::move(on_message));
        });
    LspEntry entry { std::move(*writer), std::move(*watched) };
    // If the reader thread cannot start, the entry is stopped here instead of registered, so no
    // session is left whose output nobody forwards.
    if (!reader) {
        stop_language_server(entry);
        return fail(lsp_os_error(reader.error()));
    }
    state.add(id, std::move(entry));
    OrderedJson reply = OrderedJson::object();
    reply["id"] = id;
    reply["language"] = language;
    reply["workspace_root"] = workspace_root;
    return reply;
}

CommandResult<OrderedJson> lsp_send(LspState& state, std::string const& id, std::string_view message)
{
    // Only the writer handle is copied out through read; when no entry is found the send answers
    // null without writing.
    auto writer = state.read(id, [](LspEntry& entry) { return entry.writer; });
    if (!writer)
        return OrderedJson(nullptr);
    // Outside the table lock: a server that stopped reading holds up only
    // the sends to itself, and stopping it ends this wait.
    auto written = (*writer)->write_all(message);
    if (!written)
        return fail(lsp_os_error(written.error()));
    return OrderedJson(nullptr);
}

void lsp_stop(LspState& state, std::string const& id)
{
    // The entry under `id` is removed from the table and passed to stop_language_server.
    state.remove(id, stop_language_server);
}

void forward_lsp_lines(os::UniqueFd output, window::Channel channel)
{
    LspLineSplitter splitter;
    // Reads land in a fixed LSP_READ_BUFFER-byte buffer; a line longer than that is joined across
    // reads by the splitter.
    std::string buffer(LSP_READ_BUFFER, '\0');
    auto send_lines = [&](std::vector<std::string> const& lines) {
        for (auto const& line : lines) {
            // A failed send ends forwarding at once, and the unfinished last piece is not sent.
            if (!channel.send(OrderedJson(lossy_utf8(line))))
                return false;
        }
        return true;
    };
    for (;;) {
        ssize_t n = ::read(output.get(), buffer.data(), buffer.size());
        // Interrupted reads are retried; end of stream (0) or any other error ends the loop, and
        // the last piece is then flushed.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!send_lines(splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(n)))))
            return;
    }
    // Output that ends without "\n" is still delivered; its send result is ignored since nothing
    // follows.
    if (auto last = splitter.finish())
        (void)channel.send(OrderedJson(lossy_utf8(*last)));
}

}
