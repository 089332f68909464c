// The browser pane's absolute-URL parser. A refusal names one of the
// parser's messages. An accepted URL's text is the input trimmed of C0
// controls and spaces at both ends with tabs and newlines removed; its scheme
// is the lower-cased scheme the text begins with; a special scheme but file
// always has a host; a host of a special scheme is lower-case ASCII free of
// forbidden characters, or a bracketed IPv6 address. Parsing the text again,
// or a URL rebuilt from the scheme, host and port, gives the same parts.

#include <fuzz_check.hpp>

#include "commands/browser/absolute_url.hpp"

using namespace zerva::desktop;

namespace {

bool is_special(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

bool same_parts(AbsoluteUrl const& a, AbsoluteUrl const& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto input = zerva::fuzz::as_text(data, size);
    auto parsed = parse_absolute_url(input);
    if (!parsed) {
        auto text = url_error_text(parsed.error());
        FUZZ_CHECK(!text.empty() && text != "invalid URL");
        return 0;
    }
    auto const& url = *parsed;

    std::string_view trimmed = input;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20)
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20)
        trimmed.remove_suffix(1);
    std::string expected;
    for (char c : trimmed) {
        if (c != '\t' && c != '\n' && c != '\r')
            expected += c;
    }
    FUZZ_CHECK(url.text == expected);

    FUZZ_CHECK(!url.scheme.empty() && url.scheme[0] >= 'a' && url.scheme[0] <= 'z');
    for (char c : url.scheme)
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    FUZZ_CHECK(url.text.size() > url.scheme.size() && url.text[url.scheme.size()] == ':');
    for (size_t i = 0; i < url.scheme.size(); ++i)
        FUZZ_CHECK((url.text[i] | 0x20) == url.scheme[i] || url.text[i] == url.scheme[i]);

    bool special = is_special(url.scheme);
    if (special && url.scheme != "file")
        FUZZ_CHECK(url.host && !url.host->empty());
    if (url.port)
        FUZZ_CHECK(url.host && !url.host->empty() && url.scheme != "file");
    if (special && url.host && !url.host->empty() && url.host->front() != '[') {
        for (unsigned char c : *url.host) {
            FUZZ_CHECK(c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z'));
            FUZZ_CHECK(std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) == std::string_view::npos);
        }
    }
    if (url.host && !url.host->empty() && url.host->front() == '[')
        FUZZ_CHECK(url.host->back() == ']');

    auto again = parse_absolute_url(url.text);
    FUZZ_CHECK(again && same_parts(*again, url) && again->text == url.text);

    if (url.host && !url.host->empty() && url.scheme != "file") {
        std::string rebuilt = url.scheme + "://" + *url.host;
        if (url.port)
            rebuilt += ":" + std::to_string(*url.port);
        rebuilt += "/";
        auto reparsed = parse_absolute_url(rebuilt);
        FUZZ_CHECK(reparsed && same_parts(*reparsed, url));
    }
    return 0;
}
