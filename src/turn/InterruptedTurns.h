// The chats whose agent turn a quit or a crash cut off: their records still say "running" when
// Lumo starts again. Each becomes idle and gets an "interrupted" transcript entry that offers a
// request to check where the agent got to and continue.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

inline constexpr std::string_view kInterruptedContinue =
    "Lumo was closed in the middle of your last turn — check where you got to and continue.";

// The "interrupted" entry {"kind","text","continue","ts"} of a turn of `harness` (the chat's agent
// id as stored) that Lumo's end cut off, at `now_ms`.
nlohmann::ordered_json interrupted_entry(std::string_view harness, std::uint64_t now_ms);

// The chat's note of its running agent process, "agent-process.json" {"pid", "start"} in the chat's
// folder: written when the agent's process is known, removed when the attempt ends. A note that
// outlives Lumo names the agent a killed Lumo left running.
inline constexpr std::string_view kAgentProcessFile = "agent-process.json";
void note_agent_process(const platform::DataFolder& data, std::string_view folder, std::string_view sid, int pid);
void forget_agent_process(const platform::DataFolder& data, std::string_view folder, std::string_view sid);

// Marks the project's chats (`chats`, as listed) whose status is exactly "running": each gets its
// "interrupted" entry {"kind","text","continue","ts"}, then becomes "idle"; their ids, in list
// order. A chat whose entry can't be written keeps "running" and is not counted. The agent process a chat's note names is ended with its descendants, when it is
// still the same process (pid and start time), so that no agent goes on working with nobody
// reading it. This run may already work meanwhile: a chat for which `running_now` tells of a
// turn of this run is left as it is, and one whose record no longer says "running" once its
// lock is held keeps its status.
std::vector<std::string> resume_after_restart(const platform::DataFolder& data, std::string_view folder,
                                              const std::vector<records::Session>& chats,
                                              const std::function<bool(std::string_view sid)>& running_now);

}  // namespace lumo::turn
