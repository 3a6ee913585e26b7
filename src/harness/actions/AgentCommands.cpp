/*
 * Builds the commands that install, update, reinstall and sign in the coding agents, in two forms:
 * shell text, mostly PowerShell, and plans whose steps hold a program, its arguments and its
 * environment. The agent's id picks the basic command, and the way the found program was installed
 * can replace it, so that an update reaches that install. `status_commands` combines the text
 * builders for one agent; the plan functions make the same kind of choices separately, so a change
 * to one form does not carry over to the other. An empty text or plan means there is no command to
 * offer.
 */
#include "harness/actions/AgentCommands.h"

#include "base/Text.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"
#include "platform/ProgramContext.h"

namespace lumo::harness {

using records::HarnessId;
using platform::powershell_quote;
using Kind = platform::InstallKind::Kind;

namespace {

// The inner double quotes belong to the PowerShell text: they let `$HOME` expand when the line
// runs, which single quotes would prevent. `npm_env` builds its path from the home it is given
// instead.
constexpr std::string_view kNpmCache = "\"$HOME\\.lumo\\npm-cache\"";

// PowerShell needs the call operator here: a quoted path alone is a string expression that is
// printed, not run.
std::string call_prefix(const std::string& program) {
  return "& " + powershell_quote(program);
}

// Gives an empty text when `texts` has no npm builder; callers pass that on as "no command".
std::string npm_install(const CommandTexts& texts, std::string_view package, std::string_view extra = {}) {
  return texts.npm_global_install ? texts.npm_global_install(package, extra) : std::string();
}

// The in-place npm update of the package: into the folder that holds the program.
std::string in_place_update(const std::filesystem::path& program, std::string_view package, std::string_view extra) {
  return platform::npm_update_command(program, package, extra, platform::PathStyle::Windows);
}

platform::EnvPairs npm_env(const std::filesystem::path& home) {
  return {{"npm_config_cache", (home / ".lumo" / "npm-cache").string()}};
}

// Any id but Codex gets Pi's adapter, so callers must first check that `adapter_package` has a
// value, as `install_plan` does. `-y` keeps npx from asking before it fetches the package.
CommandStep warm_up_step(HarnessId id, const std::filesystem::path& home) {
  std::string pinned = id == HarnessId::Codex ? std::string(kCodexAdapterPackage) + "@" + std::string(kCodexAdapterVersion)
                                              : std::string(kPiAdapterPackage) + "@" + std::string(kPiAdapterVersion);
  return {"npx", {"-y", pinned, "--version"}, npm_env(home)};
}

}  // namespace

// An empty view means the agent has no npm package here, as for Gemini and Cursor; `install_plan`
// then returns an empty plan.
std::string_view agent_npm_package(HarnessId id) {
  switch (id) {
    case HarnessId::Claude: return "@anthropic-ai/claude-code";
    case HarnessId::Codex: return "@openai/codex";
    case HarnessId::OpenCode: return "opencode-ai";
    case HarnessId::Pi: return "@earendil-works/pi-coding-agent";
    default: return {};
  }
}

// This line is for a Unix shell, unlike the PowerShell text of `harness_install_command`.
std::string cursor_install_line() {
  return "curl " + std::string(kCursorShellInstallScript) + " -fsS | bash";
}

std::optional<std::string_view> adapter_package(HarnessId id) {
  if (id == HarnessId::Codex) return kCodexAdapterPackage;
  if (id == HarnessId::Pi) return kPiAdapterPackage;
  return std::nullopt;
}

// Starts with a semicolon, so it must follow a complete command. `$?` holds whether that command
// succeeded, so a failed install fetches no adapter. Naming `npx.cmd` keeps PowerShell from
// choosing the `npx.ps1` script, which an execution policy can block.
std::string adapter_warm_up_suffix(std::string_view package) {
  return "; if ($?) { $env:npm_config_cache=" + std::string(kNpmCache) + "; npx.cmd -y " + powershell_quote(package) +
         " --version }";
}

namespace {

// An install command with nothing to install gets no warm-up either.
std::string with_warm_up(std::string command, std::string_view package) {
  if (command.empty()) return command;
  return command + adapter_warm_up_suffix(package);
}

}  // namespace

// The result can be empty: for the npm agents when `texts` has no npm builder, for Gemini when
// `antigravity_install` is empty. For Codex and Pi the adapter's warm-up is already included, so
// callers must not append it again.
std::string harness_install_command(HarnessId id, const CommandTexts& texts) {
  switch (id) {
    case HarnessId::Claude: return "irm " + std::string(kClaudeInstallScript) + " | iex";
    case HarnessId::Codex: return with_warm_up(npm_install(texts, "@openai/codex"), kCodexAdapterPackage);
    case HarnessId::Gemini: return texts.antigravity_install;
    case HarnessId::OpenCode: return npm_install(texts, "opencode-ai");
    case HarnessId::Cursor: return "irm '" + std::string(kCursorInstallScript) + "' | iex";
    case HarnessId::Pi:
      return with_warm_up(npm_install(texts, "@earendil-works/pi-coding-agent", "--ignore-scripts"), kPiAdapterPackage);
  }
  return {};
}

// Commands such as "claude update" rely on the program being on the PATH; `status_commands` uses
// the found path instead when it has one. No adapter warm-up is added here, except that agents
// which reuse their install text take it as it is.
std::string harness_update_command(HarnessId id, const CommandTexts& texts) {
  switch (id) {
    case HarnessId::Claude: return "claude update";
    case HarnessId::Codex: return npm_install(texts, "@openai/codex@latest");
    case HarnessId::Gemini: return texts.antigravity_install;
    case HarnessId::OpenCode: return "opencode upgrade";
    case HarnessId::Cursor: return harness_install_command(id, texts);
    case HarnessId::Pi: return npm_install(texts, "@earendil-works/pi-coding-agent@latest", "--ignore-scripts");
  }
  return {};
}

std::string harness_login_command(HarnessId id, const std::optional<std::string>& program) {
  std::string_view plain;
  switch (id) {
    case HarnessId::Claude: plain = "claude auth login --claudeai"; break;
    case HarnessId::Codex: plain = "codex login"; break;
    case HarnessId::Gemini: return {};
    case HarnessId::OpenCode: plain = "opencode auth login"; break;
    case HarnessId::Cursor: plain = "cursor-agent login"; break;
    case HarnessId::Pi: plain = "pi"; break;
  }
  if (!program) return std::string(plain);
  // The found path replaces the first word and the rest is kept: "codex login" has its space at 5,
  // so "login" follows the quoted path. "pi" has no space and becomes the call alone.
  std::size_t space = plain.find(' ');
  if (space == std::string_view::npos) return call_prefix(*program);
  return call_prefix(*program) + " " + std::string(plain.substr(space + 1));
}

// `SilentlyContinue` makes a missing winget count as false instead of printing an error. The two
// accept switches keep winget from stopping to ask about its agreements.
std::string node_install_hint() {
  return "if (Get-Command winget.exe -ErrorAction SilentlyContinue) { winget install -e --id OpenJS.NodeJS.LTS "
         "--source winget --accept-source-agreements --accept-package-agreements } else { Write-Output 'winget (App "
         "Installer) is not on this PC, so the Node.js download page is opening. Install the LTS version from there, "
         "then go back to Lumo.'; Start-Process '" +
         std::string(kNodeDownloadPage) + "' }";
}

// Walks up from the real file to the nearest `node_modules` folder and reports whether that is
// writable: for "/opt/n/lib/node_modules/a/cli.js" it tests "/opt/n/lib/node_modules". With no
// program, no real path or no such folder the answer is true, so only a folder found to be
// unwritable rules out the update.
bool can_update_in_place(const std::optional<std::filesystem::path>& program, const platform::ProgramContext& context) {
  if (!program) return true;
  auto real = platform::canonical_path(platform::resolve_agent_program(*program, context));
  if (!real) return true;
  for (std::filesystem::path folder = real->parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (folder.filename() == "node_modules") return platform::folder_is_writable(folder);
    // A root folder is its own parent, so without this check the loop would not end.
    if (folder == folder.parent_path()) break;
  }
  return true;
}

StatusCommands status_commands(HarnessId id, const std::optional<std::filesystem::path>& program,
                               const platform::InstallKind& kind, bool has_adapter, const CommandTexts& texts,
                               const platform::ProgramContext& context) {
  StatusCommands out;
  std::string install_command = harness_install_command(id, texts);
  std::optional<std::string> found;
  if (program) found = base::to_valid_utf8(program->string());

  // The install label.
  if (id == HarnessId::Gemini) {
    out.install = has_adapter ? "Lumo" : "";
  } else if (program) {
    out.install = std::string(kind.label());
    // Only an install of no known kind is looked at more closely, by the folders in its real path.
    // If that path cannot be resolved, the found path is used.
    if (kind.kind == Kind::Other && (id == HarnessId::OpenCode || id == HarnessId::Cursor)) {
      std::string canonical = found.value_or("");
      if (auto real = platform::canonical_path(*program)) canonical = base::to_valid_utf8(real->string());
      // One separator lets the same folder pattern match Windows and Unix paths.
      std::replace(canonical.begin(), canonical.end(), '\\', '/');
      if (id == HarnessId::OpenCode && canonical.find("/.opencode/bin/") != std::string::npos) out.install = "installer";
      if (id == HarnessId::Cursor) {
        std::filesystem::path path(canonical);
        for (const auto& part : path)
          if (part == "cursor-agent" || part.stem() == "cursor-agent") out.install = "installer";
      }
    }
  }

  // The package name becomes part of a command line, so it is used only if it is a valid npm name;
  // otherwise the agent's general commands take over.
  bool valid_package = kind.kind == Kind::Npm && platform::is_valid_npm_package_name(kind.package);
  std::string suffix;
  // Stays empty for agents without an adapter. It is added only to Homebrew and npm reinstalls,
  // since `install_command` brings its own warm-up.
  if (auto package = adapter_package(id)) suffix = adapter_warm_up_suffix(*package);

  // The update command.
  auto installer_update = [&]() -> std::string {
    if (id == HarnessId::Claude) return found ? call_prefix(*found) + " update" : "claude update";
    if (id == HarnessId::OpenCode) return found ? call_prefix(*found) + " upgrade" : "opencode upgrade";
    return harness_update_command(id, texts);
  };
  if (id == HarnessId::Gemini) {
    out.update_command = harness_update_command(id, texts);
  } else {
    switch (kind.kind) {
      case Kind::Homebrew: out.update_command = (kind.cask ? "brew upgrade --cask " : "brew upgrade ") + kind.name; break;
      case Kind::Npm:
        // An npm update cannot write into a folder the user has no rights to, so Claude is then
        // offered its install script instead.
        if (id == HarnessId::Claude && !can_update_in_place(program, context))
          out.update_command = install_command;
        else if (valid_package && program)
          out.update_command = in_place_update(*program, kind.package, "");
        else
          out.update_command = installer_update();
        break;
      case Kind::App: out.update_command = "open " + powershell_quote(kind.bundle); break;
      default: out.update_command = installer_update(); break;
    }
  }

  // The reinstall command.
  if (id == HarnessId::Gemini || !program) {
    out.reinstall_command = install_command;
  } else {
    switch (kind.kind) {
      case Kind::Homebrew:
        out.reinstall_command = (kind.cask ? "brew reinstall --cask " : "brew reinstall ") + kind.name + suffix;
        break;
      case Kind::Npm:
        out.reinstall_command =
            valid_package ? in_place_update(*program, kind.package, id == HarnessId::Pi ? "--ignore-scripts " : "") + suffix
                          : install_command;
        break;
      case Kind::App: out.reinstall_command = "open " + powershell_quote(kind.bundle); break;
      default: out.reinstall_command = install_command; break;
    }
  }
  return out;
}

// Arguments are separate items, so the path is not quoted as in `harness_login_command`. Pi's step
// has no arguments: it just starts the program. Gemini's plan is empty.
CommandPlan login_plan(HarnessId id, const std::optional<std::filesystem::path>& program) {
  std::string name = program ? program->string() : "";
  switch (id) {
    case HarnessId::Claude: return {{program ? name : "claude", {"auth", "login", "--claudeai"}, {}}};
    case HarnessId::Codex: return {{program ? name : "codex", {"login"}, {}}};
    case HarnessId::Gemini: return {};
    case HarnessId::OpenCode: return {{program ? name : "opencode", {"auth", "login"}, {}}};
    case HarnessId::Cursor: return {{program ? name : "cursor-agent", {"login"}, {}}};
    case HarnessId::Pi: return {{program ? name : "pi", {}, {}}};
  }
  return {};
}

// For Codex the plan is `npm install -g --allow-scripts=@openai/codex @openai/codex`, then the
// adapter's warm-up with npx. Claude is installed through npm here, while its text command uses
// the install script.
CommandPlan install_plan(HarnessId id, const std::filesystem::path& home) {
  std::string_view package = agent_npm_package(id);
  if (package.empty()) return {};
  CommandStep install{"npm", {"install", "-g"}, npm_env(home)};
  if (id == HarnessId::Pi)
    install.args.push_back("--ignore-scripts");
  else
    install.args.push_back("--allow-scripts=" + std::string(package));
  install.args.push_back(std::string(package));
  CommandPlan plan{install};
  if (adapter_package(id)) plan.push_back(warm_up_step(id, home));
  return plan;
}

namespace {

// The npm prefix that holds the package's files: the folder above "lib/node_modules/<package>" in
// the path of the file the program really runs; else the folder above the found program's own
// ("<prefix>/bin/<name>"). A program reached through a link of the user's own elsewhere thus
// updates the install it runs, not a new one beside that link.
std::filesystem::path npm_prefix_of(const std::filesystem::path& program,
                                    const std::optional<std::filesystem::path>& real,
                                    std::string_view package) {
  if (real) {
    // The generic form has forward slashes, which the search text needs. The slash after the
    // package keeps "opencode-ai" from matching a longer folder name.
    const std::string text = real->generic_string();
    const std::string needle = "/lib/node_modules/" + std::string(package) + "/";
    // "/opt/n/lib/node_modules/opencode-ai/bin/x" gives "/opt/n". A match at position 0 would give
    // an empty prefix, so it falls through to the program's own path, where "/usr/local/bin/pi"
    // gives "/usr/local".
    if (std::size_t at = text.rfind(needle); at != std::string::npos && at > 0) return text.substr(0, at);
  }
  return program.parent_path().parent_path();
}

}  // namespace

// Homebrew and usable npm installs are updated by their package manager. Other cases, including an
// npm install with no program or an invalid package name, go on to the choices by agent below the
// switch.
CommandPlan update_plan(HarnessId id, const std::optional<std::filesystem::path>& program,
                        const std::optional<std::filesystem::path>& real, const platform::InstallKind& kind,
                        const std::filesystem::path& home) {
  switch (kind.kind) {
    case Kind::Homebrew: {
      CommandStep step{"brew", {"upgrade"}, {}};
      if (kind.cask) step.args.push_back("--cask");
      step.args.push_back(kind.name);
      return {step};
    }
    case Kind::Npm:
      if (program && platform::is_valid_npm_package_name(kind.package)) {
        const std::filesystem::path prefix = npm_prefix_of(*program, real, kind.package);
        // `--prefix` points npm at the install the program belongs to; without it, npm would use
        // its own configured global folder and could leave this copy unchanged.
        CommandStep step{"npm", {"install", "-g", "--prefix", prefix.string()}, npm_env(home)};
        step.args.push_back(id == HarnessId::Pi ? "--ignore-scripts" : "--allow-scripts=" + kind.package);
        step.args.push_back(kind.package + "@latest");
        return {step};
      }
      break;
    default: break;
  }
  if (id == HarnessId::Claude) return {{program ? program->string() : "claude", {"update"}, {}}};
  if (id == HarnessId::OpenCode) return {{program ? program->string() : "opencode", {"upgrade"}, {}}};
  if (id == HarnessId::Gemini || id == HarnessId::Cursor) return {};
  // Codex and Pi end here: installing again stands in for an update, with the adapter's warm-up
  // included.
  return install_plan(id, home);
}

}  // namespace lumo::harness
