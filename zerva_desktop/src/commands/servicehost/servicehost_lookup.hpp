#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/os/io_error.hpp>

namespace zerva::window {
class App;
}

namespace zerva::desktop {

// Where a Node.js program was found.
enum class NodeSource { Env, Bundled, DevCheckout, SystemPath };
[[nodiscard]] std::string_view node_source_text(NodeSource source);

struct NodeBinary {
    // A path, or the bare name "node" that the spawn looks up on PATH.
    std::string program;
    NodeSource source;
};

// ZERVA_NODE_BINARY (trimmed, not checked), then the resource folder's
// runtime/node/bin/node or runtime/node/node, then "node" on PATH.
[[nodiscard]] NodeBinary resolve_node_binary(std::optional<std::string> const& resource_dir);

// An environment variable as unsigned decimal milliseconds ("+" allowed,
// digits only), clamped into [minimum, maximum]; `fallback` (unclamped)
// when missing or malformed.
[[nodiscard]] uint64_t env_millis(char const* name, uint64_t fallback, uint64_t minimum, uint64_t maximum);
// The parsing rule alone, for a value already read.
[[nodiscard]] std::optional<uint64_t> parse_env_millis(std::string_view text);

// The value of an environment variable that is valid UTF-8 and not only
// white space, trimmed.
[[nodiscard]] std::optional<std::string> trimmed_env(char const* name);

// Whether `path` names a regular file, links followed.
[[nodiscard]] bool is_existing_file(std::string const& path);

// The resource folder, or nothing when it cannot be found.
[[nodiscard]] std::optional<std::string> resource_folder(window::App& app);

// The host script: the resource folder's desktop-services/dist/host.bundle.mjs,
// then (development builds only) the checkout's bundle and source entry.
[[nodiscard]] std::optional<std::string> find_host_script(std::optional<std::string> const& resource_dir);

// The sidecars folder handed to the host, or "" when there is none.
[[nodiscard]] std::string resolve_sidecars_dir(window::App& app);

}
