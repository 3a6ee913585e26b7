// The command lines that install, update, repair and sign in each agent, and the label of how a
// program was installed. The texts are PowerShell lines, as the front end shows them and a
// Windows terminal would run them; what runs on this system is a plan of argument vectors built
// from the same facts (npm, npx, brew or the agent's own program), never a shell string.
#pragma once

#include "platform/AgentPrograms.h"
#include "platform/ProcessCommand.h"
#include "records/HarnessId.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness {

inline constexpr std::string_view kClaudeInstallScript = "https://claude.ai/install.ps1";
inline constexpr std::string_view kCursorInstallScript = "https://cursor.com/install?win32=true";
// Cursor's own installer for Linux and macOS, a shell script: the way Cursor documents its CLI's
// install there ("curl https://cursor.com/install -fsS | bash").
inline constexpr std::string_view kCursorShellInstallScript = "https://cursor.com/install";
inline constexpr std::string_view kNodeDownloadPage = "https://nodejs.org/en/download";

// The protocol adapters that run through npx, with the versions Lumo runs.
inline constexpr std::string_view kCodexAdapterPackage = "@agentclientprotocol/codex-acp";
inline constexpr std::string_view kCodexAdapterVersion = "2.13.0";
inline constexpr std::string_view kPiAdapterPackage = "pi-acp";
inline constexpr std::string_view kPiAdapterVersion = "0.0.34";
// The adapter package warmed up after an install: Codex's and pi's; none for the others.
std::optional<std::string_view> adapter_package(records::HarnessId id);

// The PowerShell line that installs a package globally with Lumo's npm cache (the account code's
// npm_global_install_command): (package, extra npm arguments) -> text.
using NpmGlobalInstall = std::function<std::string(std::string_view package, std::string_view extra)>;

struct CommandTexts {
  NpmGlobalInstall npm_global_install;
  // The install command of the Antigravity adapter's latest release ("" when refused).
  std::string antigravity_install;
};

// "; if ($?) { $env:npm_config_cache=\"$HOME\.lumo\npm-cache\"; npx.cmd -y '<package>' --version }"
std::string adapter_warm_up_suffix(std::string_view package);
std::string harness_install_command(records::HarnessId id, const CommandTexts& texts);
std::string harness_update_command(records::HarnessId id, const CommandTexts& texts);
// The sign-in command; with a program, its first word becomes "& '<program>'". Empty for
// Antigravity, which signs in from inside Lumo.
std::string harness_login_command(records::HarnessId id, const std::optional<std::string>& program = std::nullopt);
// The script that installs Node.js (winget, else the download page).
std::string node_install_hint();

// Whether an npm-installed program can be updated where it is: the "node_modules" folder above
// its real file can be written (true without a program or such a folder).
bool can_update_in_place(const std::optional<std::filesystem::path>& program, const platform::ProgramContext& context);

// A status's install label and its update and reinstall commands, by how the program was
// installed. `kind` is of the program's real, canonical path (Other when there is none).
struct StatusCommands {
  std::string install;
  std::string update_command;
  std::string reinstall_command;
};
StatusCommands status_commands(records::HarnessId id, const std::optional<std::filesystem::path>& program,
                               const platform::InstallKind& kind, bool has_adapter, const CommandTexts& texts,
                               const platform::ProgramContext& context);

// ---- what runs on this system ----

struct CommandStep {
  std::string program;  // a name resolved when it runs, or a full path
  std::vector<std::string> args;
  platform::EnvPairs env;
  bool operator==(const CommandStep&) const = default;
};
// Steps run one after the other while each succeeds. Empty: nothing runs here as a plan
// (Antigravity's adapter installs through install_adapter; Cursor installs with its own script,
// cursor_install_line).
using CommandPlan = std::vector<CommandStep>;

// The npm package an agent is installed from here ("" for Antigravity and Cursor, which aren't).
std::string_view agent_npm_package(records::HarnessId id);
// Cursor's documented shell line that downloads its installer and runs it.
std::string cursor_install_line();

CommandPlan login_plan(records::HarnessId id, const std::optional<std::filesystem::path>& program);
CommandPlan install_plan(records::HarnessId id, const std::filesystem::path& home);
// The update that fits how the program was installed; `program` is the found program, `real` the
// file it really runs (an npm install is updated in the prefix that holds that file).
CommandPlan update_plan(records::HarnessId id, const std::optional<std::filesystem::path>& program,
                        const std::optional<std::filesystem::path>& real, const platform::InstallKind& kind,
                        const std::filesystem::path& home);

}  // namespace lumo::harness
