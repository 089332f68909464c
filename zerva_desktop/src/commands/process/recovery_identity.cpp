/*
 * Reads and writes the JSON form of a process's recovery owner and its journal record.
 * parse_recovery_identity tries the tagged forms through tagged_form, then the two-member legacy
 * form through legacy_form, both relying on has_exactly to reject extra, missing or non-string
 * members. The stored kind lets write_recovery_identity give back the same shape that was read.
 */
#include "commands/process/recovery_identity.hpp"

#include <array>
#include <span>

namespace zerva::desktop {

namespace {

// True when `object` has exactly the members `names`, each a string.
bool has_exactly(Json const& object, std::span<std::string_view const> names)
{
    // The size check makes the match exact: {"teamRunId","turnId","extra"} has three members and
    // fails the legacy form even though both names are present.
    if (object.size() != names.size())
        return false;
    for (auto name : names) {
        auto it = object.find(std::string(name));
        if (it == object.end() || !it->is_string())
            return false;
    }
    return true;
}

std::optional<RecoveryIdentity> tagged_form(Json const& object)
{
    auto kind = object.find("kind");
    if (kind == object.end() || !kind->is_string())
        return std::nullopt;
    static constexpr std::array<std::string_view, 3> conversation { "kind", "runId", "turnId" };
    static constexpr std::array<std::string_view, 3> team { "kind", "teamRunId", "turnId" };
    // A "kind" other than the two known values, or a known one with the wrong members, yields
    // nullopt; such an object then also fails the legacy form, whose two-member count excludes
    // "kind".
    if (*kind == "conversation" && has_exactly(object, conversation))
        return RecoveryIdentity { RecoveryIdentity::Kind::Conversation, object["runId"].get<std::string>(), object["turnId"].get<std::string>() };
    if (*kind == "team" && has_exactly(object, team))
        return RecoveryIdentity { RecoveryIdentity::Kind::Team, object["teamRunId"].get<std::string>(), object["turnId"].get<std::string>() };
    return std::nullopt;
}

std::optional<RecoveryIdentity> legacy_form(Json const& object)
{
    static constexpr std::array<std::string_view, 2> legacy { "teamRunId", "turnId" };
    if (!has_exactly(object, legacy))
        return std::nullopt;
    return RecoveryIdentity { RecoveryIdentity::Kind::LegacyTeam, object["teamRunId"].get<std::string>(), object["turnId"].get<std::string>() };
}

}

Result<RecoveryIdentity, std::string> parse_recovery_identity(Json const& value)
{
    if (value.is_object()) {
        if (auto tagged = tagged_form(value))
            return *tagged;
        if (auto legacy = legacy_form(value))
            return *legacy;
    }
    return fail(std::string(NO_IDENTITY_VARIANT));
}

OrderedJson write_recovery_identity(RecoveryIdentity const& identity)
{
    // OrderedJson keeps insertion order, so "kind" comes first when written and "turnId" always
    // comes last.
    OrderedJson out = OrderedJson::object();
    switch (identity.kind) {
    case RecoveryIdentity::Kind::Conversation:
        out["kind"] = "conversation";
        out["runId"] = identity.run_id;
        break;
    case RecoveryIdentity::Kind::Team:
        out["kind"] = "team";
        out["teamRunId"] = identity.run_id;
        break;
    // No "kind" is written, so a legacy identity that is written out parses back as LegacyTeam.
    case RecoveryIdentity::Kind::LegacyTeam:
        out["teamRunId"] = identity.run_id;
        break;
    }
    out["turnId"] = identity.turn_id;
    return out;
}

OrderedJson write_process_record(ProcessRecord const& record)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = record.id;
    out["pid"] = record.pid;
    out["projectKey"] = record.project_key;
    out["conversationId"] = record.conversation_id;
    out["identity"] = write_recovery_identity(record.identity);
    return out;
}

}
