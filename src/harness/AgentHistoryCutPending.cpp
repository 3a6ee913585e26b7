// TODO(merge): stand-ins for the agent history cut's readers and Codex's thread fork, which land
// with undo and redo in AgentHistoryCut.cpp. Delete this file when that one is merged: until then
// no agent session is found, so every fork of a chat with an agent session hands the conversation
// over as text.
#include "harness/AgentHistoryCut.h"

namespace lumo::harness {

std::optional<std::filesystem::path> find_claude_session_file(const std::filesystem::path&,
                                                              const std::filesystem::path&, std::string_view) {
  return std::nullopt;
}

HistoryPoint claude_resume_point(std::string_view, std::uint64_t) {
  return {};
}

std::optional<std::filesystem::path> find_codex_rollout(const std::filesystem::path&, std::string_view) {
  return std::nullopt;
}

HistoryPoint codex_turn_before(std::string_view, std::uint64_t) {
  return {};
}

Result<std::string> fork_codex_thread(const HistoryCutContext&, const std::filesystem::path&,
                                      const platform::EnvPairs&, std::string_view, std::string_view) {
  return Error("Codex's thread fork isn't available");
}

}  // namespace lumo::harness
