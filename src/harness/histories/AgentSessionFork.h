// A forked chat's own copy of its agent's session, cut where the chat was forked: Claude Code
// resumes the source's session at an earlier message as a new fork of it, Codex goes on from a
// copy of the thread that its app server makes. Other agents can't copy a session; their new chat
// starts fresh and gets the conversation as text.
#pragma once

#include "harness/histories/AgentHistoryCut.h"
#include "records/Session.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::harness {

// Points `forked` (the new chat's record, saved by the caller) at a copy of `source`'s agent
// session cut at `cut` (Unix ms; none: the whole session). True when the new chat's agent
// remembers the conversation up to the fork point, also when the source has no agent session
// (nothing to remember) or the cut lies before its first turn (the new chat's session starts
// empty); false when it can't, and the caller hands the conversation over as text. Without
// `context` no session is read or copied. `work_folder` is the new chat's folder, where Codex's
// server runs. Never fails: only a refused Codex fork is logged.
bool fork_agent_session(const HistoryCutContext* context, std::string_view project_folder,
                        const records::Session& source, records::Session& forked, std::optional<std::uint64_t> cut,
                        const std::filesystem::path& work_folder);

}  // namespace lumo::harness
