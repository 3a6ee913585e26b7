/*
 * Locates an agent's program, runs it for its version and turns a failure into a reason the user
 * can act on. The probe starts from the lookup by agent id, then either checks Git Bash for a
 * Claude that answered, or looks into whether Node.js is missing or too old for a program that
 * failed. The listing of other copies walks the search folders on its own and compares real paths
 * with the primary program it is given. Gemini stands apart throughout: its program and version
 * come from the installed adapter folder, and nothing is started for it. No state is kept between
 * calls, so each probe looks at the disk and starts programs afresh.
 */
#include "harness/registry/HarnessPrograms.h"

#include "base/Text.h"
#include "harness/actions/AgentTerminalLines.h"
#include "harness/registry/AntigravityAdapter.h"
#include "harness/registry/ProbeRun.h"
#include "harness/registry/VersionText.h"
#include "platform/AgentPrograms.h"
#include "platform/FileAccess.h"
#include "platform/GitDiscovery.h"
#include "platform/NpmShims.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramSearch.h"

#include <fmt/format.h>

namespace lumo::harness {

using records::HarnessId;

namespace {

// Names are the outer loop, so the first name found in a late folder wins over the second name in
// an early one.
std::optional<std::filesystem::path> first_in(const std::vector<std::string>& names,
                                              const std::vector<std::string>& folders,
                                              const platform::ProgramContext& context) {
  for (const std::string& name : names)
    for (const std::string& folder : folders)
      if (auto found = platform::find_exe_in_dir(folder, name, context.rules)) return found;
  return std::nullopt;
}

// Empty both when the home folder is unknown and when no adapter is installed there; callers can't
// tell the two apart.
std::optional<std::filesystem::path> installed_adapter(const platform::ProgramContext& context) {
  if (!context.home) return std::nullopt;
  auto adapter = antigravity_adapter_path(adapter_versions_folder(*context.home));
  if (!adapter) return std::nullopt;
  return adapter->program;
}

enum class GitBash { Found, NotFound, BadSetting };

// Claude Code runs its tools in Git Bash on Windows; elsewhere the system's bash serves.
std::pair<GitBash, std::string> git_bash_check(const platform::ProgramContext& context) {
  // When the setting is present it decides alone: a bad one is reported with its path, and no
  // other Git Bash is searched for. The path is empty when the answer comes from the search.
  if (auto setting = platform::git_bash_path_env(context.env))
    return {setting->valid ? GitBash::Found : GitBash::BadSetting, setting->path.string()};
  return {platform::find_git_bash(context) ? GitBash::Found : GitBash::NotFound, {}};
}

// The script an npm-installed program runs, to tell whether it needs Node.js.
std::optional<std::filesystem::path> program_script(const std::filesystem::path& program,
                                                    const platform::ProgramContext& context) {
  auto extension = platform::lowercase_extension(program.string());
  if (extension == ".cmd" || extension == ".bat") {
    // The shim's arguments may hold options as well as the script, so the first one that is an
    // existing file is taken. A batch file that isn't a node shim goes on to the general rule
    // below.
    if (auto shim = platform::parse_npm_cmd_shim(program, *context.clock); shim && shim->program == "node") {
      for (const std::string& arg : shim->args)
        if (platform::is_file(arg)) return std::filesystem::path(arg);
    }
  }
  // The canonical path follows links, so a link in a bin folder leads to the file inside its
  // package, and the caller can judge the install kind from that location.
  auto real = platform::canonical_path(platform::resolve_agent_program(program, context));
  if (!real) return std::nullopt;
  return *real;
}

// Whether the script runs on Node.js: a JavaScript file, or one whose "#!" line names node (as
// npm packages' "#!/usr/bin/env node" does). An npm package may ship a native program instead
// (Claude Code's "claude.exe"), which fails for reasons of its own and never for want of Node.js.
bool is_node_script(const std::filesystem::path& script) {
  const std::string extension = platform::lowercase_extension(script.string()).value_or("");
  if (extension == ".js" || extension == ".mjs" || extension == ".cjs") return true;
  // Only a regular file is read: opening anything else (a pipe) could wait without end.
  if (!platform::is_file(script)) return false;
  const std::optional<std::string> line = platform::shebang_line(script);
  if (!line) return false;
  // The interpreter is the first word that isn't "env" or an option of it.
  for (std::string_view word : base::split(*line, ' ')) {
    word = base::trim(word);
    if (word.empty() || word.starts_with("-")) continue;
    const std::size_t slash = word.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    if (name == "env") continue;
    return name == "node" || name == "nodejs";
  }
  return false;
}

}  // namespace

// The order is the order of preference. An empty list means the agent has no program to search for
// by name, so the lookups below handle Gemini before they come to the names.
std::vector<std::string> harness_program_names(HarnessId id) {
  switch (id) {
    case HarnessId::Claude: return {"claude"};
    case HarnessId::Codex: return {"codex"};
    case HarnessId::Gemini: return {};
    case HarnessId::OpenCode: return {"opencode"};
    case HarnessId::Cursor: return {"cursor-agent", "agent"};
    case HarnessId::Pi: return {"pi"};
  }
  // Reached only by a value outside the listed ones. The switch has no default, which lets the
  // compiler warn when a new agent is added without a case.
  return {};
}

std::optional<std::filesystem::path> find_harness_program(HarnessId id, const platform::ProgramContext& context) {
  switch (id) {
    case HarnessId::Gemini: return installed_adapter(context);
    case HarnessId::Cursor: return platform::find_agent_program(context);
    case HarnessId::OpenCode:
      // The search result is handed on even when it is empty, so the desktop app's program can
      // still be chosen.
      return platform::opencode_app_cli(platform::find_on_path_dirs({"opencode"}, context), context);
    default: return platform::find_on_path_dirs(harness_program_names(id), context);
  }
}

std::optional<std::filesystem::path> find_harness_program_in_search_folders(HarnessId id,
                                                                            const platform::ProgramContext& context) {
  // Only these folders are searched here, so a program that find_harness_program finds elsewhere
  // can be absent from this result.
  std::vector<std::string> folders = platform::agent_search_path(context);
  switch (id) {
    case HarnessId::Gemini: return installed_adapter(context);
    case HarnessId::Cursor: return platform::find_acp_adapter(folders, context);
    default: return first_in(harness_program_names(id), folders, context);
  }
}

// An empty program means nothing was found. When a program was found, broken tells whether it can
// be used, and broken_needs is set only when the cause is one the caller can name.
HarnessProbe harness_version_probe(HarnessId id, const platform::ProgramContext& context) {
  HarnessProbe probe;
  if (id == HarnessId::Gemini) {
    if (!context.home) return probe;
    if (auto adapter = antigravity_adapter_path(adapter_versions_folder(*context.home))) {
      probe.program = adapter->program;
      probe.version = adapter->version;
    }
    return probe;
  }
  probe.program = find_harness_program(id, context);
  if (!probe.program) return probe;
  VersionOutput output = program_version_output(context, probe.program->string());
  if (!output.failure) {
    // The version is stored before the Git Bash check, so a Claude that answers but lacks Git Bash
    // has both a version and a broken reason. A reader must not take a version alone as proof that
    // the agent works.
    probe.version = output.version;
    if (id == HarnessId::Claude) {
      auto [state, path] = git_bash_check(context);
      if (state == GitBash::NotFound) {
        probe.broken = fmt::format(
            "needs Git for Windows to run (it runs its tools in Git Bash): install it with Install Git for Windows "
            "in Lumo, or download it from {}, then Lumo checks again",
            kGitForWindowsPage);
        probe.broken_needs = "git";
      } else if (state == GitBash::BadSetting) {
        probe.broken = fmt::format(
            "is told its Git Bash is at {} (CLAUDE_CODE_GIT_BASH_PATH), but there's no such file: correct that "
            "setting or remove it, then check again",
            path);
        probe.broken_needs = "git_path";
      }
    }
    return probe;
  }
  // The plain failure is set first and stands unless a step below finds a better explanation, so
  // each early return still leaves a reason.
  probe.broken = *output.failure;
  auto script = program_script(*probe.program, context);
  if (!script) return probe;
  auto kind = platform::install_kind_of_path(base::to_valid_utf8(script->string()), context.style());
  // Node.js is blamed only when both hold: the file lies in an npm install and it is a Node.js
  // script. Otherwise the program's own failure is the better report.
  if (kind.kind != platform::InstallKind::Kind::Npm || !is_node_script(*script)) return probe;
  const std::optional<std::filesystem::path> node = platform::find_on_path_dirs({"node"}, context);
  if (!node) {
    probe.broken = "needs Node.js to run: its --version " + *output.failure;
    probe.broken_needs = "node";
    return probe;
  }
  // A Node.js older than the package asks for fails it at its first line (pi's on Node.js 20:
  // "SyntaxError: ... does not provide an export named ..."), which says nothing of the cause.
  const NodeMinimum minimum = node_minimum(id);
  // If node itself gives no version, nothing can be said about its age and the plain failure
  // stays.
  if (std::optional<std::string> found = program_version_output(context, node->string()).version) {
    std::string_view text = base::trim(*found);
    // Node.js prints its version as "v20.1.0"; the "v" is dropped for parsing and for the message.
    if (text.starts_with('v')) text.remove_prefix(1);
    const VersionTriple have = parse_version(text);
    // With a minimum of 22.5, for example, 20.1.0 is below 22.5.0 and is reported as too old,
    // while 22.5.0 itself passes. A major version of 0 is never reported.
    if (have.major != 0 && have < VersionTriple{minimum.major, minimum.minor, 0}) {
      probe.broken =
          fmt::format("needs Node.js {}.{} or newer to run, and the Node.js here is {}: its --version {}",
                      minimum.major, minimum.minor, text, *output.failure);
      probe.broken_needs = "node";
    }
  }
  return probe;
}

// Works in two passes: first it collects the distinct programs in the search folders, then it
// drops the primary and asks the rest for their versions. Programs are started only in the second
// pass, so duplicates cost no run.
std::vector<records::OtherCopy> other_copies(HarnessId id, const std::optional<std::filesystem::path>& primary,
                                             const platform::ProgramContext& context) {
  std::vector<records::OtherCopy> copies;
  if (id == HarnessId::Gemini || id == HarnessId::Cursor) return copies;
  std::optional<std::filesystem::path> primary_real;
  if (primary) primary_real = platform::resolve_agent_program(*primary, context);
  struct Hit {
    std::filesystem::path found;
    std::optional<std::filesystem::path> real;
  };
  std::vector<Hit> hits;
  std::vector<std::string> folders = platform::agent_search_path(context);
  for (const std::string& name : harness_program_names(id)) {
    for (const std::string& folder : folders) {
      auto found = platform::find_exe_in_dir(folder, name, context.rules);
      if (!found) continue;
      std::optional<std::filesystem::path> real;
      if (auto canonical = platform::canonical_path(platform::resolve_agent_program(*found, context)))
        real = *canonical;
      // Two links to one file have the same real path and give one hit, the first found. A hit
      // whose real path can't be resolved is never treated as a duplicate, since there is nothing
      // to compare.
      bool seen = std::any_of(hits.begin(), hits.end(), [&](const Hit& hit) { return real && hit.real == real; });
      if (!seen) hits.push_back({*found, real});
    }
  }
  std::optional<std::filesystem::path> primary_canonical;
  if (primary_real)
    if (auto canonical = platform::canonical_path(*primary_real)) primary_canonical = *canonical;
  for (const Hit& hit : hits) {
    // Tested before the version run, so at most three programs are started however many were
    // found.
    if (copies.size() == 3) break;
    // A copy is left out only when its real path is known and equals the primary's. If either path
    // can't be resolved, the copy is listed.
    bool different = !primary || !hit.real || hit.real != primary_canonical;
    if (!different) continue;
    records::OtherCopy copy;
    copy.version = program_version_output(context, hit.found.string()).version;
    // The install label is judged from the real path, because a link's own place says little about
    // how the program was installed. The path shown is the one found in the search folder.
    std::string real_text = base::to_valid_utf8(hit.real.value_or(hit.found).string());
    copy.install = std::string(platform::install_kind_of_path(real_text, context.style()).label());
    copy.path = base::to_valid_utf8(hit.found.string());
    copies.push_back(std::move(copy));
  }
  return copies;
}

}  // namespace lumo::harness
