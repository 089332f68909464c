/*
 * Parses the compiled-in web preview policy: byte and count limits, a CSP string, and an
 * extension-to-MIME map. Each of these is required exactly once at the top level.
 * web_preview_policy parses it once, on first use, and aborts on failure. mime_for_path looks up a
 * path's lowercased extension in the resulting map.
 */
#include "commands/previews/web/web_preview_policy.hpp"

#include <array>
#include <cstdlib>
#include <map>
#include <zerva/base/json.hpp>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>

#include "commands/previews/web/file_extension.hpp"
#include "commands/previews/web/web_preview_policy_text.hpp"

namespace zerva::desktop {

namespace {

// Each of these five keys must appear exactly once in the top-level object; any other key is
// accepted and ignored.
constexpr std::array<std::string_view, 5> POLICY_KEYS { "maxResourceBytes", "maxTotalBytes", "maxAssets", "csp", "mime" };

// at() relies on the key being present, which the seen check has already ensured. Negative and
// fractional numbers fail is_number_unsigned.
Result<uint64_t, std::string> read_u64(Json const& document, std::string_view key)
{
    auto const& value = document.at(std::string(key));
    if (!value.is_number_unsigned())
        return fail(std::string(key) + ": expected an unsigned 64-bit integer");
    return value.get<uint64_t>();
}

}

Result<WebPreviewPolicy, std::string> parse_web_preview_policy(std::string_view text)
{
    // The parser keeps the last of repeated keys; the callback sees every
    // one, so a repeated policy key is caught.
    std::map<std::string, int, std::less<>> seen;
    // depth 1 limits counting to keys of the top-level object, so a key named "csp" inside mime is
    // not counted.
    auto count_keys = [&seen](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string())
            ++seen[parsed.get<std::string>()];
        return true;
    };
    // The final false turns off exceptions, so a syntax error gives a discarded value instead of
    // throwing.
    auto document = Json::parse(text.begin(), text.end(), count_keys, false);
    if (document.is_discarded())
        return fail(std::string("the policy is not one JSON object"));
    // Valid JSON that is not an object, such as [] or 5, is caught here.
    if (!document.is_object())
        return fail(std::string("the policy is not a JSON object"));
    for (auto key : POLICY_KEYS) {
        auto found = seen.find(key);
        if (found == seen.end())
            return fail("missing field `" + std::string(key) + "`");
        if (found->second > 1)
            return fail("duplicate field `" + std::string(key) + "`");
    }

    WebPreviewPolicy policy;
    policy.max_resource_bytes = TRY(read_u64(document, "maxResourceBytes"));
    policy.max_total_bytes = TRY(read_u64(document, "maxTotalBytes"));
    policy.max_assets = TRY(read_u64(document, "maxAssets"));
    auto const& csp = document.at("csp");
    if (!csp.is_string())
        return fail(std::string("csp: expected a string"));
    policy.csp = csp.get<std::string>();
    auto const& mime = document.at("mime");
    if (!mime.is_object())
        return fail(std::string("mime: expected a map"));
    // Extensions are stored exactly as written, while lookups use the lowercased extension.
    for (auto const& [extension, type] : mime.items()) {
        if (!type.is_string())
            return fail("mime." + extension + ": expected a string");
        policy.mime.emplace(extension, type.get<std::string>());
    }
    return policy;
}

WebPreviewPolicy const& web_preview_policy()
{
    // A function-local static: one thread parses, concurrent first users
    // wait for it; read by any thread until exit.
    static WebPreviewPolicy const policy = [] {
        auto result = parse_web_preview_policy(WEB_PREVIEW_POLICY_TEXT);
        if (!result) {
            logf("compiled web preview policy: {}", result.error());
            std::abort();
        }
        return std::move(*result);
    }();
    return policy;
}

std::optional<std::string> mime_for_path(std::string_view path)
{
    // "dir/Photo.JPG" gives "JPG", which is looked up as "jpg"; a dotfile or a name without an
    // extension has no MIME type.
    auto extension = file_extension(file_name_of(path));
    // An extension that is not valid UTF-8 returns none before any lowercasing.
    if (!extension || !is_valid_utf8(*extension))
        return std::nullopt;
    auto const& mime = web_preview_policy().mime;
    auto found = mime.find(ascii_lower(*extension));
    if (found == mime.end())
        return std::nullopt;
    return found->second;
}

}
