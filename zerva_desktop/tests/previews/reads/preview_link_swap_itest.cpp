// The previews that read a workspace file, raced against a folder of the
// root exchanged with a link to a folder outside it.
#include <gtest/gtest.h>

#include "commands/previews/media/media_process.hpp"
#include "commands/previews/web/web_preview_registry.hpp"
#include "commands/previews/web/web_preview_scheme.hpp"
#include "previews/reads/link_swap_race.hpp"

namespace zerva::desktop {
namespace {

using namespace std::chrono_literals;
using test::Attempt;
using test::LinkSwapTree;
using test::ReadOutcome;

// The token and label must match between the open in show_web_preview, its active_view, and the
// URI and view label web_request sends.
std::string const TOKEN = "aaaaaaaa-1111-2222-3333-444444444444";
std::string const VIEW_LABEL = "browser-artifact-preview-1-0-abcdef";

// Only this exact rejection text counts as a refusal; any other wording is tallied as Unexpected,
// so a changed message shows as failures.
std::string outside_root_text(std::string const& path)
{
    return "io error on (work_host): 目标不在当前项目根目录内，已拒绝打开: " + path;
}

// A rejection is a refusal only with the text of a path outside the root.
Attempt classify_answer(window::InvokeAnswer const& answer, std::string const& path, std::string const& inside)
{
    if (auto const* bytes = std::get_if<window::ResolvedBytes>(&answer))
        return test::classify_bytes(std::string(bytes->bytes.begin(), bytes->bytes.end()), inside);
    auto text = test::rejected(answer);
    return { text == outside_root_text(path) ? ReadOutcome::Refused : ReadOutcome::Unexpected, text };
}

// A preview of `entry` shown in the one preview view.
void show_web_preview(WebPreviewState& state, std::string const& entry, std::string const& root)
{
    auto opened = open_web_preview(state, entry, root, TOKEN);
    ASSERT_TRUE(opened) << opened.error().display();
    // The profile paths are never read by these requests.
    state.active_view = ActiveWebView { .token = TOKEN, .label = VIEW_LABEL, .profile_root = "/unused", .profile_folder = "/unused/x" };
}

Attempt web_request(WebPreviewState& state, std::string const& path, std::string const& inside)
{
    window::SchemeRequest request;
    request.method = "GET";
    // The path after the token is relative to the opened web folder: "/sub/a.js" reaches
    // root/sub/a.js, and "/" the entry file.
    request.uri = "zerva-preview://localhost/" + TOKEN + path;
    request.headers["accept"] = "*/*";
    auto response = serve_web_preview_request(state, VIEW_LABEL, request);
    std::string body(response.body.begin(), response.body.end());
    if (response.status == 200)
        return test::classify_bytes(body, inside);
    // A 404 with this exact body is the refusal of a resource outside the web folder.
    if (response.status == 404 && body == "资源路径超出网页文件夹")
        return { ReadOutcome::Refused, body };
    // Any other status is a leak if its body carries outside text, otherwise unexpected, with the
    // status kept for the message.
    return { test::LinkSwapTree::is_outside_text(body) ? ReadOutcome::Leaked : ReadOutcome::Unexpected, std::to_string(response.status) + " " + body };
}

// What a media tool gets as its standard input, the tool being cat.
Attempt media_tool_input(std::string const& path, std::string const& root, std::string const& inside)
{
    // The path check; a refusal here means it met the link.
    auto allowed = resolve_allowed_target(path, root);
    if (!allowed) {
        auto text = allowed.error().display();
        return { text == outside_root_text(path) ? ReadOutcome::Refused : ReadOutcome::Unexpected, text };
    }
    // cat copies its input to its output, so the collected chunks are the bytes the tool was
    // given; a refusal can also come at spawn.
    auto process = spawn_media_process("/bin/cat", {}, *allowed, std::nullopt, std::make_shared<MediaProducerJob>());
    if (!process)
        return { process.error() == outside_root_text(path) ? ReadOutcome::Refused : ReadOutcome::Unexpected, process.error() };
    std::string out;
    for (;;) {
        // Collection stops at the first received value that is not an output chunk.
        auto received = process->output()->receive(10s);
        if (!std::holds_alternative<OutputItem>(received) || !std::holds_alternative<OutputChunk>(std::get<OutputItem>(received)))
            break;
        out += std::get<OutputChunk>(std::get<OutputItem>(received)).bytes;
    }
    close_producer_job(*process);
    return test::classify_bytes(out, inside);
}

TEST(PreviewLinkSwap, NothingOfTheFolderOutsideComesBack)
{
    LinkSwapTree tree({ "a.txt", "a.js", "index.html", "clip.bin" });
    std::string const& root = tree.root();
    // root/index.html lies outside the exchanged folder, so the resources preview opens on a
    // stable entry and each /sub/ request passes through the exchanged folder.
    std::ofstream(root + "/index.html") << "<p>root page</p>";
    test::TestApp app;
    WebPreviewState resources;
    show_web_preview(resources, root + "/index.html", root);
    // The entry file lies in the exchanged folder: it is served from the
    // folder pinned at the open, on every request.
    WebPreviewState entry;
    show_web_preview(entry, tree.in_sub("index.html"), root);

    auto read_command = [&](std::string const& command, std::string const& name) {
        auto path = tree.in_sub(name);
        // command, path and inside are taken by value because path is local to read_command and
        // the lambda is kept in targets.
        return [&app, &root, command, path, inside = LinkSwapTree::inside_text(name)] {
            return classify_answer(app.invoke("main", command, { { "filePath", path }, { "allowedRoot", root } }), path, inside);
        };
    };
    struct Target {
        std::string name;
        std::function<Attempt()> attempt;
        uint64_t attempts;
    };
    // Each target stops at its attempt count or the race's five-second budget, whichever comes
    // first.
    std::vector<Target> const targets = {
        { "preview_text", read_command("preview_text", "a.txt"), 20000 },
        { "preview_head", read_command("preview_head", "a.txt"), 20000 },
        { "preview_binary", read_command("preview_binary", "a.txt"), 20000 },
        { "web preview resource", [&] { return web_request(resources, "/sub/a.js", LinkSwapTree::inside_text("a.js")); }, 50000 },
        { "web preview entry file", [&] { return web_request(entry, "/", LinkSwapTree::inside_text("index.html")); }, 50000 },
        { "media tool input", [&] { return media_tool_input(tree.in_sub("clip.bin"), root, LinkSwapTree::inside_text("clip.bin")); }, 5000 },
    };
    for (auto const& target : targets) {
        SCOPED_TRACE(target.name);
        auto tally = test::race_link_swap(tree, target.attempt, target.attempts);
        test::expect_confined(tally);
        // The exchanger's destructor put the real folder back, so an attempt without exchanges
        // must read the inside file.
        auto quiet = target.attempt();
        EXPECT_EQ(quiet.outcome, ReadOutcome::Inside) << "without an exchange the file reads: " << quiet.answer;
    }
}

}
}
