/*
 * Runs the commands that install, update or sign in agents, GitHub's client and git, mostly in
 * terminal windows the user can watch. An agent request is parsed into an action and an agent, its
 * command line is looked up from the agent's status, and open_agent_terminal records it, marks the
 * statuses stale and opens the window. Each registered handler checks its arguments first and
 * returns a BlockingJob for the slow part, so a bad argument fails before there is a job to run.
 * Jobs hold the command context by reference, so it must outlive them.
 */
#include "commands/AgentTerminalCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "commands/AgentStatusCommands.h"
#include "commands/CommandRegistry.h"
#include "commands/DesktopOpener.h"
#include "harness/Services.h"
#include "harness/actions/AgentTerminalLines.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/AntigravityConnect.h"
#include "harness/updates/AgentUpdateState.h"
#include "harness/updates/UpdateGuard.h"
#include "platform/AgentPrograms.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/ProgramSearch.h"
#include "platform/ShellServices.h"
#include "platform/SystemKind.h"
#include "records/AgentStatus.h"
#include "records/GitHubStatus.h"
#include "terminal/TerminalWindows.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNothingToRun = "there's no command to run for this: nothing was opened";
// -e makes winget match the id exactly, and the two accept flags keep it from stopping to ask
// about its agreements. The same text is quoted to the user when the window can't be opened.
constexpr std::string_view kWingetGitCommand =
    "winget install -e --id Git.Git --source winget --accept-source-agreements --accept-package-agreements";

// Where git comes from when no installer can run here: Git for Windows' page there, the page of
// the system's packages elsewhere.
std::string_view git_download_page(platform::PathStyle style) {
  return style == platform::PathStyle::Windows ? "https://git-scm.com/download/win"
                                               : "https://git-scm.com/download/linux";
}

// Plain, case-sensitive search with no word boundaries: "auth" is also found inside "author", and
// "git.git" does not match "Git.Git".
bool command_has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// winget's Node.js package on Windows; the system's "nodejs" and "npm" packages elsewhere.
bool installs_node(std::string_view command) {
  // The second text needs both packages side by side, in this order and after a space: "apt
  // install nodejs npm" matches, "apt install npm nodejs" does not.
  return command_has(command, "OpenJS.NodeJS") || command_has(command, " nodejs npm");
}


// The agent's status as Lumo last saw it; a probe of that agent when nothing is cached yet.
records::HarnessStatus status_for_terminal(harness::AgentStatusCache& cache, records::HarnessId agent) {
  // The cached status may be older than the last install; update_agent probes directly instead of
  // coming through here.
  if (auto cached = cache.cached_agent_status(agent)) return *cached;
  return cache.probes().detect_harness(agent);
}

// The command of the action from the status record; "" when the action has none for the agent.
std::string action_command(harness::AgentStatusCache& cache, terminal::TerminalWindows& windows,
                           std::optional<records::HarnessId> agent, harness::AgentTerminalAction action) {
  // Only Node.js installs without an agent.
  if (!agent) return harness::node_terminal_command(windows.programs());
  // An empty result is not an error yet: open_agent_terminal refuses it with kNothingToRun.
  return harness::agent_terminal_command(status_for_terminal(cache, *agent), action, windows.programs());
}

// Antigravity's adapter has no install line for a terminal outside Windows: Lumo downloads it
// itself, checks its digest and unpacks it (and a new install is its update).
bool installs_in_app(std::optional<records::HarnessId> agent, harness::AgentTerminalAction action,
                     platform::PathStyle style) {
  // An empty optional never equals Gemini, so a Node request without an agent is false here. Any
  // action outside these three still goes to a terminal.
  return agent == records::HarnessId::Gemini && style != platform::PathStyle::Windows &&
         (action == harness::AgentTerminalAction::Install || action == harness::AgentTerminalAction::Reinstall ||
          action == harness::AgentTerminalAction::Update);
}

// The GitHub client's install and sign-in, which its own status record gives ("gh_install",
// "gh_login"); none for any other action.
std::optional<bool> github_terminal_action(std::string_view action) {
  // The answer has three states: true for install, false for sign-in, and no value for an action
  // that isn't GitHub's. Callers must test whether there is a value, not the value itself, or
  // sign-in would look like no match.
  if (action == "gh_install") return true;
  if (action == "gh_login") return false;
  return std::nullopt;
}

}  // namespace

