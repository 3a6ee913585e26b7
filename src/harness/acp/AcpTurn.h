// One chat turn with an agent that speaks the Agent Client Protocol (Codex, Antigravity, OpenCode,
// Cursor, pi): what the turn runner hands the driver, what it gets back, the permission card it
// decides, and the services the driver reaches through narrow seams (program search, analytics,
// the running turn's control slot).
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "harness/acp/OpencodeFirstStarts.h"
#include "harness/histories/ToolEvents.h"
#include "harness/registry/TurnFailure.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"
#include "platform/RunningTurn.h"
#include "records/ActivityItem.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::harness::acp {

// The launch command of one adapter; the first variable is always NO_BROWSER=1.
struct AcpCommand {
  std::string program;
  std::vector<std::string> args;
  platform::EnvPairs env;
  bool operator==(const AcpCommand&) const = default;
};

// One MCP server the agent connects to for the session (standard input/output).
struct AcpMcpServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  platform::EnvPairs env;
};

// The chat's choices that the session part reads.
struct AcpSessionOptions {
  std::optional<std::string> model;
  std::optional<std::string> thought_level;
  // The value for the agent's own mode option (its category "mode"). The turn runner gives the
  // chat's sandbox here, never Lumo's approval mode, which acts through the answers to the
  // agent's permission requests. An agent that offers no mode option refuses a turn that has one.
  std::optional<std::string> mode;
  std::optional<std::string> chat_key;
  std::vector<std::filesystem::path> extra_dirs;
  std::optional<AcpMcpServer> mcp_server;
  bool require_replay = false;
  // A recap of the chat so far, put before the request when the earlier session could not go on,
  // or a cut of undone turns left none; empty when there is nothing to recap.
  std::function<std::string()> recap;
  // Called once the agent has answered the prompt, before its process ends.
  std::function<void()> on_answer;
  // Takes away the chat's permission cards, once the agent can no longer take their answers (it
  // ended, or answered its prompt, while a card waited): their decisions then come back at once.
  // Without it the turn's end waits for the user to answer them.
  std::function<void()> withdraw_permissions;
  // The session to go on with (none: a new one), asked once the turn is ready for its request: a
  // cut of the agent's history done while the agent started may have changed it. Without it the
  // turn goes on with the session it was given.
  std::function<std::optional<std::string>()> session_at_request;
};

struct AcpPermissionOption {
  std::string name;
  std::string kind;  // "allowonce", "allowalways", "rejectonce", "rejectalways"
  bool operator==(const AcpPermissionOption&) const = default;
};

// What the user decides on when an agent asks to run a tool.
struct AcpPermissionCard {
  std::string title;
  std::optional<std::string> tool_kind;
  std::vector<std::string> paths;
  std::optional<std::string> command;
  std::optional<std::string> command_text;
  std::vector<AcpPermissionOption> options;
  std::optional<std::string> scope;  // "external_directory" for folders outside the project
};

struct AcpPermissionChoice {
  std::size_t index = 0;
  bool silent = false;
};

using AcpActivityFn = std::function<void(const records::AcpEvent&)>;
// Called on a blocking worker; nullopt when there is no decision.
using AcpPermissionFn = std::function<std::optional<AcpPermissionChoice>(const AcpPermissionCard&)>;

struct AcpTurnResult {
  std::string session_id;
  std::string reason;  // "cancelled", "refused", or the prompt's stop reason ("endturn", ...)
  std::string reply;
  std::vector<records::PlanItem> plan;
  std::uint64_t tool_calls = 0;
  bool is_error = false;  // a compaction the agent could not make: `reply` holds its words
};

// How a program name is started.
class AcpProgramStart {
 public:
  virtual ~AcpProgramStart() = default;
  // The command that starts `program` (platform::resolve_program with the app's program context).
  virtual platform::CommandSpec resolve_program(std::string_view program) = 0;
};

// Each program started by its name as it is.
class PlainProgramStart final : public AcpProgramStart {
 public:
  platform::CommandSpec resolve_program(std::string_view program) override {
    return platform::CommandSpec{std::string(program), {}, {}, std::nullopt};
  }
};

// The chats' running turns as a protocol turn reaches them.
class AcpRunningTurns {
 public:
  virtual ~AcpRunningTurns() = default;
  // Stores (or with an empty function clears) the steering function in the chat's running turn
  // (TurnRegistry::running_turn_set_control).
  virtual void set_control(std::string_view chat_key, platform::SteerFn steer) = 0;
  // Notes the failure code of the chat's running turn, for that turn's analytics.
  virtual void note_chat_error(std::string_view chat_key, std::string_view code) = 0;
};

// No running turns: the turn can't be steered and its failures aren't noted.
class NoAcpRunningTurns final : public AcpRunningTurns {
 public:
  void set_control(std::string_view, platform::SteerFn) override {}
  void note_chat_error(std::string_view, std::string_view) override {}
};

// What the driver needs of the rest of the program. All must outlive the turn.
struct AcpServices {
  base::Clock& clock;
  base::Logger& log;
  platform::Analytics& analytics;
  // Notes given once per run (the model notice); the app owns one.
  OnceRegister& warned_models;
  AcpProgramStart& programs;
  AcpRunningTurns& turns;
  // OpenCode's first starts on a data folder, one at a time; the app owns it.
  OpencodeFirstStarts& first_starts;
};

// The agents' display names: "Claude Code", "Codex", "Antigravity", "OpenCode", "Cursor", "pi".
std::string_view harness_display_name(records::HarnessId harness);

// Everything the turn task is handed.
struct AcpTurnInputs {
  records::HarnessId harness = records::HarnessId::Codex;
  AcpCommand command;
  std::string folder;
  std::string prompt;
  std::optional<std::string> resume_id;
  AcpActivityFn on_event;
  AcpPermissionFn on_permission;
  AcpSessionOptions options;
  // The chat's running turn, whose stop signal stops this turn; none: a signal of its own.
  std::shared_ptr<platform::RunningTurn> running;
};

// Runs one turn on a runtime of its own, blocking the calling thread. An error is the text the
// turn runner shows.
TurnResult<AcpTurnResult> acp_turn_task(const AcpServices& services, AcpTurnInputs inputs);

}  // namespace lumo::harness::acp
