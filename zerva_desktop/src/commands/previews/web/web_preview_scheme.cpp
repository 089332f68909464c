#include "commands/previews/web/web_preview_scheme.hpp"

#include <cerrno>
#include <zerva/base/hex.hpp>
#include <zerva/base/unicode_text.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/open_beneath.hpp>
#include <zerva/os/paths.hpp>

#include "commands/previews/web/file_extension.hpp"
#include "commands/previews/web/web_preview_policy.hpp"
#include "commands/previews/web/web_preview_registry.hpp"
#include "commands/previews/web/web_preview_url.hpp"

namespace zerva::desktop {

namespace {

struct Refusal {
    std::string text;
};

template<typename T>
using Served = Result<T, Refusal>;

Refusal refuse(std::string text)
{
    return Refusal { std::move(text) };
}

bool accepts_html(window::SchemeRequest const& request)
{
    auto found = request.headers.find("accept");
    if (found == request.headers.end())
        return false;
    for (unsigned char c : found->second) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return found->second.find("text/html") != std::string::npos;
}

Served<std::string> decode_request_path(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        int high = i + 1 < raw.size() ? hex_digit_value(raw[i + 1]) : -1;
        int low = i + 2 < raw.size() ? hex_digit_value(raw[i + 2]) : -1;
        if (high < 0 || low < 0)
            return fail(refuse("资源地址编码无效"));
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!is_valid_utf8(out))
        return fail(refuse("资源地址不是 UTF-8"));
    return out;
}

bool has_control_character(std::string_view text)
{
    while (!text.empty()) {
        auto scalar = decode_utf8_scalar(text);
        if (is_control_scalar(scalar.value))
            return true;
        text.remove_prefix(scalar.length);
    }
    return false;
}

// Whether a segment of `path` between `separators` begins with "."
// (.git, .env): such names are never served.
bool has_hidden_segment(std::string_view path, std::string_view separators)
{
    size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of(separators, start);
        auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!segment.empty() && segment[0] == '.')
            return true;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Read as a relative path of the other platform the front end runs on as
// well: "\" separates, a drive prefix or a root escapes, and so do "." and
// "..", and hidden names are refused.
bool leaves_the_folder(std::string_view path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
        return true;
    return has_hidden_segment(path, "/\\");
}

bool has_no_extension(std::string_view decoded)
{
    auto last = decoded.substr(decoded.find_last_of("/\\") == std::string_view::npos ? 0 : decoded.find_last_of("/\\") + 1);
    return !file_extension(last).has_value();
}

struct PreviewFiles {
    os::PinnedRoot folder;
    std::string entry_file;
};

Served<PreviewFiles> active_preview_files(WebPreviewState& state, std::string const& token)
{
    std::lock_guard guard(state.previews_lock);
    auto found = state.previews.find(token);
    if (found == state.previews.end())
        return fail(refuse("网页预览已关闭"));
    return PreviewFiles { { found->second.folder, found->second.folder_identity }, found->second.entry_file };
}

Served<std::string> choose_target(PreviewFiles const& files, std::string const& decoded, bool html_accepted)
{
    if (decoded.empty())
        return files.entry_file;
    auto target = os::canonical_path(os::join_path(files.folder.path, decoded));
    if (target)
        return std::move(*target);
    // Client-side routes of single-page applications are paths without an
    // extension that a browser navigates to.
    if (html_accepted && has_no_extension(decoded))
        return files.entry_file;
    return fail(refuse("资源不存在"));
}

// Counts the resource against the preview's limits the first time it is
// served; the check and the update are one hold of the lock, so concurrent
// requests can neither pass the limits nor count a path twice.
Served<void> count_resource(WebPreviewState& state, std::string const& token, std::string const& target, uint64_t size)
{
    auto const& policy = web_preview_policy();
    std::lock_guard guard(state.previews_lock);
    auto found = state.previews.find(token);
    if (found == state.previews.end())
        return fail(refuse("网页预览已关闭"));
    auto& preview = found->second;
    if (preview.served_paths.contains(target))
        return {};
    if (preview.served_paths.size() >= policy.max_assets || preview.served_bytes + size > policy.max_total_bytes)
        return fail(refuse("网页资源超过 512 项 / 100 MB 限制"));
    preview.served_paths.insert(target);
    preview.served_bytes += size;
    return {};
}

struct Resource {
    std::string mime;
    std::vector<uint8_t> bytes;
};

Served<Resource> serve_resource(WebPreviewState& state, std::string const& token, std::string_view raw_path, bool html_accepted)
{
    auto const& policy = web_preview_policy();
    auto files = TRY(active_preview_files(state, token));
    auto decoded = TRY(decode_request_path(raw_path));
    if (has_control_character(decoded))
        return fail(refuse("资源地址包含控制字符"));
    if (leaves_the_folder(decoded))
        return fail(refuse("资源路径超出网页文件夹"));
    auto target = TRY(choose_target(files, decoded, html_accepted));
    // Canonicalisation resolved every link: one leading out is caught here,
    // and so is one to a hidden name inside ("app.js" -> ".env").
    if (target == files.folder.path || !os::path_is_inside(files.folder.path, target))
        return fail(refuse("资源路径超出网页文件夹"));
    if (target != files.entry_file && has_hidden_segment(std::string_view(target).substr(files.folder.path.size()), "/"))
        return fail(refuse("资源路径超出网页文件夹"));
    auto mime = mime_for_path(target);
    if (!mime)
        return fail(refuse("此资源类型不在网页预览范围内"));

    // Opened through the folder pinned at the open, the entry file too: a
    // link swapped in since the canonicalisation above (or since the open,
    // in place of the entry file) leads out and is refused. Without
    // blocking and checked on the descriptor: a FIFO would hold this thread
    // forever, a device would never end.
    auto fd = os::open_beneath(files.folder, target);
    if (!fd) {
        auto const& error = fd.error().io;
        if (fd.error().failure == os::BeneathFailure::OutsideRoot)
            return fail(refuse("资源路径超出网页文件夹"));
        if (error.kind() == os::IoErrorKind::InvalidInput && error.display() == os::NOT_REGULAR_FILE_MESSAGE)
            return fail(refuse("资源不是文件"));
        return fail(refuse(error.display()));
    }
    auto info = os::stat_fd(fd->get());
    if (!info)
        return fail(refuse(info.error().display()));
    auto size = static_cast<uint64_t>(info->st_size);
    if (size > policy.max_resource_bytes)
        return fail(refuse("网页资源超过 20 MB 限制"));
    TRY_VOID(count_resource(state, token, target, size));
    auto bytes = os::read_capped_bytes(fd->get(), policy.max_resource_bytes, size);
    if (!bytes)
        return fail(refuse(bytes.error().display()));
    if (bytes->size() > policy.max_resource_bytes)
        return fail(refuse("网页资源读取时超过大小限制"));
    return Resource { std::move(*mime), std::move(*bytes) };
}

std::string_view strip_leading_slashes(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return path;
}

}

