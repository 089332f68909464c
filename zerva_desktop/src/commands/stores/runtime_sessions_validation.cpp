/*
 * Checks the runtime-sessions document and defines its store profile. Text goes through a size
 * check, then a strict structural read into a Document. After that come the schema number and the
 * per-entry value rules. The structural read demands exact member sets, so an unknown or repeated
 * member fails the whole document. The value rules run over the map, so among several bad entries
 * the one whose id is first in byte order decides the message.
 */
#include <array>
#include <map>
#include <zerva/base/unicode_text.hpp>

#include "commands/stores/store_file_json.hpp"
#include "commands/stores/runtime_sessions.hpp"

namespace zerva::desktop {

namespace {

// Names, limits and messages given to the shared store file code for this document.
constexpr StoreProfile RUNTIME_SESSIONS {
    .data_file = "runtime-sessions.v1.json",
    .lock_file = "runtime-sessions.v1.lock",
    .prefix = "runtime sessions: ",
    .size_limit = RUNTIME_SESSIONS_MAX_BYTES,
    .size_message = "document too large",
    .escape_message = "parent escapes workspace",
    .not_regular_message = "metadata is not a regular file",
    .save_refusal = "only the main webview may write associations",
    .load_refusal = "only the main webview may read associations",
};

enum class State { Creating, Established, Unknown };

struct Binding {
    State state;
    std::string session_id;
    std::string run_id_or_reason;
};

struct Document {
    uint64_t schema_version;
    // Byte order of the ids; a repeated id keeps its later value.
    std::map<std::string, Binding> sessions;
};

// Each listed member exactly once and nothing else; the values in the order
// of `names`.
template<size_t N>
std::optional<std::array<JsonNode const*, N>> exact_members(JsonNode const& object, std::array<std::string_view, N> const& names)
{
    // A member count other than N fails at once. With the loop below refusing unknown and repeated
    // keys, that leaves exactly one of each listed name.
    if (!object.is_object() || object.members.size() != N)
        return std::nullopt;
    std::array<JsonNode const*, N> found {};
    for (auto const& [key, value] : object.members) {
        size_t index = 0;
        while (index < N && names[index] != key)
            ++index;
        // index == N means a key that is not in `names`. A set slot means the key appeared twice.
        if (index == N || found[index])
            return std::nullopt;
        found[index] = &value;
    }
    return found;
}

std::optional<Binding> read_binding(JsonNode const& node)
{
    if (!node.is_object())
        return std::nullopt;
    // The tag is looked up before the exact-member check. A repeated "state" is still refused
    // afterwards by exact_members.
    JsonNode const* tag = nullptr;
    for (auto const& [key, value] : node.members) {
        if (key == "state")
            tag = &value;
    }
    if (!tag || !tag->is_string())
        return std::nullopt;
    auto text_of = [](JsonNode const* value) -> std::optional<std::string> {
        if (!value->is_string())
            return std::nullopt;
        return value->string;
    };
    Binding out {};
    // Each state has its own exact member set. For example, an "established" binding carrying a
    // runId fails, because it has three members where two are allowed.
    if (tag->string == "creating") {
        auto members = exact_members<3>(node, { "state", "sessionId", "runId" });
        if (!members)
            return std::nullopt;
        auto session = text_of((*members)[1]);
        auto run = text_of((*members)[2]);
        if (!session || !run)
            return std::nullopt;
        return Binding { State::Creating, *session, *run };
    }
    if (tag->string == "established") {
        auto members = exact_members<2>(node, { "state", "sessionId" });
        if (!members)
            return std::nullopt;
        auto session = text_of((*members)[1]);
        if (!session)
            return std::nullopt;
        return Binding { State::Established, *session, {} };
    }
    if (tag->string == "unknown") {
        auto members = exact_members<3>(node, { "state", "sessionId", "reason" });
        if (!members)
            return std::nullopt;
        auto session = text_of((*members)[1]);
        auto reason = text_of((*members)[2]);
        if (!session || !reason)
            return std::nullopt;
        return Binding { State::Unknown, *session, *reason };
    }
    return std::nullopt;
}

std::optional<Document> read_document(std::string_view text)
{
    auto tree = read_json_tree(text);
    if (!tree)
        return std::nullopt;
    auto members = exact_members<2>(*tree, { "schemaVersion", "sessions" });
    if (!members)
        return std::nullopt;
    auto const& version = *(*members)[0];
    auto const& sessions = *(*members)[1];
    // Only an unsigned number up to 255 passes here. A value of 2 reads fine and is refused later
    // as "unsupported schema", not as "invalid document".
    if (version.kind != JsonNode::Kind::Unsigned || version.unsigned_value > 255 || !sessions.is_object())
        return std::nullopt;
    Document out { version.unsigned_value, {} };
    for (auto const& [id, value] : sessions.members) {
        auto binding = read_binding(value);
        if (!binding)
            return std::nullopt;
        out.sessions.insert_or_assign(id, std::move(*binding));
    }
    return out;
}

bool is_blank(std::string_view text)
{
    return trim_unicode_white_space(text).empty();
}

bool is_bounded_text(std::string_view text, size_t max_bytes)
{
    // The limit counts bytes, not characters. Text that is only Unicode white space counts as
    // blank and fails, and an embedded NUL fails.
    return text.size() <= max_bytes && !is_blank(text) && text.find('\0') == std::string_view::npos;
}

bool is_session_id(std::string_view id)
{
    constexpr std::string_view PREFIX = "desktop-";
    // Needs the "desktop-" prefix plus at least one more byte, at most 160 bytes in all, and only
    // ASCII letters, digits, '.', '_' and '-'. "desktop-a1" passes, "desktop-" alone is 8 bytes
    // and fails.
    if (id.size() < PREFIX.size() + 1 || id.size() > 160 || id.substr(0, PREFIX.size()) != PREFIX)
        return false;
    for (char c : id) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

bool is_valid_binding(Binding const& binding)
{
    if (!is_session_id(binding.session_id))
        return false;
    if (binding.state == State::Established)
        return true;
    // For creating this checks the runId, and for unknown the reason, each up to 4096 bytes.
    return is_bounded_text(binding.run_id_or_reason, 4096);
}

}

StoreProfile const& runtime_sessions_store()
{
    return RUNTIME_SESSIONS;
}

CommandResult<void> validate_runtime_sessions(std::string_view text)
{
    // Checked before parsing, so an oversized text is never parsed.
    if (text.size() > RUNTIME_SESSIONS_MAX_BYTES)
        return fail(store_error(RUNTIME_SESSIONS, "document too large"));
    auto document = read_document(text);
    if (!document)
        return fail(store_error(RUNTIME_SESSIONS, "invalid document"));
    if (document->schema_version != 1)
        return fail(store_error(RUNTIME_SESSIONS, "unsupported schema"));
    for (auto const& [id, binding] : document->sessions) {
        // Ids are free text up to 512 bytes, unlike the session ids they map to.
        if (id.empty() || !is_bounded_text(id, 512))
            return fail(store_error(RUNTIME_SESSIONS, "invalid conversation id"));
        if (!is_valid_binding(binding))
            return fail(store_error(RUNTIME_SESSIONS, "invalid binding"));
    }
    return {};
}

}
