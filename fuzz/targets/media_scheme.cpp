// The media scheme's request handler over a temp folder: a media file of
// three segments, all cached, in a session of "main"; a session of another
// view; a session not yet probed. A fuzzed method, caller and path. Only
// "main" is answered and only GET and HEAD; an answer has the four headers
// in order; the playlist is the one the media's duration gives; a segment is
// the cached bytes of the number its path names and no request starts a
// tool run; HEAD has no body.

#include <filesystem>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <fuzz_check.hpp>

#include "commands/previews/media/media_policy.hpp"
#include "commands/previews/media/media_records.hpp"
#include "commands/previews/media/media_scheme.hpp"

using namespace zerva::desktop;
namespace fs = std::filesystem;

namespace {

// PLAYED is a "main" session that is probed and fully cached, FOREIGN is a session of another
// view, and UNPROBED is a "main" session with no source.
std::string const PLAYED = "aaaaaaaa-1111-2222-3333-444444444444";
std::string const FOREIGN = "bbbbbbbb-1111-2222-3333-444444444444";
std::string const UNPROBED = "cccccccc-1111-2222-3333-444444444444";
// The constructor checks that this duration yields exactly three segments under the policy.
constexpr double DURATION = 15;

// Each number gets distinct bytes, so a served body shows which segment was sent; number 1 gives
// "segment 1" followed by 64 'b' characters.
std::string segment_bytes(uint64_t number)
{
    return "segment " + std::to_string(number) + std::string(64, static_cast<char>('a' + number));
}

// Built once as a static and shared by every run, so any request that changed a session would fail
// the checks in later runs.
struct World {
    std::string root;
    std::shared_ptr<MediaState> state;
    uint64_t count { 0 };

    World()
    {
        std::string pattern = (fs::temp_directory_path() / "zerva-fuzz-media-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        // The root is made canonical before the clip path is built from it and passed as the
        // allowed folder, so both are in the same resolved form.
        root = fs::canonical(pattern).string();
        // The file's content is not video; no probe runs, because the duration is set by hand
        // below.
        std::ofstream(root + "/clip.mp4", std::ios::binary) << "not really a video";
        state = std::make_shared<MediaState>(root + "/engine", root + "/cache");
        auto count_or = media_segment_count(DURATION, *state->policy);
        FUZZ_CHECK(count_or && *count_or == 3);
        count = *count_or;

        auto allowed = resolve_allowed_target(root + "/clip.mp4", root);
        FUZZ_CHECK(allowed.has_value());
        auto source = read_media_source(*allowed);
        FUZZ_CHECK(source.has_value());
        source->probe.duration = DURATION;
        auto played = new_media_session("main");
        auto foreign = new_media_session("browser-page-1");
        // Both sessions get the same source and all three segments, with cached_bytes and
        // segment_order kept in step with segments, the books checked after each request.
        for (auto const& session : { played, foreign }) {
            std::lock_guard guard(session->lock);
            FUZZ_CHECK(session->set_source(*source));
            for (uint64_t number = 0; number < count; ++number) {
                auto bytes = std::make_shared<std::string const>(segment_bytes(number));
                session->cached_bytes += bytes->size();
                session->segments.emplace(number, std::move(bytes));
                session->segment_order.push_back(number);
            }
        }
        std::lock_guard guard(state->lock);
        state->sessions.emplace(PLAYED, played);
        state->sessions.emplace(FOREIGN, foreign);
        // A new session with no source set and nothing cached.
        state->sessions.emplace(UNPROBED, new_media_session("main"));
    }
    ~World()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::string_view without_leading_slashes(std::string_view path)
{
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return path;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static World const world;
    FuzzedDataProvider input(data, size);

    MediaRequest request;
    // Lowercase "get" tests that the method match is exact: it is expected to get 405, like POST.
    static std::array<std::string, 4> const METHODS { "GET", "HEAD", "POST", "get" };
    request.method = METHODS[input.ConsumeIntegralInRange<size_t>(0, METHODS.size() - 1)];
    // Half the time the label is "main"; otherwise it is fuzzed, and the fuzzed text may also be
    // "main".
    std::string label = input.ConsumeBool() ? "main" : input.ConsumeRandomLengthString(24);
    // The prefixes steer paths toward each session's playlist and segments; the empty prefix
    // leaves the whole path fuzzed.
    static std::array<std::string, 5> const PREFIXES { "/" + PLAYED + "/", "/" + PLAYED + "/segments/", "/" + FOREIGN + "/",
        "/" + UNPROBED + "/", "" };
    request.path = PREFIXES[input.ConsumeIntegralInRange<size_t>(0, PREFIXES.size() - 1)] + input.ConsumeRemainingBytesAsString();

    auto response = serve_media_request(world.state, label, request);

    // Every response, refusals included, carries exactly these four headers in this order.
    static std::array<std::string_view, 4> const HEADERS { "Content-Type", "Cache-Control", "Access-Control-Allow-Origin", "X-Content-Type-Options" };
    FUZZ_CHECK(response.headers.size() == HEADERS.size());
    for (size_t i = 0; i < HEADERS.size(); ++i)
        FUZZ_CHECK(response.headers[i].first == HEADERS[i]);
    bool head = request.method == "HEAD";
    if (head)
        FUZZ_CHECK(response.body.empty());
    // The label check comes before the method check: a non-"main" POST is expected to be 403, not
    // 405.
    if (label != "main")
        FUZZ_CHECK(response.status == 403);
    else if (!head && request.method != "GET")
        FUZZ_CHECK(response.status == 405);

    auto path = without_leading_slashes(request.path);
    auto const& type = response.headers[0].second;
    // A 200 answer is either the playlist or a segment, told apart by its Content-Type.
    switch (response.status) {
    case 200:
        if (type == "application/vnd.apple.mpegurl") {
            FUZZ_CHECK(path == PLAYED + "/index.m3u8");
            auto playlist = media_playlist(DURATION, *world.state->policy);
            FUZZ_CHECK(playlist && (head || response.body == *playlist));
        } else {
            FUZZ_CHECK(type == "video/mp2t" && path.starts_with(PLAYED + "/segments/"));
            // Skips the token and the ten characters of "/segments/" to reach the segment name.
            auto number = parse_segment_number(path.substr(PLAYED.size() + 10));
            FUZZ_CHECK(number && *number < world.count && (head || response.body == segment_bytes(*number)));
        }
        break;
    case 403:
    case 404:
    case 405:
    case 422:
        // Every refusal is plain text, and its body is non-empty unless the method is HEAD.
        FUZZ_CHECK(type == "text/plain; charset=utf-8" && (head || !response.body.empty()));
        break;
    // Any other status, 500 for example, fails the run.
    default:
        FUZZ_CHECK(false);
    }

    // No request may leave a pending request or a started job, add or drop a session, or evict,
    // add or mark anything in a session.
    FUZZ_CHECK(world.state->pending_requests.load() == 0 && world.state->active_jobs.load() == 0);
    std::lock_guard guard(world.state->lock);
    FUZZ_CHECK(world.state->sessions.size() == 3);
    for (auto const& [token, session] : world.state->sessions) {
        std::lock_guard session_guard(session->lock);
        FUZZ_CHECK(!session->job && !session->stopped && !session->last_error);
        FUZZ_CHECK(session->segments.size() == (token == UNPROBED ? 0 : world.count));
        FUZZ_CHECK(session->segment_order.size() == session->segments.size());
    }
    return 0;
}