StaticResponse serve_web_preview_request(WebPreviewState& state, std::string const& label, window::SchemeRequest const& request)
{
    std::string active_token;
    {
        std::lock_guard guard(state.active_view_lock);
        if (!state.active_view || state.active_view->label != label)
            return bare_response(403);
        active_token = state.active_view->token;
    }

    auto path = url_path(request.uri);
    std::string_view rest = strip_leading_slashes(path);
    std::string_view raw_path = rest;
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        std::string first(rest.substr(0, slash));
        bool registered = false;
        {
            std::lock_guard guard(state.previews_lock);
            registered = state.previews.contains(first);
        }
        if (registered && first != active_token)
            return build_static_response(403, "text/plain", {});
        if (registered)
            raw_path = rest.substr(slash + 1);
    }

    if (request.method != "GET" && request.method != "HEAD")
        return build_static_response(405, "text/plain", {});

    auto served = serve_resource(state, active_token, raw_path, accepts_html(request));
    if (!served) {
        auto text = std::move(served.error().text);
        record_web_preview_diagnostic(state, active_token, std::string(raw_path) + ": " + text);
        return build_static_response(404, "text/plain; charset=utf-8", std::vector<uint8_t>(text.begin(), text.end()));
    }
    if (request.method == "HEAD")
        served->bytes.clear();
    return build_static_response(200, std::move(served->mime), std::move(served->bytes));
}

}
