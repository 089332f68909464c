/*
 * Reads the converter's manifest.json in two stages: the text is parsed into a JSON tree, and the
 * tree is then mapped onto OfficeManifest. read_members is the only place that matches keys, and
 * each caller passes a key array and a lambda that switches on the key's index. Errors from both
 * stages pass through describe_json_error together with the source text, so each message can name
 * the place of the fault.
 */
#include "commands/previews/office/office_manifest.hpp"

#include <array>
#include <fmt/format.h>

#include "commands/stores/store_file_json.hpp"

namespace zerva::desktop {

namespace {

// Values above max fail, and so do negative numbers, which are reported by their source text. Any
// other kind fails as the wrong type. For example, schemaVersion 4294967296 with max UINT32_MAX
// gives "invalid value: integer `4294967296`, expected u32".
Result<uint64_t, JsonReadError> read_unsigned(JsonNode const& node, uint64_t max, std::string_view name)
{
    if (node.kind == JsonNode::Kind::Unsigned) {
        if (node.unsigned_value > max)
            return fail(json_error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.unsigned_value, name)));
        return node.unsigned_value;
    }
    if (node.kind == JsonNode::Kind::Negative)
        return fail(json_error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.string, name)));
    return fail(json_invalid_type(node, name));
}

Result<std::string, JsonReadError> read_string(JsonNode const& node)
{
    if (!node.is_string())
        return fail(json_invalid_type(node, "a string"));
    return node.string;
}

// Matches the object's members against `keys`: each once, all present,
// others skipped. `read(index, value)` reads one.
template<size_t N, typename Reader>
Result<void, JsonReadError> read_members(JsonNode const& object, std::array<std::string_view, N> const& keys,
    std::string_view type_name, Reader&& read)
{
    if (!object.is_object())
        return fail(json_invalid_type(object, fmt::format("struct {}", type_name)));
    // There is one flag per key, set the first time that key is read.
    std::array<bool, N> seen {};
    for (auto const& [key, value] : object.members) {
        size_t index = 0;
        while (index < N && keys[index] != key)
            ++index;
        // Keys that are not in the array are skipped without being read.
        if (index == N)
            continue;
        // The duplicate is reported at its second occurrence, after the first one has already been
        // read.
        if (seen[index])
            return fail(json_error_at(value, fmt::format("duplicate field `{}`", key)));
        seen[index] = true;
        TRY_VOID(read(index, value));
    }
    // A missing key is reported at the object, and when several are missing the first in array
    // order is named.
    for (size_t i = 0; i < N; ++i) {
        if (!seen[i])
            return fail(json_error_at(object, fmt::format("missing field `{}`", keys[i])));
    }
    return {};
}

// The order of these keys is the index that the switches in read_entry and read_manifest rely on,
// with the last key taking the default branch. Reordering a key array means reordering its switch.
constexpr std::array<std::string_view, 3> ENTRY_KEYS = { "path", "size", "sha256" };
constexpr std::array<std::string_view, 6> MANIFEST_KEYS = { "schemaVersion", "provider", "version", "buildId", "entry", "files" };

Result<OfficeManifestEntry, JsonReadError> read_entry(JsonNode const& node)
{
    OfficeManifestEntry entry;
    TRY_VOID(read_members(node, ENTRY_KEYS, "Entry", [&](size_t index, JsonNode const& value) -> Result<void, JsonReadError> {
        switch (index) {
        case 0: entry.path = TRY(read_string(value)); break;
        // A size may take the full unsigned 64-bit range.
        case 1: entry.size = TRY(read_unsigned(value, UINT64_MAX, "u64")); break;
        default: entry.sha256 = TRY(read_string(value)); break;
        }
        return {};
    }));
    return entry;
}

Result<std::vector<OfficeManifestEntry>, JsonReadError> read_files(JsonNode const& node)
{
    if (!node.is_array())
        return fail(json_invalid_type(node, "a sequence"));
    std::vector<OfficeManifestEntry> files;
    // The reserve is sized from the item count, and the first item that fails ends the read.
    files.reserve(node.items.size());
    for (auto const& item : node.items)
        files.push_back(TRY(read_entry(item)));
    return files;
}

Result<OfficeManifest, JsonReadError> read_manifest(JsonNode const& root)
{
    OfficeManifest manifest;
    TRY_VOID(read_members(root, MANIFEST_KEYS, "Manifest", [&](size_t index, JsonNode const& value) -> Result<void, JsonReadError> {
        switch (index) {
        // read_unsigned has already bounded the value by UINT32_MAX, so the cast keeps every
        // accepted value.
        case 0: manifest.schema_version = static_cast<uint32_t>(TRY(read_unsigned(value, UINT32_MAX, "u32"))); break;
        case 1: manifest.provider = TRY(read_string(value)); break;
        case 2: manifest.version = TRY(read_string(value)); break;
        case 3: manifest.build_id = TRY(read_string(value)); break;
        case 4: manifest.entry = TRY(read_string(value)); break;
        default: manifest.files = TRY(read_files(value)); break;
        }
        return {};
    }));
    return manifest;
}

}

Result<OfficeManifest, std::string> parse_office_manifest(std::string_view text)
{
    auto tree = read_json_tree(text);
    // A syntax error stops the read before any field is mapped.
    if (!tree)
        return fail(describe_json_error(text, tree.error()));
    auto manifest = read_manifest(*tree);
    if (!manifest)
        return fail(describe_json_error(text, manifest.error()));
    return std::move(*manifest);
}

}
