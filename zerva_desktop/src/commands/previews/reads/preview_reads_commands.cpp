/*
 * Binds the preview read functions to page commands. Each handler pulls its named string
 * arguments, calls one read, and answers with its result or its message. The table at the end puts
 * the file reads on the task pool and the codec lookup on the event loop. The three whole-file
 * commands differ only in their cap.
 */
#include "commands/previews/reads/preview_reads_commands.hpp"

#include "commands/previews/reads/preview_codec_paths.hpp"
#include "commands/previews/reads/preview_file_reads.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

// Cap is a template argument, so one body serves the text, binary and resource commands as three
// distinct handlers in the table.
template<uint64_t Cap>
void read_capped_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    answer(call, read_preview_file_capped(file_path, allowed_root, Cap));
}

void preview_head_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    answer(call, read_preview_head(file_path, allowed_root));
}

void preview_media_path_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    // The path is answered as a JSON string; the byte reads go through answer's default
    // conversion.
    answer(call, resolve_preview_media_path(file_path, allowed_root), [](std::string path) { return OrderedJson(std::move(path)); });
}

void preview_codec_paths_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto provider = ZERVA_ARG(call, args.required<std::string>("provider"));
    // The resource folder lookup is passed along whether it succeeded or not, and
    // preview_codec_paths turns its error into the message.
    answer(call, preview_codec_paths(call.application().paths().resource_dir(), provider));
}

// Each row gives the command name, where it runs, and its handler.
constexpr CommandRow PREVIEW_READS_ROWS[] = {
    { "preview_head", RunPlace::TaskPool, preview_head_command },
    { "preview_text", RunPlace::TaskPool, read_capped_command<PREVIEW_TEXT_CAP> },
    { "preview_binary", RunPlace::TaskPool, read_capped_command<PREVIEW_BINARY_CAP> },
    { "preview_resource", RunPlace::TaskPool, read_capped_command<PREVIEW_RESOURCE_CAP> },
    { "preview_media_path", RunPlace::TaskPool, preview_media_path_command },
    { "preview_codec_paths", RunPlace::EventLoop, preview_codec_paths_command },
};

}

std::span<CommandRow const> preview_reads_command_rows()
{
    return PREVIEW_READS_ROWS;
}

}
