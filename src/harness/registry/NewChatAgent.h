// Which agent a new chat gets (the active chat's, the one last used in the project, the user's
// default, else any ready one, with a note when a preferred one was passed over), and which model
// and effort a chat of an agent starts with.
#pragma once

#include "base/Result.h"
#include "platform/Settings.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"
#include "records/Session.h"
#include "store/AgentCatalogSnapshot.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumo::harness {

class AgentStatusCache;

// Not installed without a status or with `installed` false; not signed in when the sign-in kind
// is "none"; otherwise ready.
store::AgentReadiness readiness_in(std::span<const records::HarnessStatus> statuses, records::HarnessId agent);

// Readiness from the cached agent statuses; the first question before any scan runs the scan.
class StatusCacheReadiness final : public store::AgentReadinessSource {
 public:
  explicit StatusCacheReadiness(AgentStatusCache& cache) : m_cache(cache) {}
  store::AgentReadiness harness_readiness(records::HarnessId agent) override;

 private:
  AgentStatusCache& m_cache;
};

struct NewChatAgent {
  records::HarnessId agent = records::HarnessId::Claude;
  // "Using Codex — Claude Code (your default) isn't signed in." when a preferred one was skipped.
  std::optional<std::string> note;
  bool operator==(const NewChatAgent&) const = default;
};

using ReadinessOf = std::function<store::AgentReadiness(records::HarnessId)>;

// The first ready of this chat's agent, the last-used agent and the default agent (each listed
// once, under its first reason), else the first ready of `all`; fails with "No agent is ready —
// install or sign in to one in Settings → Agents." when none is.
Result<NewChatAgent> pick_ready_agent(std::optional<records::HarnessId> chat_agent,
                                      std::optional<records::HarnessId> last_used,
                                      std::optional<records::HarnessId> default_agent,
                                      std::span<const records::HarnessId> all, const ReadinessOf& readiness);

// The settings' "default_agent" ("antigravity" taken for gemini); claude when it is missing, not a
// string or names no agent.
records::HarnessId default_agent_setting(const platform::Settings& settings);
// The agent of the first chat, newest first, whose stored agent id is one.
std::optional<records::HarnessId> last_used_agent(std::span<const records::Session> chats_newest_first);
// The front end's suggestion for a new chat: {"agent": id or null, "note": note, failure or null}.
nlohmann::ordered_json agent_suggestion_value(const Result<NewChatAgent>& choice);

struct AgentDefaults {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool operator==(const AgentDefaults&) const = default;
};

// The stored defaults of "agent_defaults".<agent id>, else the built-in ones (claude "opus" and
// "medium", gemini "gemini-3.8-flash-high"); a stored member that is blank or not a string means
// none, with no built-in fallback.
AgentDefaults agent_defaults_for(const platform::Settings& settings, records::HarnessId agent);

// {"default_agent", "agents": {<id>: {"model", "effort"}}} for the settings page.
nlohmann::ordered_json new_chat_agent(const platform::Settings& settings);

}  // namespace lumo::harness
