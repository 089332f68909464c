/*
 * Finds what the service host needs on disk and in the environment: the Node.js program, the host
 * script and the sidecars folder. Each is tried in a fixed order of places, and the first that
 * exists wins. The resource folder comes from the app's paths, and development checkout candidates
 * exist only when the build defines a root. Millisecond settings are read from the environment as
 * decimals and clamped into a range.
 */
#include <zerva/base/unicode_text.hpp>
#include "commands/servicehost/servicehost_lookup.hpp"

#include <cstdlib>
#include <limits>
#include <vector>
#include <sys/stat.h>
#include <zerva/base/decimal.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/paths.hpp>

#include <zerva/window/app.hpp>
#include "commands/servicehost/diagnostics_text.hpp"
#include <zerva/os/files.hpp>

namespace zerva::desktop {

using namespace diag;

namespace {

// The checkout the shell was built from, in development builds only.
std::optional<std::string> development_root()
{
#ifdef ZERVA_DEV_ROOT
    // ZERVA_DEV_ROOT is a build-time define; without it, every development candidate below is
    // skipped.
    return std::string(ZERVA_DEV_ROOT);
#else
    return std::nullopt;
#endif
}

bool path_exists(std::string const& path)
{
    return os::path_exists(path);
}

}

std::string_view node_source_text(NodeSource source)
{
    switch (source) {
    case NodeSource::Env: return "env";
    case NodeSource::Bundled: return "bundled";
    case NodeSource::DevCheckout: return "dev-checkout";
    case NodeSource::SystemPath: return "system-path";
    }
    // Reached only for a value outside the enum, and then it reads as system-path.
    return "system-path";
}

bool is_existing_file(std::string const& path)
{
    return os::is_regular_file(path);
}

std::optional<std::string> trimmed_env(char const* name)
{
    char const* value = std::getenv(name);
    // An unset value or one that is not valid UTF-8 counts as absent.
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    auto trimmed = trim_unicode_white_space(value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

NodeBinary resolve_node_binary(std::optional<std::string> const& resource_dir)
{
    if (auto program = trimmed_env("ZERVA_NODE_BINARY"))
        return { std::move(*program), NodeSource::Env };
    if (resource_dir) {
        // runtime/node/bin/node is tried before runtime/node/node, and the first regular file
        // wins.
        for (char const* relative : { "runtime/node/bin/node", "runtime/node/node" }) {
            auto candidate = os::join_path(*resource_dir, relative);
            if (is_existing_file(candidate))
                return { lossy_utf8(candidate), NodeSource::Bundled };
        }
    }
    // DevCheckout is never returned by this lookup.
    return { "node", NodeSource::SystemPath };
}

std::optional<uint64_t> parse_env_millis(std::string_view text)
{
    return parse_decimal(text, LeadingPlus::Allowed);
}

// For example, with minimum 100 and maximum 60000: "+250" gives 250, "50" gives 100, and "abc"
// gives the fallback even if the fallback lies outside the range.
uint64_t env_millis(char const* name, uint64_t fallback, uint64_t minimum, uint64_t maximum)
{
    char const* raw = std::getenv(name);
    if (!raw || !is_valid_utf8(raw))
        return fallback;
    auto value = parse_env_millis(raw);
    if (!value)
        return fallback;
    if (*value < minimum)
        return minimum;
    if (*value > maximum)
        return maximum;
    return *value;
}

std::optional<std::string> resource_folder(window::App& app)
{
    auto const& resolve = app.paths().resource_dir;
    if (!resolve)
        return std::nullopt;
    // A resolver that exists can still find no folder; both cases give nullopt.
    auto dir = resolve();
    if (!dir)
        return std::nullopt;
    return *dir;
}

std::optional<std::string> find_host_script(std::optional<std::string> const& resource_dir)
{
    std::vector<std::string> candidates;
    if (resource_dir)
        candidates.push_back(os::join_path(*resource_dir, "desktop-services/dist/host.bundle.mjs"));
    if (auto root = development_root()) {
        candidates.push_back(os::join_path(*root, "desktop-services/dist/host.bundle.mjs"));
        candidates.push_back(os::join_path(*root, "desktop-services/src/host.mjs"));
    }
    // Candidates are tried in the order pushed. So the resource folder's bundle beats the
    // checkout, and the checkout's bundle beats its source entry.
    for (auto& candidate : candidates) {
        if (is_existing_file(candidate))
            return std::move(candidate);
    }
    return std::nullopt;
}

std::string resolve_sidecars_dir(window::App& app)
{
    if (auto resource = resource_folder(app)) {
        auto candidate = os::join_path(*resource, "sidecars");
        if (path_exists(candidate))
            return lossy_utf8(candidate);
    }
    if (auto root = development_root()) {
        auto candidate = os::join_path(*root, "desktop/sidecars");
        if (path_exists(candidate))
            return lossy_utf8(candidate);
    }
    return {};
}

}
