/*
 * Writes messages to a child's standard input, and closes that input, finding the child by id in
 * the process table. process_send adds a missing line end. After a successful write it records the
 * request id of a control_response message in the child's journal. process_close_input moves the
 * input state from Open through Closing to Closed and leaves an Exited state in place.
 */
#include "commands/process/process_input.hpp"


#include <zerva/base/unicode_text.hpp>

namespace zerva::desktop {

namespace {

constexpr std::string_view PROCESS_LABEL = "(process)";

CommandError input_error(std::string message, os::IoErrorKind kind = os::IoErrorKind::Other)
{
    return CommandError::io_message(std::string(PROCESS_LABEL), std::move(message), kind);
}

CommandError stdin_closed()
{
    return input_error("process stdin is closed", os::IoErrorKind::BrokenPipe);
}

// The store lock is released before the journal lock is taken, so the two are never held together
// here. A child without a journal records nothing.
void record_answer(RecoveryStore& store, std::string const& id, std::string const& request_id)
{
    std::shared_ptr<OutputJournal> journal;
    {
        std::lock_guard guard(store.lock);
        auto it = store.journals.find(id);
        if (it == store.journals.end())
            return;
        journal = it->second;
    }
    std::lock_guard guard(journal->lock);
    record_answered_request(*journal, request_id);
}

}

os::IoResult<std::shared_ptr<InputControl>> find_input_control(ProcessTable& table, std::string const& id)
{
    std::lock_guard guard(table.lock);
    auto it = table.entries.find(id);
    if (it == table.entries.end())
        return fail(os::IoError::with_message(os::IoErrorKind::NotFound, "process '" + id + "' not found"));
    // Hands back a shared pointer, so the control stays usable after the table lock is dropped and
    // after the exit watcher erases the entry.
    return it->second.input;
}

std::optional<std::string> control_response_request_id(Json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto response = value.find("response");
    if (response == value.end() || !response->is_object())
        return std::nullopt;
    auto request_id = response->find("request_id");
    if (request_id == response->end() || !request_id->is_string())
        return std::nullopt;
    return request_id->get<std::string>();
}

// E.g. {"type":"control_response","response":{"request_id":"r1"}} gives "r1". Any other type, a
// missing or non-string id, or text that is not a JSON object gives nothing.
std::optional<std::string> answered_request_id(std::string_view message)
{
    // Trailing text after the value may only be JSON white space, which the
    // parser skips itself; everything else refuses the message as JSON.
    message = trim_unicode_white_space(message);
    auto parsed = parse_json(message);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto type = parsed->find("type");
    if (type == parsed->end() || !type->is_string() || *type != "control_response")
        return std::nullopt;
    return control_response_request_id(*parsed);
}

std::string input_line(std::string_view message)
{
    std::string line(message);
    // E.g. "ping" is written as "ping\n", "ping\n" as it is, and an empty message as a lone line
    // end.
    if (line.empty() || line.back() != '\n')
        line += '\n';
    return line;
}

CommandResult<Json> process_send(ProcessState& state, std::string const& id, std::string const& message)
{
    auto input = find_input_control(*state.processes, id);
    if (!input)
        return fail(CommandError::io(std::string(PROCESS_LABEL), std::move(input).error()));
    // Parsed before the write, but recorded only once the write has succeeded.
    auto request_id = answered_request_id(message);
    auto& control = **input;
    // A quick refusal only; the writer refuses every write once closed, which covers a close that
    // races with this check.
    if (control.state.load() != InputState::Open)
        return fail(stdin_closed());
    auto written = control.writer->write_all(input_line(message));
    // Closed before or during the write (by close_input or the exit watcher).
    if (!written && control.writer->closed())
        return fail(stdin_closed());
    if (!written)
        return fail(CommandError::io(std::string(PROCESS_LABEL), written.error().without_call()));
    if (request_id)
        record_answer(*state.recovery, id, *request_id);
    return Json(nullptr);
}

CommandResult<Json> process_close_input(ProcessState& state, std::string const& id)
{
    auto input = find_input_control(*state.processes, id);
    if (!input)
        return fail(CommandError::io(std::string(PROCESS_LABEL), std::move(input).error()));
    auto& control = **input;
    auto current = control.state.load();
    // Closing an input that is already closed succeeds without touching the writer.
    if (current == InputState::Closed || current == InputState::Exited)
        return Json(nullptr);
    auto expected = InputState::Open;
    // If the exit watcher set Exited meanwhile, both exchanges fail and Exited stays.
    control.state.compare_exchange_strong(expected, InputState::Closing);
    control.writer->close();
    expected = InputState::Closing;
    control.state.compare_exchange_strong(expected, InputState::Closed);
    return Json(nullptr);
}

}
