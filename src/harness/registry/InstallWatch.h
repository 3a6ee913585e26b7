// The agents' install and sign-in watch: which folders the install and sign-in watcher watches
// (the tool folders where agents' programs are installed, the agents' own folders and Lumo's
// account folders), which changed files count and for which agent and account (the watcher's
// handler), and what a settled batch does: ask the agent registry to check those agents again.
#pragma once

#include "platform/EnvVars.h"
#include "records/HarnessId.h"
#include "store/WatchPaths.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness {

// The folders the handler compares changed paths with.
struct InstallPaths {
  std::filesystem::path home;
  // The tool folders, then the agent search path's existing folders not already listed.
  std::vector<std::filesystem::path> tool_folders;
  std::filesystem::path nvm;       // "<home>/.nvm/versions/node"
  std::filesystem::path codex;     // "<home>/.codex"
  std::filesystem::path cursor;    // "<home>/.cursor"
  std::filesystem::path opencode;  // "<home>/.local/share/opencode"
  std::filesystem::path pi;        // PI_CODING_AGENT_DIR, else "<home>/.pi/agent"
  std::filesystem::path acp;       // "antigravity-acp" in the Gemini home
  std::filesystem::path accounts;  // "<home>/.lumo/accounts"
  std::filesystem::path agents;    // "<home>/.lumo/agents"

  bool operator==(const InstallPaths&) const = default;
};

// The folders for the context's home folder (none without one), its tool folders and search path.
std::optional<InstallPaths> install_paths(const platform::ProgramContext& context);

// The folders to watch, in order, as (path, recursive): the tool folders, the home, codex,
// cursor, opencode, pi, acp and nvm folders, each on its own; the accounts and agents folders
// with everything below them.
std::vector<store::WatchEntry> wanted_install_folders(const InstallPaths& paths);

// What the install and sign-in watcher's handler puts on its queue. Equal events merge while
// they wait.
struct InstallEvent {
  enum class Kind {
    SignIn,      // a file bearing on the agent's install or on the account's sign-in changed
    FolderMark,  // a folder appeared or changed directly inside a folder watched on its own
    RescanMark,  // change notices were lost
  };
  Kind kind = Kind::SignIn;
  std::optional<std::string> account;  // none: the agent's default sign-in
  records::HarnessId agent = records::HarnessId::Claude;

  static InstallEvent folder_mark() { return {Kind::FolderMark, std::nullopt, records::HarnessId::Claude}; }
  static InstallEvent rescan_mark() { return {Kind::RescanMark, std::nullopt, records::HarnessId::Claude}; }
  bool operator==(const InstallEvent&) const = default;
};

// The sign-in change a changed path is: an agent's launcher (exact name, no extension) in a tool
// folder, "~/.claude.json", the sign-in files of Codex, Cursor, OpenCode, pi and Antigravity in
// their folders, Antigravity's adapter in Lumo's agents folder, and an account's sign-in file in
// Lumo's accounts folder ("<agent>/<account>/..."), the last with its account. None for anything
// else (the caller's folder check follows).
std::optional<InstallEvent> install_sign_in_change(const InstallPaths& paths, const std::filesystem::path& path);

// One check a settled batch asks of the agent registry.
struct AgentCheck {
  records::HarnessId agent = records::HarnessId::Claude;
  std::optional<std::string> account;

  bool operator==(const AgentCheck&) const = default;
};

// The checks of a settled batch, each once: its sign-in changes in batch order, then, when it
// holds a folder mark or a rescan mark, every agent's default sign-in in the agents' order.
std::vector<AgentCheck> install_batch_checks(const std::vector<InstallEvent>& batch);

}  // namespace lumo::harness

template <>
struct std::hash<lumo::harness::InstallEvent> {
  std::size_t operator()(const lumo::harness::InstallEvent& event) const noexcept {
    std::size_t h = std::hash<int>{}(static_cast<int>(event.kind));
    h = h * 31 + (event.account ? std::hash<std::string>{}(*event.account) : 7);
    return h * 31 + std::hash<int>{}(static_cast<int>(event.agent));
  }
};
