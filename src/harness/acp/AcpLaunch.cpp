/*
 * Turns an agent and a prompt into a launch command plus the inputs of one turn, which
 * acp_turn_task then runs. The finder supplies the program paths, so acp_agent_command only
 * decides which program, arguments and variables belong to an agent. run_acp_turn appends the
 * caller's variables, settles the working folder and passes everything on. It doesn't ask for the
 * permission policy itself: the pairs from opencode_permission_env have to arrive in extra_env.
 */
#include "harness/acp/AcpLaunch.h"

#include "base/Text.h"
#include "harness/registry/AgentPackages.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildSearchPath.h"
#include "platform/FileAccess.h"
#include "platform/ProgramContext.h"

#include <fmt/format.h>

namespace lumo::harness::acp {

namespace {

// In OpenCode the last matching rule wins, so the catch-all stands first. ".env.example" matches
// "*.env.*" (ask) and then "*.env.example" (allow), and is allowed; moving that entry forward
// would make it ask.
constexpr std::string_view kAskPolicy =
    R"({"*":"ask","read":{"*":"allow","*.env":"ask","*.env.*":"ask","*.env.example":"allow"},"glob":"allow","grep":"allow","list":"allow","lsp":"allow","todowrite":"allow","skill":"allow","question":"deny","task":"deny","bash":"ask","external_directory":"ask"})";
// Without a "*" entry, tools not named here stay under OpenCode's other settings.
constexpr std::string_view kAskDestructivePolicy = R"({"bash":"ask","external_directory":"ask","task":"deny"})";

}  // namespace

std::optional<std::filesystem::path> NativeLaunchFinder::find_npx() const {
  return platform::find_on_path_dirs({"npx"}, m_context);
}

// The result of the path search is passed on even when empty, so the app lookup runs in both
// cases.
std::optional<std::filesystem::path> NativeLaunchFinder::find_opencode() const {
  return platform::opencode_app_cli(platform::find_on_path_dirs({"opencode"}, m_context), m_context);
}

std::optional<std::filesystem::path> NativeLaunchFinder::find_cursor() const {
  return platform::find_agent_program(m_context);
}

std::string NativeLaunchFinder::path_with_node_of(const std::filesystem::path& npx) const {
  // Behind the children's search path, the folders the agents' check searches too (the tool
  // folders, also those an install made after Lumo started): pi's adapter starts "pi" by its name,
  // and must find the program that the check found and called installed.
  const char separator = m_context.style() == platform::PathStyle::Windows ? ';' : ':';
  // The qualifier is needed: inside this method the bare name would mean the method itself. This
  // part stays first because a search path is read front to back, so folders added later can't put
  // another Node.js before the chosen one.
  std::vector<std::string> parts{
      harness::path_with_node_of(base::path_text(npx), m_context.search_path, m_context.rules)};
  for (const auto& folders : {platform::agent_search_path(m_context), platform::found_on_path(m_context)})
    parts.insert(parts.end(), folders.begin(), folders.end());
  return platform::path_join_unique(parts, separator);
}

std::string NativeLaunchFinder::home_folder() const {
  return m_context.home ? base::path_text(*m_context.home) : std::string();
}

// Gives nothing both for an agent without an adapter here (Claude) and for a program that wasn't
// found; run_acp_turn reports either as NotInstalled.
std::optional<AcpCommand> acp_agent_command(records::HarnessId harness, const AcpLaunchFinder& finder) {
  AcpCommand command;
  command.env.emplace_back("NO_BROWSER", "1");
  std::optional<std::filesystem::path> program;
  // An id without a case leaves `program` empty and ends in the check after the switch.
  switch (harness) {
    case records::HarnessId::Claude:
      return std::nullopt;
    case records::HarnessId::Codex:
    case records::HarnessId::Pi:
      program = finder.find_npx();
      // Checked here as well as after the switch, because the PATH entry below dereferences the
      // program.
      if (!program) return std::nullopt;
      command.args = {"-y", std::string(harness == records::HarnessId::Codex ? kCodexAcpPackage : kPiAcpPackage)};
      // npm reads its cache folder from this variable, which keeps the adapters' packages out of
      // the user's own npm cache.
      command.env.emplace_back("npm_config_cache", finder.home_folder() + "/.lumo/npm-cache");
      command.env.emplace_back("PATH", finder.path_with_node_of(*program));
      break;
    case records::HarnessId::Gemini:
      // NativeLaunchFinder finds nothing here, so this agent starts only with a finder that
      // overrides the search.
      program = finder.find_antigravity();
      break;
    case records::HarnessId::OpenCode:
      program = finder.find_opencode();
      command.args = {"acp"};
      break;
    case records::HarnessId::Cursor:
      program = finder.find_cursor();
      command.args = {"acp"};
      break;
  }
  // OpenCode and Cursor may have their arguments set by now; without a program the half-built
  // command is dropped.
  if (!program) return std::nullopt;
  command.program = base::path_text(*program);
  return command;
}

// An unknown mode gives no pairs, the same as an agent other than OpenCode.
platform::EnvPairs opencode_permission_env(records::HarnessId harness, std::string_view mode) {
  if (harness != records::HarnessId::OpenCode) return {};
  if (mode == "ask") return {{"OPENCODE_PERMISSION", std::string(kAskPolicy)}};
  if (mode == "ask-destructive") return {{"OPENCODE_PERMISSION", std::string(kAskDestructivePolicy)}};
  return {};
}

TurnResult<AcpTurnResult> run_acp_turn(const AcpServices& services, const AcpLaunchFinder& finder,
                                   records::HarnessId harness, std::string_view folder, std::string_view prompt,
                                   std::optional<std::string> resume_id, AcpActivityFn on_event,
                                   AcpPermissionFn on_permission, const platform::EnvPairs& extra_env,
                                   AcpSessionOptions options, std::shared_ptr<platform::RunningTurn> running) {
  std::optional<AcpCommand> command = acp_agent_command(harness, finder);
  if (!command)
    return turn_failure(TurnFailureKind::NotInstalled,
                        fmt::format("{} is not installed (no ACP launcher found)", harness_display_name(harness)));
  command->env.insert(command->env.end(), extra_env.begin(), extra_env.end());
  std::string work = std::string(folder);
  // When the path can't be resolved, the folder is used as it was given.
  if (auto canonical = platform::canonical_path(std::filesystem::path(work)))
    work = base::path_text(*canonical);
  std::string text(prompt);
  // Built after the folder is resolved and before `work` is moved into the inputs, so the prompt
  // names the very folder the turn runs in.
  if (harness == records::HarnessId::Gemini)
    text += fmt::format("\n\n(Your working folder is {} \u2014 run every shell command there.)", work);
  AcpTurnInputs inputs;
  inputs.harness = harness;
  inputs.command = std::move(*command);
  inputs.folder = std::move(work);
  inputs.prompt = std::move(text);
  inputs.resume_id = std::move(resume_id);
  inputs.on_event = std::move(on_event);
  inputs.on_permission = std::move(on_permission);
  inputs.options = std::move(options);
  inputs.running = std::move(running);
  return acp_turn_task(services, std::move(inputs));
}

}  // namespace lumo::harness::acp