TerminalPurpose terminal_purpose(std::string_view command, std::optional<records::HarnessId> agent,
                                 platform::PathStyle style) {
  // A known agent settles the purpose, and the command text only decides whether it is a Node.js
  // install made on that agent's behalf. The git and script tests below are reached only without
  // an agent.
  if (agent)
    return installs_node(command) ? TerminalPurpose::node(agent) : TerminalPurpose::for_agent(*agent);
  // The first match wins, so a command that installs both git and Node.js is followed up as git.
  if (command_has(command, "Git.Git")) return TerminalPurpose::git();
  if (installs_node(command)) return TerminalPurpose::node(std::nullopt);
  // Here the agent is recognised from the command alone, so the follow-up still knows which one to
  // check.
  if (terminal::runs_claude_install_script(command, style))
    return TerminalPurpose::for_agent(records::HarnessId::Claude);
  return TerminalPurpose::recheck();
}

std::string_view agent_command_kind(std::string_view command) {
  // Sign-in is tested before update, and the first match decides: "x update && x login" counts as
  // "login", "brew upgrade x" as "update", and "npm i -g x" falls through to "install".
  if (command_has(command, "login") || command_has(command, "auth")) return "login";
  if (command_has(command, "update") || command_has(command, "upgrade")) return "update";
  return "install";
}

AgentTerminalNeeds AgentTerminalNeeds::of(CommandContext& context) {
  // All three members are references into the context, so the result is cheap to copy but must not
  // outlive it.
  return {context.terminal.windows, context.harness.agent_statuses, context.workspace.analytics};
}

Result<void> open_agent_terminal(AgentTerminalNeeds needs, std::string_view command,
                                 std::optional<records::HarnessId> agent) {
  // This comes before the analytics and the invalidation, so a request with nothing to run leaves
  // no trace in either.
  if (base::trim(command).empty()) return Error(std::string(kNothingToRun));
  needs.analytics.track_action("agent_action", "terminal", Json{{"kind", agent_command_kind(command)}});
  // Done before the window opens, so a status read while the command runs isn't served from what
  // was cached earlier. It also happens when opening then fails.
  needs.statuses.invalidate_agent_statuses();
  const TerminalPurpose purpose = terminal_purpose(command, agent, needs.windows.programs().style());
  // The purpose travels with the window, and the follow-up uses it once the command has ended. On
  // failure the message carries the command itself, so the user can still run it by hand.
  if (auto opened = needs.windows.watch_terminal_window(command, purpose); !opened) {
    const bool windows = needs.windows.programs().style() == platform::PathStyle::Windows;
    return opened.error().with_message(
        fmt::format("couldn't open a terminal window ({}). Open {} and run: {}", opened.error().message(),
                    windows ? "PowerShell" : "a terminal", command));
  }
  return {};
}

Result<void> update_agent(CommandContext& context, records::HarnessId agent) {
  AgentTerminalNeeds needs = AgentTerminalNeeds::of(context);
  // Refused up front, so that a terminal update isn't started on top of the background one.
  if (needs.statuses.agent_update_running(agent)) return Error(harness::agent_updating_message(agent));
  const platform::ProgramContext programs = needs.windows.programs();
  // A program inside an application bundle updates by the bundle's own means.
  if (auto program = needs.statuses.probes().find_program(agent))
    if (auto bundle = harness::agent_app_bundle(*program, programs)) {
      // Opening the bundle is the whole job on this path: no terminal window is opened, and a
      // failure to open goes back to the caller.
      TRY(desktop_opener(context)->open_with_shell(base::to_valid_utf8(bundle->string())));
      return {};
    }
  // Probed now and not taken from the cache, because the update command is built from this record
  // and has to fit the agent as it is installed at this moment.
  const records::HarnessStatus fresh = needs.statuses.probes().detect_harness(agent);
  const std::string command =
      harness::agent_terminal_command(fresh, harness::AgentTerminalAction::Update, programs);
  return open_agent_terminal(needs, command, agent);
}

