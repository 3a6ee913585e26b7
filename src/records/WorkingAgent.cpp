/*
 * Builds the JSON that the quit check and the start-up restore hand back. Two key tables give the
 * names and order of the keys, and the shared writer works from them. Two helpers work out the
 * display texts for an agent and its chat, which a Working record then carries.
 */
#include "records/WorkingAgent.h"

#include "records/AgentStatus.h"
#include "records/HarnessId.h"
#include "records/RecordWriter.h"
#include "records/Workspace.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace lumo::records {

template <>
struct RecordKeys<Working> {
  static constexpr auto fields =
      std::make_tuple(key("folder", &Working::folder), key("sid", &Working::sid), key("name", &Working::name),
                      key("agent", &Working::agent), key("harness", &Working::harness));
};

template <>
struct RecordKeys<Restore> {
  static constexpr auto fields = std::make_tuple(
      key("folder", &Restore::folder), key("sid", &Restore::sid), key("hub", &Restore::hub),
      key("voice", &Restore::voice), key("muted", &Restore::muted), key("silent", &Restore::silent));
};

std::string agent_display_name(std::string_view harness) {
  if (auto id = parse_harness_id(harness)) return std::string(harness_facts(*id).name);
  return std::string(harness);
}

std::string working_chat_name(const Workspace* workspace, std::string_view title) {
  // The `naming` flag wins over a name already in the record, so that name stays hidden until the
  // flag is cleared.
  if (workspace && !workspace->implicit) return workspace->naming ? "new chat" : workspace->name;
  if (title.empty()) return "New session";
  return std::string(title);
}

nlohmann::ordered_json working_to_value(const Working& working) {
  return to_json_value(working);
}

std::string restored_state_json(const std::optional<Restore>& state) {
  return to_json_text(state);
}

}  // namespace lumo::records
