#include "harness/acp/AcpLaunch.h"

#include "base/Text.h"
#include "harness/registry/AgentPackages.h"
#include "platform/AgentPrograms.h"
#include "platform/FileAccess.h"
#include "platform/ProgramContext.h"

#include <fmt/format.h>

namespace lumo::harness::acp {

namespace {

constexpr std::string_view kAskPolicy =
    R"({"*":"ask","read":{"*":"allow","*.env":"ask","*.env.*":"ask","*.env.example":"allow"},"glob":"allow","grep":"allow","list":"allow","lsp":"allow","todowrite":"allow","skill":"allow","question":"deny","task":"deny","bash":"ask","external_directory":"ask"})";
constexpr std::string_view kAskDestructivePolicy = R"({"bash":"ask","external_directory":"ask","task":"deny"})";

}  // namespace

AcpLaunchFinder native_launch_finder(const platform::ProgramContext& context,
                                     std::function<std::optional<std::filesystem::path>()> antigravity) {
  AcpLaunchFinder finder;
  const platform::ProgramContext* ctx = &context;
  finder.npx = [ctx] { return platform::find_on_path_dirs({"npx"}, *ctx); };
  finder.opencode = [ctx] {
    return platform::opencode_app_cli(platform::find_on_path_dirs({"opencode"}, *ctx), *ctx);
  };
  finder.cursor = [ctx] { return platform::find_agent_program(*ctx); };
  finder.antigravity = antigravity ? std::move(antigravity) : [] { return std::optional<std::filesystem::path>(); };
  finder.path_with_node_of = [ctx](const std::filesystem::path& npx) {
    return path_with_node_of(base::path_text(npx), ctx->search_path, ctx->rules);
  };
  finder.home = context.home ? base::path_text(*context.home) : std::string();
  return finder;
}

std::optional<AcpCommand> acp_agent_command(records::HarnessId harness, const AcpLaunchFinder& finder) {
  AcpCommand command;
  command.env.emplace_back("NO_BROWSER", "1");
  auto find = [](const std::function<std::optional<std::filesystem::path>()>& search) {
    return search ? search() : std::nullopt;
  };
  std::optional<std::filesystem::path> program;
  switch (harness) {
    case records::HarnessId::Claude:
      return std::nullopt;
    case records::HarnessId::Codex:
    case records::HarnessId::Pi:
      program = find(finder.npx);
      if (!program) return std::nullopt;
      command.args = {"-y", std::string(harness == records::HarnessId::Codex ? kCodexAcpPackage : kPiAcpPackage)};
      command.env.emplace_back("npm_config_cache", finder.home + "/.lumo/npm-cache");
      command.env.emplace_back("PATH", finder.path_with_node_of ? finder.path_with_node_of(*program) : std::string());
      break;
    case records::HarnessId::Gemini:
      program = find(finder.antigravity);
      break;
    case records::HarnessId::OpenCode:
      program = find(finder.opencode);
      command.args = {"acp"};
      break;
    case records::HarnessId::Cursor:
      program = find(finder.cursor);
      command.args = {"acp"};
      break;
  }
  if (!program) return std::nullopt;
  command.program = base::path_text(*program);
  return command;
}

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
  if (!command) return Error(fmt::format("{} is not installed (no ACP launcher found)", harness_display_name(harness)));
  command->env.insert(command->env.end(), extra_env.begin(), extra_env.end());
  std::string work = std::string(folder);
  if (auto canonical = platform::canonical_path(std::filesystem::path(work)))
    work = base::path_text(*canonical);
  std::string text(prompt);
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
