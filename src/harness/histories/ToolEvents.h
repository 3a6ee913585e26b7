// Protocol agents' session updates as activity items: message and thought chunks, tool calls with
// plain kinds, titles and output, plans, command lists and context figures; Antigravity's tool
// table; the command text of a permission request; the choices of a configuration option and
// OpenCode's free model; and the register of notes given once per run.
#pragma once

#include "harness/histories/ToolDisplay.h"
#include "harness/models/ConfigChoices.h"
#include "records/ActivityItem.h"

#include <nlohmann/json_fwd.hpp>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::harness::acp {

// Antigravity's own tool names: the kind word and the target read from the tool's input; nullopt
// for a tool it does not name.
struct ToolKindTarget {
  std::string kind;
  std::string target;
  bool operator==(const ToolKindTarget&) const = default;
};
std::optional<ToolKindTarget> antigravity_tool_kind(std::string_view tool_name, const nlohmann::ordered_json& input);
// The first of `keys` whose value in the input is not blank (a text holding a whole JSON string
// literal is decoded; null is empty; other values are their compact JSON); "" when none.
std::string tool_argument_text(const nlohmann::ordered_json& input, const std::vector<std::string_view>& keys);

// The command a permission request's tool call would run ("command", else "cmd", as an array of
// texts) joined with spaces; nullopt for a shell wrapper or anything else.
std::optional<std::string> permission_command_text(const nlohmann::ordered_json* raw_input,
                                                   const WellKnownFolders& folders);

// The protocol's id of a tool call as items carry it: ToolCallId("<id>").
std::string tool_call_id_text(std::string_view id);

// One `session/update` payload (the `update` object) as at most one activity item.
std::optional<records::AcpEvent> acp_tool_call_event(const nlohmann::ordered_json& update,
                                                     const WellKnownFolders& folders);
std::vector<records::PlanItem> plan_items(const nlohmann::ordered_json& entries);
std::vector<records::Cmd> command_list(const nlohmann::ordered_json& commands);

struct FreeModel {
  std::string id;
  std::string name;
  bool operator==(const FreeModel&) const = default;
};
// "opencode/big-pickle" first, else the first "opencode/…free…" choice.
std::optional<FreeModel> opencode_free_model(const std::vector<ConfigChoice>& choices);

// Keys already noted in this run (the app owns one): true the first time a key is offered, and
// always for no key.
class OnceRegister {
 public:
  bool note_once(const std::optional<std::string>& key);

 private:
  std::mutex m_mutex;
  std::set<std::string, std::less<>> m_keys;
};

}  // namespace lumo::harness::acp
