#include "harness/updates/AgentUpdatePlan.h"

#include "base/Text.h"
#include "harness/updates/AgentUpdateHelpers.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"
#include "platform/ProgramSearch.h"

#include <algorithm>

namespace lumo::harness {

namespace {

using records::HarnessId;

// The folder part of a path text by the style's separators; none without one.
std::optional<std::string> parent_text(std::string_view path, platform::PathStyle style) {
  std::size_t slash = path.find_last_of(style == platform::PathStyle::Windows ? "\\/" : "/");
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, slash));
}

bool is_opencode_installer_path(std::string_view program) {
  std::string text = base::to_lower(platform::to_forward_slashes(program));
  return text.find("/.opencode/bin/") != std::string::npos;
}

std::optional<std::string> update_method(const UpdateTarget& target, platform::PathStyle style) {
  using Kind = platform::InstallKind::Kind;
  bool known = target.agent == HarnessId::Claude || target.agent == HarnessId::Codex ||
               target.agent == HarnessId::OpenCode || target.agent == HarnessId::Pi;
  if (!known) return std::nullopt;
  switch (target.kind.kind) {
    case Kind::Npm:
      if (target.in_place && platform::is_valid_npm_package_name(target.kind.package) &&
          parent_text(base::path_text(target.program), style))
        return std::string("npm");
      return std::nullopt;
    case Kind::Installer:
      if (target.agent == HarnessId::Claude) return std::string("native");
      return std::nullopt;
    case Kind::Other:
      if (target.agent == HarnessId::OpenCode && is_opencode_installer_path(base::path_text(target.program)))
        return std::string("upgrade");
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string npm_extra_arguments(HarnessId agent) {
  // pi's package must not run install scripts; the others may run their own package's only.
  return agent == HarnessId::Pi ? "--ignore-scripts " : "";
}

// Where npm keeps the installed package here: the node_modules folder that holds it in the real
// path, and the npm arguments that reinstall it in the same place. A global install lives in
// "<prefix>/lib/node_modules", a project's in "<folder>/node_modules".
struct NpmLayout {
  std::string package_folder;
  std::vector<std::string> place_args;
};

std::optional<NpmLayout> npm_layout(const UpdateTarget& target) {
  std::string real = base::path_text(target.real_path);
  std::string needle = "/node_modules/" + target.kind.package;
  std::size_t at = std::string::npos;
  for (std::size_t from = real.size(); from != std::string::npos;) {
    std::size_t found = real.rfind(needle, from);
    if (found == std::string::npos) break;
    std::size_t end = found + needle.size();
    if (end == real.size() || real[end] == '/') {
      at = found;
      break;
    }
    if (found == 0) break;
    from = found - 1;
  }
  if (at == std::string::npos) return std::nullopt;
  std::filesystem::path holder = std::filesystem::path(real.substr(0, at));
  NpmLayout layout;
  layout.package_folder = real.substr(0, at + needle.size());
  if (holder.filename() == "lib" && holder.has_parent_path())
    layout.place_args = {"install", "-g", "--prefix", base::path_text(holder.parent_path())};
  else
    layout.place_args = {"install", "--prefix", base::path_text(holder)};
  return layout;
}

std::string posix_command_text(const UpdateArgv& argv) {
  std::string text;
  for (const auto& [name, value] : argv.env)
    text += name + "=" + platform::sh_quote(value) + " ";
  text += platform::sh_quote(argv.program);
  for (const std::string& arg : argv.args)
    text += " " + platform::sh_quote(arg);
  return text;
}

std::optional<UpdateArgv> update_argv(const UpdateTarget& target, const std::string& how) {
  UpdateArgv argv;
  std::string program = base::path_text(target.program);
  if (how == "native" || how == "upgrade") {
    argv.program = program;
    argv.args = {how == "native" ? "install" : "upgrade", target.latest};
    return argv;
  }
  auto layout = npm_layout(target);
  if (!layout) return std::nullopt;
  std::string folder = base::path_text(target.program.parent_path());
  std::string search = folder + ":" + target.search_path;
  auto npm = platform::find_program("npm", search, platform::SearchRules::posix());
  argv.program = npm ? base::path_text(*npm) : "npm";
  argv.args = layout->place_args;
  argv.args.push_back(target.agent == HarnessId::Pi ? "--ignore-scripts" : "--allow-scripts=" + target.kind.package);
  argv.args.push_back(target.kind.package + "@" + target.latest);
  if (target.home)
    argv.env.emplace_back("npm_config_cache", base::path_text(*target.home / ".lumo" / "npm-cache"));
  argv.env.emplace_back("PATH", search);
  return argv;
}

struct WrittenRoot {
  std::string path;
  bool prefix = false;
};

void add_root(std::vector<std::string>& roots, const WrittenRoot& root) {
  auto push = [&](std::string text) {
    if (std::find(roots.begin(), roots.end(), text) == roots.end()) roots.push_back(std::move(text));
  };
  push(root.prefix ? path_root_prefix(root.path) : normalize_path_for_match(root.path));
  // The same root with its folder links resolved, when that can be had.
  if (!root.prefix) {
    if (auto comparable = comparable_program_path(std::filesystem::path(root.path))) push(std::move(*comparable));
  } else if (auto canonical = platform::canonical_path(std::filesystem::path(root.path))) {
    push(path_root_prefix(base::path_text(*canonical)));
  }
}

InstallRoots install_roots(const UpdateTarget& target, const std::string& how, platform::PathStyle style) {
  std::vector<WrittenRoot> programs;
  std::vector<WrittenRoot> scripts;
  std::string program = base::path_text(target.program);
  if (how == "npm") {
    std::string folder;
    if (style == platform::PathStyle::Windows) {
      std::string package = target.kind.package;
      std::replace(package.begin(), package.end(), '/', '\\');
      folder = parent_text(program, style).value_or("") + "\\node_modules\\" + package;
    } else if (auto layout = npm_layout(target)) {
      folder = layout->package_folder;
    }
    if (!folder.empty()) {
      programs.push_back({folder, true});
      scripts.push_back({folder, true});
    }
    // Here a Node.js program started through its link names the link as its script.
    if (style == platform::PathStyle::Posix) scripts.push_back({program, false});
  } else if (how == "native") {
    programs.push_back({program, false});
    if (target.home)
      programs.push_back({base::path_text(*target.home / ".local" / "share" / "claude"), true});
  } else if (how == "upgrade") {
    std::filesystem::path grandparent = target.program.parent_path().parent_path();
    if (!target.program.parent_path().empty() && !grandparent.empty())
      programs.push_back({base::path_text(grandparent), true});
  }
  InstallRoots roots;
  for (const WrittenRoot& root : programs)
    add_root(roots.programs, root);
  for (const WrittenRoot& root : scripts)
    add_root(roots.scripts, root);
  return roots;
}

}  // namespace

std::optional<std::string> extract_version_triple(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto in_run = [&](char c) { return base::is_ascii_digit(c) || c == '.'; };
    if (!in_run(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && in_run(text[end]))
      ++end;
    std::string_view run = text.substr(pos, end - pos);
    pos = end;
    if (std::count(run.begin(), run.end(), '.') != 2) continue;
    if (run.front() == '.' || run.back() == '.' || run.find("..") != std::string_view::npos) continue;
    return std::string(run);
  }
  return std::nullopt;
}

bool version_is_older(std::string_view a, std::string_view b) {
  auto numbers = [](std::string_view text) -> std::optional<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> parts;
    for (std::string_view part : base::split(text, '.')) {
      auto value = base::parse_unsigned_decimal(part);
      if (!value) return std::nullopt;
      parts.push_back(*value);
    }
    return parts;
  };
  auto left = numbers(a);
  auto right = numbers(b);
  if (!left || !right) return false;
  return std::lexicographical_compare(left->begin(), left->end(), right->begin(), right->end());
}

