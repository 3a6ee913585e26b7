// The background update of one agent: whether it can and should be updated now, the command that
// fits its install, the hold while a program of that install runs, the run itself, the judgement
// by the version installed afterwards, and the record, announcement and analytics of the attempt.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "harness/updates/AgentUpdateHooks.h"
#include "harness/updates/AgentUpdateState.h"
#include "harness/updates/UpdateGuard.h"
#include "harness/updates/UpdateRun.h"
#include "platform/PathText.h"
#include "platform/ProcessInfo.h"
#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class Analytics;
struct ProgramContext;
}  // namespace lumo::platform
namespace lumo::store {
class EventSink;
}

namespace lumo::harness {

// Everything one update uses; all of it outlives the updates.
struct AgentUpdateContext {
  AgentUpdates& updates;
  AgentUpdateHooks& hooks;
  // Records each attempt's "agent_update" event.
  platform::Analytics& analytics;
  store::EventSink& events;
  const platform::ProgramContext& programs;
  AgentUpdateFiles files;
  base::Clock& clock;
  base::Logger& log;
  platform::PathStyle style = platform::native_path_style();
  UpdateRunOptions run_options{};
};

struct AgentUpdateOutcome {
  enum class Kind { Skipped, Done, Busy };
  Kind kind = Kind::Skipped;
  bool ok = false;       // Done
  AgentUpdateBusy busy;  // Busy

  static AgentUpdateOutcome skipped() { return {}; }
  static AgentUpdateOutcome done(bool ok) { return {Kind::Done, ok, {}}; }
  static AgentUpdateOutcome busy_with(AgentUpdateBusy busy) { return {Kind::Busy, false, std::move(busy)}; }
  bool operator==(const AgentUpdateOutcome&) const = default;
};

// A failed update to the same version is not tried again within this time.
inline constexpr std::uint64_t kFailedUpdateHoldMs = 86'400'000;

// Updates `agent` to `latest` when it is installed, older, and nothing holds the update back.
// `processes` is the pass's list of running programs, none when it couldn't be taken.
AgentUpdateOutcome update_agent(AgentUpdateContext& context, records::HarnessId agent, std::string_view latest,
                                const std::optional<std::vector<platform::RunningProgram>>& processes);

// Writes the running marker and the head of the agent log; gives the marker's path, or none when
// no marker could be written (the update runs all the same).
std::optional<std::filesystem::path> start_agent_update_record(AgentUpdateContext& context,
                                                               records::HarnessId agent, std::string_view from,
                                                               std::string_view to, std::string_view how,
                                                               std::string_view command_text);

}  // namespace lumo::harness
