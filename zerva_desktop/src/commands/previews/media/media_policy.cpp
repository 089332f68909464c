/*
 * Parses the JSON policy into MediaPolicy in two passes. First a SAX reader builds the DOM while
 * noting syntax errors and the first repeated root key. Then the FIELDS table of member pointers
 * reads each field, with a check chosen by the member's type. media_policy parses the compiled
 * document once into a function-local static and aborts if it does not parse.
 */
#include "commands/previews/media/media_policy.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <variant>
#include <zerva/base/json.hpp>
#include <zerva/base/log.hpp>

namespace zerva::desktop {

namespace {

// A DOM parse that also reports the first key repeated in the root object
// (the DOM itself would silently keep the last value).
struct PolicyReader : nlohmann::detail::json_sax_dom_parser<Json> {
    // Holds the library's message for the first syntax error; parse_error returns false so parsing
    // stops there.
    std::optional<std::string> error;
    std::optional<std::string> duplicate;
    std::set<std::string> root_keys;
    // Objects and arrays both raise depth, and depth is 1 only directly inside the root object, so
    // only the root's keys are checked for repeats.
    int depth { 0 };

    // Passing false turns off the DOM parser's exceptions, so errors reach parse_error instead.
    explicit PolicyReader(Json& result)
        : nlohmann::detail::json_sax_dom_parser<Json>(result, false)
    {
    }
    bool start_object(std::size_t size)
    {
        ++depth;
        return json_sax_dom_parser::start_object(size);
    }
    bool end_object()
    {
        --depth;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t size)
    {
        ++depth;
        return json_sax_dom_parser::start_array(size);
    }
    bool end_array()
    {
        --depth;
        return json_sax_dom_parser::end_array();
    }
    bool key(std::string& name)
    {
        // Only the first repeat is kept, so the report names the earliest one.
        if (depth == 1 && !root_keys.insert(name).second && !duplicate)
            duplicate = name;
        return json_sax_dom_parser::key(name);
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& failure)
    {
        error = failure.what();
        return false;
    }
};

using Member = std::variant<double MediaPolicy::*, uint64_t MediaPolicy::*, std::string MediaPolicy::*>;

// Pairs a key with the member it fills; the variant's alternative picks the check.
struct Field {
    char const* key;
    Member member;
};

// The table's order is the order a missing key is reported in.
Field const FIELDS[] = {
    { "segmentSeconds", &MediaPolicy::segmentSeconds },
    { "maxDurationSeconds", &MediaPolicy::maxDurationSeconds },
    { "maxSegmentBytes", &MediaPolicy::maxSegmentBytes },
    { "maxProbeBytes", &MediaPolicy::maxProbeBytes },
    { "maxPlaylistBytes", &MediaPolicy::maxPlaylistBytes },
    { "prefetchSegments", &MediaPolicy::prefetchSegments },
    { "mergeTailSeconds", &MediaPolicy::mergeTailSeconds },
    { "maxConcurrentJobs", &MediaPolicy::maxConcurrentJobs },
    { "maxQueuedJobs", &MediaPolicy::maxQueuedJobs },
    { "maxSessions", &MediaPolicy::maxSessions },
    { "maxCacheBytes", &MediaPolicy::maxCacheBytes },
    { "probeTimeoutMs", &MediaPolicy::probeTimeoutMs },
    { "segmentTimeoutMs", &MediaPolicy::segmentTimeoutMs },
    { "inputProtocols", &MediaPolicy::inputProtocols },
    { "inputFormats", &MediaPolicy::inputFormats },
};

// Accepts an unsigned integer, or a float with no fraction below 2^64: 6.0 gives 6, while 6.5,
// 1e20 and -1 give nothing. A negative integer is parsed as signed, so it fails the first test and
// is refused too.
std::optional<uint64_t> whole_number(Json const& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^64 itself does not fit.
        if (std::isfinite(d) && d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d)
            return static_cast<uint64_t>(d);
    }
    return std::nullopt;
}

Result<void, std::string> read_field(Json const& value, Field const& field, MediaPolicy& policy)
{
    // if constexpr picks the check per member type: any number for double, whole_number for
    // uint64_t, a string for std::string.
    return std::visit([&](auto member) -> Result<void, std::string> {
        using T = std::remove_reference_t<decltype(policy.*member)>;
        if constexpr (std::is_same_v<T, double>) {
            if (!value.is_number())
                return fail(fmt::format("`{}` must be a number", field.key));
            policy.*member = value.get<double>();
        } else if constexpr (std::is_same_v<T, uint64_t>) {
            auto number = whole_number(value);
            if (!number)
                return fail(fmt::format("`{}` must be a non-negative whole number of 64 bits", field.key));
            policy.*member = *number;
        } else {
            if (!value.is_string())
                return fail(fmt::format("`{}` must be a string", field.key));
            policy.*member = value.get<std::string>();
        }
        return {};
    }, field.member);
}

}

Result<MediaPolicy, std::string> parse_media_policy(std::string_view document)
{
    Json root;
    PolicyReader reader(root);
    // Passing true makes the parse strict, so any text after the one value is a syntax error.
    Json::sax_parse(document.begin(), document.end(), &reader, nlohmann::detail::input_format_t::json, true);
    // Syntax errors are reported before duplicates, and both before the shape of the document is
    // checked.
    if (reader.error)
        return fail(*reader.error);
    if (reader.duplicate)
        return fail(fmt::format("duplicate field `{}`", *reader.duplicate));
    if (!root.is_object())
        return fail(std::string("the policy must be one object"));
    MediaPolicy policy;
    // Fields are taken in table order, so the first missing or ill-typed one in FIELDS is the one
    // reported; keys outside the table are never read.
    for (auto const& field : FIELDS) {
        auto found = root.find(field.key);
        if (found == root.end())
            return fail(fmt::format("missing field `{}`", field.key));
        TRY_VOID(read_field(*found, field, policy));
    }
    return policy;
}

MediaPolicy const& media_policy()
{
    // A function-local static: initialised once, concurrent first callers
    // wait, later reads take no lock.
    static MediaPolicy const policy = [] {
        auto parsed = parse_media_policy(media_policy_document());
        if (!parsed) {
            logf("compiled media policy: {}", parsed.error());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return policy;
}

}
