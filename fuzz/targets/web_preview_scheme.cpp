// The web-preview scheme's request handler over a temp folder shaped like
// the tests' (a site with hidden files, links out and to hidden names, a
// FIFO, a second preview beside it): a fuzzed method, accept header, caller and URL. Only the
// preview view on show is answered, only GET and HEAD; what is served is a
// file of the active preview's folder (nothing outside it, nothing hidden, no
// other preview's file, never the link's target); a refusal is a 404 whose
// body is one of the handler's reasons, recorded once in the preview's
// diagnostics; the same request answered twice answers the same.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <fuzz_check.hpp>
#include <sys/stat.h>

#include "commands/previews/web/web_preview_registry.hpp"
#include "commands/previews/web/web_preview_response.hpp"
#include "commands/previews/web/web_preview_scheme.hpp"

using namespace zerva::desktop;
namespace fs = std::filesystem;

namespace {

std::string const TOKEN_A = "aaaaaaaa-1111-2222-3333-444444444444";
std::string const TOKEN_B = "bbbbbbbb-1111-2222-3333-444444444444";
std::string const VIEW_LABEL = "browser-artifact-preview-1-0-abcdef";

// What may be served, each file's bytes distinct; everything else holds
// "SECRET".
std::vector<std::string> const SERVABLE { "<p>A</p>", "js", "png", "css", "%" };

std::vector<std::string_view> const REFUSALS {
    "网页预览已关闭", "资源地址编码无效", "资源地址不是 UTF-8", "资源地址包含控制字符", "资源路径超出网页文件夹",
    "资源不存在", "此资源类型不在网页预览范围内", "资源不是文件", "网页资源超过 20 MB 限制",
    "网页资源超过 512 项 / 100 MB 限制", "网页资源读取时超过大小限制",
};

struct Site {
    std::string root;

    Site()
    {
        std::string pattern = (fs::temp_directory_path() / "zerva-fuzz-web-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        root = fs::canonical(pattern).string();
        write("site/index.html", SERVABLE[0]);
        write("site/app.js", SERVABLE[1]);
        write("site/img/a.png", SERVABLE[2]);
        write("site/a b/%41.css", SERVABLE[3]);
        write("site/\xC3\xBC.js", SERVABLE[4]);
        write("site/readme.md", "SECRET md");
        write("site/.git/config.js", "SECRET git");
        write("site/.env", "SECRET env");
        write("secret.js", "SECRET outside");
        write("other/b.html", "SECRET other preview");
        write("other/b.js", "SECRET other preview");
        fs::create_symlink(root + "/secret.js", root + "/site/out.js");
        fs::create_symlink(root + "/other", root + "/site/other");
        // Links inside to hidden names, and one to a plain name.
        write("site/.hidden/k.js", "SECRET hidden");
        fs::create_symlink(".hidden/k.js", root + "/site/hid.js");
        fs::create_symlink(".hidden", root + "/site/hidlink");
        fs::create_symlink("app.js", root + "/site/alias.js");
        FUZZ_CHECK(::mkfifo((root + "/site/pipe.js").c_str(), 0600) == 0);
    }
    ~Site()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void write(std::string const& relative, std::string const& bytes) const
    {
        fs::create_directories(fs::path(root + "/" + relative).parent_path());
        std::ofstream(root + "/" + relative, std::ios::binary) << bytes;
    }
};

std::string text_of(std::vector<uint8_t> const& bytes)
{
    return { bytes.begin(), bytes.end() };
}

bool same(StaticResponse const& a, StaticResponse const& b)
{
    return a.status == b.status && a.headers == b.headers && a.body == b.body;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Site const site;
    FuzzedDataProvider input(data, size);

    WebPreviewState state;
    FUZZ_CHECK(open_web_preview(state, site.root + "/site/index.html", site.root, TOKEN_A).has_value());
    FUZZ_CHECK(open_web_preview(state, site.root + "/other/b.html", site.root, TOKEN_B).has_value());
    state.active_view = ActiveWebView { .token = TOKEN_A, .label = VIEW_LABEL, .profile_root = "/unused", .profile_folder = "/unused/x" };

    zerva::window::SchemeRequest request;
    static std::array<std::string, 5> const METHODS { "GET", "HEAD", "POST", "get", "OPTIONS" };
    request.method = METHODS[input.ConsumeIntegralInRange<size_t>(0, METHODS.size() - 1)];
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: break;
    case 1: request.headers["accept"] = "*/*"; break;
    case 2: request.headers["accept"] = "text/html,application/xhtml+xml"; break;
    default: request.headers["accept"] = input.ConsumeRandomLengthString(64); break;
    }
    std::string label = input.ConsumeBool() ? VIEW_LABEL : input.ConsumeRandomLengthString(40);
    static std::array<std::string, 5> const PREFIXES { "zerva-preview://localhost/" + TOKEN_A + "/", "zerva-preview://localhost/",
        "zerva-preview://localhost/" + TOKEN_B + "/", "zerva-preview://localhost", "" };
    request.uri = PREFIXES[input.ConsumeIntegralInRange<size_t>(0, PREFIXES.size() - 1)] + input.ConsumeRemainingBytesAsString();

    auto response = serve_web_preview_request(state, label, request);
    auto again = serve_web_preview_request(state, label, request);
    FUZZ_CHECK(same(response, again));

    if (label != VIEW_LABEL) {
        FUZZ_CHECK(response.status == 403 && response.headers.empty() && response.body.empty());
        return 0;
    }
    FUZZ_CHECK(response.headers.size() == 5 && response.headers[0].first == "Content-Type");
    auto body = text_of(response.body);
    FUZZ_CHECK(body.find("SECRET") == std::string::npos);
    switch (response.status) {
    case 200:
        FUZZ_CHECK(request.method == "GET" || request.method == "HEAD");
        if (request.method == "HEAD")
            FUZZ_CHECK(body.empty());
        else
            FUZZ_CHECK(std::find(SERVABLE.begin(), SERVABLE.end(), body) != SERVABLE.end());
        break;
    case 403:
    case 405:
        FUZZ_CHECK(body.empty());
        break;
    case 404:
        FUZZ_CHECK(std::find(REFUSALS.begin(), REFUSALS.end(), body) != REFUSALS.end());
        break;
    default:
        FUZZ_CHECK(false);
    }
    if (response.status == 405)
        FUZZ_CHECK(request.method != "GET" && request.method != "HEAD");

    auto diagnostics = web_preview_diagnostics(state, TOKEN_A);
    FUZZ_CHECK(diagnostics.size() == (response.status == 404 ? 1u : 0u));
    if (response.status == 404)
        FUZZ_CHECK(diagnostics[0].ends_with(": " + body));
    FUZZ_CHECK(web_preview_diagnostics(state, TOKEN_B).empty());
    std::lock_guard guard(state.previews_lock);
    for (auto const& path : state.previews.at(TOKEN_A).served_paths)
        FUZZ_CHECK(path.starts_with(site.root + "/site/") && path.find("/.") == std::string::npos);
    FUZZ_CHECK(state.previews.at(TOKEN_B).served_paths.empty());
    return 0;
}
