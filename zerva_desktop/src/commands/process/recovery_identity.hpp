#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

namespace zerva::desktop {

// Who owns a process's recoverable output. The kind keeps the JSON form the
// identity came in, so records show it back the same way.
struct RecoveryIdentity {
    enum class Kind { Conversation, Team, LegacyTeam };
    Kind kind { Kind::Conversation };
    std::string run_id;  // "runId", or "teamRunId" for the team kinds
    std::string turn_id; // "turnId"

    [[nodiscard]] bool team_owned() const { return kind != Kind::Conversation; }
};

inline constexpr std::string_view NO_IDENTITY_VARIANT = "data did not match any variant of untagged enum RecoveryIdentity";

// The tagged forms {"kind":"conversation","runId","turnId"} and
// {"kind":"team","teamRunId","turnId"} are tried first, then the legacy form
// {"teamRunId","turnId"}; each takes exactly its members, all strings.
[[nodiscard]] Result<RecoveryIdentity, std::string> parse_recovery_identity(Json const& value);

[[nodiscard]] OrderedJson write_recovery_identity(RecoveryIdentity const& identity);

// Who a journaled process is.
struct ProcessRecord {
    std::string id;
    uint32_t pid { 0 };
    std::string project_key;
    std::string conversation_id;
    RecoveryIdentity identity;
};

// {"id","pid","projectKey","conversationId","identity"} in that order.
[[nodiscard]] OrderedJson write_process_record(ProcessRecord const& record);

}
