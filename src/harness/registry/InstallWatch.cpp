/*
 * Decides which folders bear on agents' installs and sign-ins, and what a change in them means.
 * install_paths builds the folder set from the program context, and wanted_install_folders turns
 * that set into watch entries. install_sign_in_change matches a changed path against the same set
 * and names the agent, and install_batch_checks reduces a batch of such events to distinct checks.
 * The functions keep no state, so a caller must pass a fresh InstallPaths once the folders have
 * changed.
 */
#include "harness/registry/InstallWatch.h"

#include "base/Text.h"
#include "harness/histories/AgentSessionDirs.h"
#include "platform/AgentPrograms.h"
#include "platform/PathText.h"
#include "platform/ProgramContext.h"
#include "store/FolderMatch.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace lumo::harness {

namespace {

using records::HarnessId;

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return platform::path_compare_key(a.string()) == platform::path_compare_key(b.string());
}

// The components of `path` below `folder` that are valid text; none when the path is not below it.
std::optional<std::vector<std::string>> text_components_below(const std::filesystem::path& path,
                                                              const std::filesystem::path& folder) {
  const std::optional<std::string> rest = platform::path_under_prefix(path.string(), folder.string());
  if (!rest) return std::nullopt;
  return store::path_component_texts(*rest);
}

InstallEvent sign_in(HarnessId agent, std::optional<std::string> account = std::nullopt) {
  return {InstallEvent::Kind::SignIn, std::move(account), agent};
}

// Gemini has no launcher name here; its changes are recognised by the files in the acp, agents and
// accounts folders instead.
std::optional<HarnessId> launcher_agent(std::string_view name) {
  if (name == "claude") return HarnessId::Claude;
  if (name == "codex") return HarnessId::Codex;
  if (name == "opencode") return HarnessId::OpenCode;
  if (name == "agent" || name == "cursor-agent") return HarnessId::Cursor;
  if (name == "pi") return HarnessId::Pi;
  return std::nullopt;
}

// Whether the components after "<agent>/<account>" name that agent's sign-in file in an account
// folder.
bool is_account_sign_in_file(HarnessId agent, const std::vector<std::string>& rest) {
  using Names = std::vector<std::string>;
  // The whole remainder must match, so a file of the right name at another depth doesn't count.
  // For OpenCode, "<agent>/work/opencode/auth.json" leaves {"opencode", "auth.json"} and matches,
  // while "<agent>/work/auth.json" doesn't. Cursor has no account file that counts.
  switch (agent) {
    case HarnessId::Claude:
      return rest == Names{".claude.json"};
    case HarnessId::Codex:
    case HarnessId::Pi:
      return rest == Names{"auth.json"};
    case HarnessId::OpenCode:
      return rest == Names{"opencode", "auth.json"};
    case HarnessId::Gemini:
      return rest.size() == 2 && rest[0] == "antigravity-acp" &&
             (rest[1] == "acp_token.json" || rest[1] == "settings.json");
    case HarnessId::Cursor:
      return false;
  }
  return false;
}

}  // namespace

std::optional<InstallPaths> install_paths(const platform::ProgramContext& context) {
  if (!context.home) return std::nullopt;
  const std::filesystem::path& home = *context.home;
  InstallPaths paths;
  paths.home = home;
  const auto listed = [&paths](const std::filesystem::path& folder) {
    return std::ranges::any_of(paths.tool_folders, [&](const auto& f) { return same_path(f, folder); });
  };
  // Tool folders are listed whether or not they exist yet.
  for (const std::string& folder : platform::tool_bin_dirs(context))
    if (!listed(folder)) paths.tool_folders.emplace_back(folder);
  // Search path entries count only if they are folders at this moment; one made later is picked up
  // by the next call. An error from the check counts as no folder.
  for (const std::string& folder : platform::agent_search_path(context)) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec) && !listed(folder)) paths.tool_folders.emplace_back(folder);
  }
  paths.nvm = home / ".nvm" / "versions" / "node";
  paths.codex = home / ".codex";
  paths.cursor = home / ".cursor";
  paths.opencode = home / ".local" / "share" / "opencode";
  paths.pi = pi_agent_dir(home, context.env);
  paths.acp = gemini_home_dir(home, context.env) / "antigravity-acp";
  paths.accounts = home / ".lumo" / "accounts";
  paths.agents = home / ".lumo" / "agents";
  return paths;
}

