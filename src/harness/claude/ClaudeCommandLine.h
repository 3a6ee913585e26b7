// The argument list and the extra environment entry every Claude Code process of a chat starts
// with, the chat's permission mode in Claude Code's terms, the MCP configuration that puts the
// permission helper in front of Claude Code, and the check that Claude Code will find Git Bash.
#pragma once

#include "platform/ProcessCommand.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
struct ProgramContext;
}  // namespace lumo::platform

namespace lumo::harness {

// What a Claude Code turn is told about its chat (made from the chat's record by the turn runner).
struct TurnSpec {
  std::string sid;
  std::string cwd;  // the chat's work folder; empty: the project folder
  std::string permission_mode;  // "auto", "ask-destructive", "ask" or "plan"
  std::optional<std::string> harness_session_id;
  std::optional<std::string> model;
  std::optional<std::string> account;
  std::optional<std::string> effort;
  std::optional<std::string> title;  // absent when empty or named by the agent itself
  std::optional<std::string> claude_resume_at;
  // Called once Claude Code's final result line is read, before its process has ended.
  std::function<void()> on_result;
  // Called once the process that runs the turn is known (started for it or kept from the last
  // turn), with its process id, before the chat's record says "running" and the request goes.
  std::function<void(int pid)> on_agent_process;
};

// The permission helper as the command line names it: the command that runs it (its program and
// arguments, as `helper_script_command` gives them for the helper's path) and the two folders it
// serves.
struct PermitServer {
  platform::CommandSpec command;
  std::filesystem::path project_data_dir;
  std::filesystem::path session_dir;
};

struct ClaudeCommandLine {
  std::vector<std::string> args;  // without the program
  platform::EnvPairs env;         // at most CLAUDE_CODE_EFFORT_LEVEL
};

ClaudeCommandLine claude_command_line(const TurnSpec& spec, bool auto_mode_unavailable,
                                      const std::optional<PermitServer>& permit);
// Two or four arguments: "--permission-mode", the mode, and for some modes "--allowedTools" and
// its list. The mode is compared exactly.
std::vector<std::string> claude_permission_args(std::string_view permission_mode, bool auto_mode_unavailable);
// The text after "--permission-mode" for the chat's mode.
std::string claude_mode_value(std::string_view permission_mode, bool auto_mode_unavailable);
// The one-line MCP configuration that serves "mcp__lumo__permit" from the helper.
std::string permit_mcp_config(const PermitServer& permit);

enum class GitBashState { Ok, Missing, BadSetting };
struct GitBashCheck {
  GitBashState state = GitBashState::Ok;
  std::string setting;  // CLAUDE_CODE_GIT_BASH_PATH's text, for BadSetting
  bool operator==(const GitBashCheck&) const = default;
};
GitBashCheck claude_git_bash_check(const platform::ProgramContext& context);
// The turn's error text for a failed check; nullopt for Ok.
std::optional<std::string> git_bash_check_error(const GitBashCheck& check);

}  // namespace lumo::harness