void add_agent_terminal_commands(CommandRegistry& registry) {
  // The page names the agent and what to do; the command line comes from Lumo's own record.
  registry.add_blocking(
      "harness_open_terminal", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        const std::string action_text = TRY(args.get<std::string>("action"));
        const std::optional<std::string> harness = TRY(args.optional<std::string>("harness"));
        // The condition tests for a value, so "gh_login", which yields false, enters this branch
        // too. It comes before the agent actions are parsed, and a harness sent along is not
        // looked at further.
        if (const std::optional<bool> install = github_terminal_action(action_text))
          return BlockingJob([&context, install = *install]() -> Result<JsonText> {
            TRY(open_agent_terminal(AgentTerminalNeeds::of(context),
                                    install ? platform::gh_install_command() : records::kGhLoginCommand,
                                    std::nullopt));
            return JsonText::null();
          });
        const auto action = harness::parse_agent_terminal_action(action_text);
        if (!action) return Error(fmt::format("unknown terminal action {}", action_text));
        std::optional<records::HarnessId> agent;
        if (harness) agent = TRY(agent_argument(*harness));
        // Node is the one action that makes sense without an agent. This check keeps
        // action_command from answering, say, an install request that names no agent with the
        // Node.js command.
        if (!agent && *action != harness::AgentTerminalAction::Node)
          return Error(fmt::format("no agent was given to {}", action_text));
        // The job runs after this handler has returned, so the agent and the action are copied
        // into it.
        return BlockingJob([&context, agent, action = *action]() -> Result<JsonText> {
          AgentTerminalNeeds needs = AgentTerminalNeeds::of(context);
          if (installs_in_app(agent, action, needs.windows.programs().style())) {
            // This path bypasses open_agent_terminal and so records its own analytics, with the
            // kind "install" even when the action is an update.
            needs.analytics.track_action("agent_action", "terminal", Json{{"kind", "install"}});
            TRY(context.harness.antigravity.install_adapter_now());
            return JsonText::null();
          }
          const std::string command = action_command(needs.statuses, needs.windows, agent, action);
          TRY(open_agent_terminal(needs, command, agent));
          return JsonText::null();
        });
      });

  registry.add_blocking(
      "harness_update", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        // Recorded before the name is checked, so a request for an unknown harness is counted as
        // well; the text goes through analytics_value first.
        context.workspace.analytics.track_action("agent_action", "update",
                                                 Json{{"harness", backend::analytics_value(harness)}});
        const records::HarnessId agent = TRY(agent_argument(harness));
        return BlockingJob([&context, agent]() -> Result<JsonText> {
          TRY(update_agent(context, agent));
          return JsonText::null();
        });
      });

  registry.add_blocking("git_install", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    // The opener is obtained while the handler runs and is kept by the job, which needs it only
    // when winget is missing.
    return BlockingJob([&context, desktop = desktop_opener(context)]() -> Result<JsonText> {
      // Both steps come before the choice between page and window, so either way counts as an
      // install and leaves the statuses stale.
      context.workspace.analytics.track_action("agent_action", "terminal", Json{{"kind", "install"}});
      context.harness.agent_statuses.invalidate_agent_statuses();
      terminal::TerminalWindows& windows = context.terminal.windows;
      const platform::ProgramContext programs = windows.programs();
      const std::string_view page = git_download_page(programs.style());
      // The presence of winget decides, not the system alone: a Windows machine without it gets
      // the download page.
      if (!terminal::winget_available(programs)) {
        // With no browser to show the page, the page's address and the usual way to install
        // stand in for it.
        if (auto opened = desktop->open_with_shell(page); !opened)
          return opened.error().with_message(fmt::format(
              "Lumo couldn't open Git's download page ({}). Open {} in a browser{}, then check again.",
              opened.error().message(), page,
              programs.style() == platform::PathStyle::Windows
                  ? " and run Git's installer"
                  : ", or install Git with your system's package manager (for example: sudo apt install "
                    "git)"));
        // The answer is a JSON string, quotes included, that tells the page which way was taken:
        // "link" for the browser, "terminal" for the install window.
        return JsonText{Json("link").dump()};
      }
      // The purpose is given directly instead of being worked out by terminal_purpose, as the
      // command is fixed.
      if (auto opened = windows.watch_terminal_window(kWingetGitCommand, TerminalPurpose::git()); !opened)
        return opened.error().with_message(fmt::format(
            "Lumo couldn't open the install window ({}). Download Git for Windows from {} instead, or open "
            "PowerShell and run: {}",
            opened.error().message(), page, kWingetGitCommand));
      return JsonText{Json("terminal").dump()};
    });
  });

  registry.add_blocking(
      "agent_update_log_open", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        const records::HarnessId agent = TRY(agent_argument(harness));
        const auto log = harness::AgentUpdateFiles(context.data.home()).log_path(agent);
        // There may be no path for the agent, or a path with no file yet; both give the same
        // message, before any job is made.
        if (!log || !platform::is_file(*log))
          return Error(fmt::format("There is no log of an automatic update of {} yet.",
                                   records::harness_facts(agent).name));
        return BlockingJob([desktop = desktop_opener(context), log = *log]() -> Result<JsonText> {
          // A path may hold bytes that aren't valid UTF-8, so it is converted before it goes to
          // the opener as text.
          TRY(desktop->open_with_shell(base::to_valid_utf8(log.string())));
          return JsonText::null();
        });
      });
}

}  // namespace lumo::commands