std::vector<store::WatchEntry> wanted_install_folders(const InstallPaths& paths) {
  std::vector<store::WatchEntry> wanted;
  for (const auto& folder : paths.tool_folders) wanted.push_back({folder, false});
  for (const auto* folder : {&paths.home, &paths.codex, &paths.cursor, &paths.opencode, &paths.pi, &paths.acp,
                             &paths.nvm})
    wanted.push_back({*folder, false});
  // These two are watched with their contents because the files that matter lie deeper, such as
  // "<agent>/<account>/auth.json".
  wanted.push_back({paths.accounts, true});
  wanted.push_back({paths.agents, true});
  return wanted;
}

std::optional<InstallEvent> install_sign_in_change(const InstallPaths& paths, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::filesystem::path parent = path.parent_path();
  // A path ending in a separator has an empty file name and gives no event, nor does a root, which
  // is its own parent.
  if (name.empty() || !base::is_valid_utf8(name) || parent.empty() || parent == path) return std::nullopt;

  // A tool folder settles the matter alone: a file there that is no launcher gives no event, and
  // the later rules aren't tried.
  if (std::ranges::any_of(paths.tool_folders, [&](const auto& f) { return same_path(f, parent); })) {
    if (auto agent = launcher_agent(name)) return sign_in(*agent);
    return std::nullopt;
  }
  if (same_path(parent, paths.home)) {
    if (name == ".claude.json") return sign_in(HarnessId::Claude);
    return std::nullopt;
  }
  // From here a wrong file name falls through to the next rule. Should two of these settings name
  // the same folder, the first rule that fits decides the agent.
  if (same_path(parent, paths.codex) && name == "auth.json") return sign_in(HarnessId::Codex);
  if (same_path(parent, paths.cursor) && name == "cli-config.json") return sign_in(HarnessId::Cursor);
  if (same_path(parent, paths.opencode) && name == "auth.json") return sign_in(HarnessId::OpenCode);
  if (same_path(parent, paths.pi) && name == "auth.json") return sign_in(HarnessId::Pi);
  if (same_path(parent, paths.acp) && (name == "settings.json" || name == "acp_token.json"))
    return sign_in(HarnessId::Gemini);

  // Below "antigravity-acp" any direct entry counts, but one level further only the two named
  // files do: "antigravity-acp/v1/acp.zip" gives an event, "antigravity-acp/v1/notes.txt" none.
  if (auto parts = text_components_below(path, paths.agents)) {
    const bool adapter = (parts->size() == 3 && (*parts)[0] == "antigravity-acp" &&
                          ((*parts)[2] == "acp.zip" || (*parts)[2] == "agy_acp_server.par")) ||
                         (parts->size() == 2 && (*parts)[0] == "antigravity-acp");
    if (adapter) return sign_in(HarnessId::Gemini);
    return std::nullopt;
  }
  // At least two components are needed for the iterator arithmetic below. "<agent>/work/auth.json"
  // gives account "work" and the rest {"auth.json"}; a bare "<agent>/work" leaves an empty rest,
  // which matches no agent's file.
  if (auto parts = text_components_below(path, paths.accounts); parts && parts->size() >= 2) {
    const std::optional<HarnessId> agent = records::parse_harness_id((*parts)[0]);
    if (!agent) return std::nullopt;
    const std::vector<std::string> rest(parts->begin() + 2, parts->end());
    if (is_account_sign_in_file(*agent, rest)) return sign_in(*agent, (*parts)[1]);
  }
  return std::nullopt;
}

std::vector<AgentCheck> install_batch_checks(const std::vector<InstallEvent>& batch) {
  std::vector<AgentCheck> checks;
  const auto add = [&checks](AgentCheck check) {
    if (std::ranges::find(checks, check) == checks.end()) checks.push_back(std::move(check));
  };
  // The marks are only noted in the loop, so the specific checks come first. A folder mark
  // followed by a Codex change for "work" gives Codex with "work", then each agent's default; a
  // default already asked for isn't added twice.
  bool all_agents = false;
  for (const InstallEvent& event : batch) {
    if (event.kind == InstallEvent::Kind::SignIn)
      add({event.agent, event.account});
    else
      all_agents = true;
  }
  if (all_agents)
    for (records::HarnessId agent : records::kHarnessIds) add({agent, std::nullopt});
  return checks;
}

}  // namespace lumo::harness