bool is_claude_native_program(std::string_view program, const std::optional<std::filesystem::path>& home,
                              platform::PathStyle style) {
  if (!home) return false;
  std::string name = style == platform::PathStyle::Windows ? "claude.exe" : "claude";
  std::string expected = base::path_text(*home) + "/.local/bin/" + name;
  return lowered_slashed_path(program) == lowered_slashed_path(expected);
}

std::optional<std::string> update_command_text(const UpdateTarget& target, platform::PathStyle style) {
  auto how = update_method(target, style);
  if (!how) return std::nullopt;
  std::string program = base::path_text(target.program);
  if (style == platform::PathStyle::Posix) {
    auto argv = update_argv(target, *how);
    if (!argv) return std::nullopt;
    return posix_command_text(*argv);
  }
  if (*how == "native") return "& " + platform::powershell_quote(program) + " install " + target.latest;
  if (*how == "upgrade") return "& " + platform::powershell_quote(program) + " upgrade " + target.latest;
  auto parent = parent_text(program, style);
  if (!parent) return std::nullopt;
  std::string prefix = platform::powershell_quote(*parent);
  std::string spec =
      platform::npm_package_spec(target.kind.package, npm_extra_arguments(target.agent), platform::PathStyle::Windows);
  return "$env:npm_config_cache=\"$HOME\\.lumo\\npm-cache\"; $env:Path=" + prefix +
         "+';'+$env:Path; npm.cmd install -g --prefix " + prefix + " " + spec +
         platform::powershell_quote(target.kind.package + "@" + target.latest);
}

std::optional<AgentUpdatePlan> plan_agent_update(const UpdateTarget& target, platform::PathStyle style) {
  auto how = update_method(target, style);
  if (!how) return std::nullopt;
  auto argv = update_argv(target, *how);
  auto text = update_command_text(target, style);
  if (!argv || !text) return std::nullopt;
  return AgentUpdatePlan{*how, std::move(*text), std::move(*argv), install_roots(target, *how, style)};
}

}  // namespace lumo::harness
