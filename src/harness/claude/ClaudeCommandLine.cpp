/*
 * Builds what a Claude Code process is started with from a chat's TurnSpec: its arguments, one
 * optional environment entry and the inline JSON that registers the permission helper.
 * claude_command_line joins the parts, taking the permission arguments and the helper's
 * configuration from the functions before it. The Git Bash check stands apart: it yields a state,
 * which git_bash_check_error turns into text for the user.
 */
#include "harness/claude/ClaudeCommandLine.h"

#include "base/JsonWriter.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/GitDiscovery.h"
#include "platform/ProgramContext.h"

namespace lumo::harness {

namespace {

// A value that is set but blank counts as absent, so no option is passed with an empty value.
bool given(const std::optional<std::string>& value) {
  return value && !base::is_blank(*value);
}

}  // namespace

std::string claude_mode_value(std::string_view mode, bool auto_mode_unavailable) {
  if (mode == "ask") return "default";
  if (mode == "plan") return "plan";
  if (mode == "ask-destructive") return "acceptEdits";
  // Any text not matched above lands here, so an empty or unknown mode is treated like "auto".
  return auto_mode_unavailable ? "acceptEdits" : "auto";
}

std::vector<std::string> claude_permission_args(std::string_view mode, bool auto_mode_unavailable) {
  std::vector<std::string> args{"--permission-mode", claude_mode_value(mode, auto_mode_unavailable)};
  if (mode == "ask") return args;
  const bool fallback = mode != "plan" && mode != "ask-destructive" && auto_mode_unavailable;
  args.push_back("--allowedTools");
  args.push_back(fallback ? "Bash,WebFetch,WebSearch" : "WebFetch,WebSearch");
  return args;
}

std::string permit_mcp_config(const PermitServer& permit) {
  const platform::CommandSpec& command = permit.command;
  base::JsonWriter w;
  w.begin_object();
  w.key("mcpServers");
  w.begin_object();
  // This server name is the middle part of mcp__lumo__permit in claude_command_line, so the two
  // must change together.
  w.key("lumo");
  w.begin_object();
  w.key("command");
  w.string(base::to_valid_utf8(command.program));
  w.key("args");
  w.begin_array();
  for (const std::string& arg : command.args) w.string(arg);
  w.end_array();
  w.key("env");
  w.begin_object();
  w.key("LUMO_DIR");
  w.string(base::path_text(permit.project_data_dir));
  w.key("LUMO_SESSION_DIR");
  w.string(base::path_text(permit.session_dir));
  w.end_object();
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take();
}

ClaudeCommandLine claude_command_line(const TurnSpec& spec, bool auto_mode_unavailable,
                                      const std::optional<PermitServer>& permit) {
  ClaudeCommandLine line;
  auto& args = line.args;
  args = {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
          "--include-partial-messages"};
  for (std::string& arg : claude_permission_args(spec.permission_mode, auto_mode_unavailable))
    args.push_back(std::move(arg));
  // The configuration and the prompt tool go in as a pair, because the tool's name refers to the
  // server the configuration defines.
  if (permit) {
    args.push_back("--mcp-config");
    args.push_back(permit_mcp_config(*permit));
    args.push_back("--permission-prompt-tool");
    args.push_back("mcp__lumo__permit");
  }
  if (given(spec.model)) {
    args.push_back("--model");
    args.push_back(*spec.model);
  }
  if (given(spec.title)) {
    args.push_back("--name");
    args.push_back(*spec.title);
  }
  if (spec.harness_session_id) {
    args.push_back("--resume");
    args.push_back(*spec.harness_session_id);
    // Resuming at an earlier point forks, so the continued conversation gets its own session and
    // the resumed one stays as it was.
    if (spec.claude_resume_at) {
      args.push_back("--resume-session-at");
      args.push_back(*spec.claude_resume_at);
      args.push_back("--fork-session");
    }
  } else {
    args.push_back("--session-id");
    // A first session normally takes the chat's own id. If a resume point is set without a session
    // to resume, a fresh UUID keeps the new session from using that id.
    args.push_back(spec.claude_resume_at ? base::new_uuid_v4() : spec.sid);
  }
  if (given(spec.effort)) line.env.emplace_back("CLAUDE_CODE_EFFORT_LEVEL", *spec.effort);
  return line;
}

GitBashCheck claude_git_bash_check(const platform::ProgramContext& context) {
  const std::optional<platform::GitBashEnv> setting = platform::git_bash_path_env(context.env);
  // The search runs in every case; it counts only without a setting.
  const bool found = platform::find_git_bash(context).has_value();
  // A setting decides alone: an invalid one fails the check even if the search found a Git Bash.
  if (setting) {
    if (setting->valid) return {};
    return {GitBashState::BadSetting, base::path_text(setting->path)};
  }
  return found ? GitBashCheck{} : GitBashCheck{GitBashState::Missing, ""};
}

std::optional<std::string> git_bash_check_error(const GitBashCheck& check) {
  switch (check.state) {
    case GitBashState::Ok:
      return std::nullopt;
    case GitBashState::Missing:
      return "Claude Code needs Git for Windows to run (it runs its tools in Git Bash): install it with Install "
             "Git for Windows in Lumo, or download it from https://git-scm.com/downloads/win, then Lumo checks "
             "again.";
    case GitBashState::BadSetting:
      return "Claude Code is told its Git Bash is at " + check.setting +
             " (CLAUDE_CODE_GIT_BASH_PATH), but there's no such file: correct that setting or remove it, then "
             "check again.";
  }
  return std::nullopt;
}

}  // namespace lumo::harness
