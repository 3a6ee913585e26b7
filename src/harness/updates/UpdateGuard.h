// The agents whose program is being updated in the background, and what holds other work back
// meanwhile: whether an update may begin (no chat's turn running, no program of the agent's
// install running), work queued until an agent's update ends, and a chat turn's wait for it.
// The application owns one AgentUpdates and hands it to everything that consults it.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessInfo.h"
#include "records/HarnessId.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {
class TurnRegistry;
}

namespace lumo::harness {

// Path texts of an install, normalised for matching. Program roots are matched with the program
// file of every running process, script roots with the script a running Node.js runs. A root
// ending in "/" matches every path below it; any other only an equal path.
struct InstallRoots {
  std::vector<std::string> programs;
  std::vector<std::string> scripts;
  bool empty() const { return programs.empty() && scripts.empty(); }
  bool operator==(const InstallRoots&) const = default;
};

// "\" to "/", leading "//?/" removed, a network path's two leading slashes kept, every later run
// of "/" made one, all letters lowercased.
std::string normalize_path_for_match(std::string_view path);
// "\" to "/", leading "//?/" removed, all letters lowercased; runs of "/" stay.
std::string lowered_slashed_path(std::string_view path);
// The path normalised for matching with exactly one trailing "/".
std::string path_root_prefix(std::string_view path);
// The arguments of a command line: white space (ASCII and Unicode) separates them outside double
// quotes; a double quote switches quoting and is dropped; "" makes an empty argument.
std::vector<std::string> split_command_line_words(std::string_view command_line);

struct ProgramInUse {
  platform::Pid pid = 0;
  std::string path;  // as the process list holds it
  bool operator==(const ProgramInUse&) const = default;
};
// The first process whose program lies in the install, or a Node.js whose script does.
std::optional<ProgramInUse> find_program_in_use(const std::vector<platform::RunningProgram>& processes,
                                                const InstallRoots& roots);

// Why an update may not begin now.
struct AgentUpdateBusy {
  enum class Kind { Chat, Agent };
  Kind kind = Kind::Chat;
  std::string text;  // Agent: the program that runs, or why the programs couldn't be listed

  static AgentUpdateBusy chat() { return {Kind::Chat, {}}; }
  static AgentUpdateBusy agent(std::string text) { return {Kind::Agent, std::move(text)}; }
  // "Chat", or "Agent(\"<text>\")".
  std::string debug_text() const;
  bool operator==(const AgentUpdateBusy&) const = default;
};

inline constexpr std::string_view kCouldNotListPrograms = "Lumo couldn't list the running programs";

// Work that waits for an agent's update to end.
using DeferredAction = std::move_only_function<void()>;
// The running programs, or none when they can't be listed.
using ProgramLister = std::function<std::optional<std::vector<platform::RunningProgram>>()>;

class AgentUpdates;

// While it lives, its agent counts as being updated. Ending it (or dropping it) removes the
// running marker when it has one, takes the agent out of the set and runs the work queued for it.
class AgentUpdateGuard {
 public:
  AgentUpdateGuard(AgentUpdateGuard&& other) noexcept;
  AgentUpdateGuard& operator=(AgentUpdateGuard&&) = delete;
  AgentUpdateGuard(const AgentUpdateGuard&) = delete;
  ~AgentUpdateGuard();

  records::HarnessId agent() const { return m_agent; }
  void set_marker_path(std::optional<std::filesystem::path> path) { m_marker = std::move(path); }
  const std::optional<std::filesystem::path>& marker_path() const { return m_marker; }
  void end();

 private:
  friend class AgentUpdates;
  AgentUpdateGuard(AgentUpdates& updates, records::HarnessId agent) : m_updates(&updates), m_agent(agent) {}

  AgentUpdates* m_updates;  // null once ended or moved from
  records::HarnessId m_agent;
  std::optional<std::filesystem::path> m_marker;
};

// "Lumo is updating <label> in the background. Try again in a moment." for work refused meanwhile.
std::string agent_updating_message(records::HarnessId agent);

class AgentUpdates {
 public:
  // `turns` is the running-turn registry; `programs` lists the running programs (the system's
  // list in the application).
  AgentUpdates(platform::TurnRegistry& turns, base::Clock& clock, base::Logger& log, ProgramLister programs);
  AgentUpdates(const AgentUpdates&) = delete;
  AgentUpdates& operator=(const AgentUpdates&) = delete;

  bool agent_update_running(records::HarnessId agent) const;
  // Queues the action while the agent is being updated (nothing comes back); otherwise hands it
  // back for the caller to run at once.
  std::optional<DeferredAction> defer_until_update_done(records::HarnessId agent, DeferredAction action);
  // Marks the agent; unmarking also runs its queued actions in order, on this thread, after the
  // set's lock is released.
  void set_agent_update_running(records::HarnessId agent, bool running);

  // Marks the agent as being updated, unless a chat's turn runs (before or just after the
  // marking) or a program of the install runs.
  std::expected<AgentUpdateGuard, AgentUpdateBusy> begin_agent_update(records::HarnessId agent,
                                                                      const InstallRoots& roots);

  // For a chat's turn with `agent`: waits while the agent is being updated, at most 360 s, ending
  // early when the chat's turn is asked to stop. Gives whether the turn goes on (false once it was
  // asked to stop), or the error when the update outlasted the wait.
  std::expected<bool, std::string> wait_for_agent_update(records::HarnessId agent, std::string_view chat);

  bool any_turn_running() const;

 private:
  platform::TurnRegistry& m_turns;
  base::Clock& m_clock;
  base::Logger& m_log;
  ProgramLister m_programs;

  mutable std::mutex m_mutex;
  std::set<records::HarnessId> m_running;
  std::vector<std::pair<records::HarnessId, DeferredAction>> m_deferred;
};

}  // namespace lumo::harness
