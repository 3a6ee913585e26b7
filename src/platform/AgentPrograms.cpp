/*
 * Works out where agents' command line programs are installed, finds them there, tells from a path
 * how one was installed, and builds the npm command that updates it. The folder lists are in order
 * of priority and searches stop at the first hit: the context's search path comes first, then the
 * folders tools are known to use, and the registry's path only when those gave nothing. Settings
 * come from the ProgramContext passed in, and functions that work on path text take the path style
 * as a parameter, so they don't depend on the system they run on. The name checks near the end
 * decide which parts of a path or package text count as a Homebrew or npm name.
 */
#include "platform/AgentPrograms.h"

#include "base/Text.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"
#include "platform/NpmShims.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramSearch.h"
#include "platform/detail/DirList.h"

#include <algorithm>
#include <charconv>

namespace lumo::platform {

namespace {

// A variable's value when it is set, valid text and not blank (the value itself, untrimmed).
std::optional<std::string> usable(const ProgramContext& context, std::string_view name) {
  auto value = context.env.get_non_blank(name);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The first entry keeps its place, and so its priority, and its own spelling. `fold_case` affects
// the comparison only, for Windows, where "C:\Bin" and "c:\bin" are one folder.
void add_unique(std::vector<std::string>& list, std::string entry, bool fold_case) {
  auto same = [&](const std::string& other) {
    return fold_case ? base::to_lower(other) == base::to_lower(entry) : other == entry;
  };
  if (std::none_of(list.begin(), list.end(), same)) list.push_back(std::move(entry));
}

// Sub-folders named "v<version>", newest version first (equal versions keep their order).
std::vector<std::filesystem::path> version_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : detail::list_dir(folder)) {
    std::error_code error;
    // The error code makes an entry that can't be examined count as no folder instead of throwing.
    if (entry.path().filename().string().starts_with('v') && entry.is_directory(error))
      found.push_back(entry.path());
  }
  std::stable_sort(found.begin(), found.end(), newer_version_folder);
  return found;
}

// Paths are joined as text with backslashes, which gives the same result on any system. Variables
// that are unset, blank or not valid text fall back to the usual places, such as "AppData\Local"
// under the home folder.
std::vector<std::string> windows_tool_dirs(const ProgramContext& context) {
  std::string home = context.home ? context.home->string() : "";
  std::string local = usable(context, "LOCALAPPDATA").value_or(home + "\\AppData\\Local");
  std::string roaming = usable(context, "APPDATA").value_or(home + "\\AppData\\Roaming");
  std::vector<std::string> list;
  auto add = [&](std::string entry) { add_unique(list, std::move(entry), true); };
  add(home + "\\.local\\bin");
  add(roaming + "\\npm");
  add(local + "\\cursor-agent");
  add(home + "\\.opencode\\bin");
  add(home + "\\.bun\\bin");
  add(home + "\\.cargo\\bin");
  add(usable(context, "SCOOP").value_or(home + "\\scoop") + "\\shims");
  add(local + "\\Microsoft\\WinGet\\Links");
  add(usable(context, "PNPM_HOME").value_or(local + "\\pnpm"));
  add(usable(context, "VOLTA_HOME").value_or(local + "\\Volta") + "\\bin");
  // The link to the Node version in use goes before the installed versions, so the user's choice
  // wins over the newest one.
  if (auto symlink = usable(context, "NVM_SYMLINK")) add(*symlink);
  if (auto nvm = usable(context, "NVM_HOME"))
    for (const auto& folder : version_folders(*nvm))
      add(folder.string());
  // In a 32-bit process "ProgramFiles" is the x86 folder and "ProgramW6432" the 64-bit one. Where
  // both are the same, `add` drops the second.
  for (const char* name : {"ProgramFiles", "ProgramW6432"})
    if (auto value = usable(context, name)) add(*value + "\\nodejs");
  return list;
}

// The same kinds of folders where the tools put them on Linux.
std::vector<std::string> posix_tool_dirs(const ProgramContext& context) {
  std::filesystem::path home = context.home.value_or("");
  std::vector<std::string> list;
  auto add = [&](const std::filesystem::path& entry) { add_unique(list, entry.string(), false); };
  add(home / ".local" / "bin");
  add(home / ".npm-global" / "bin");
  if (auto prefix = usable(context, "NPM_CONFIG_PREFIX")) add(std::filesystem::path(*prefix) / "bin");
  add(home / ".opencode" / "bin");
  add(std::filesystem::path(usable(context, "BUN_INSTALL").value_or((home / ".bun").string())) / "bin");
  add(std::filesystem::path(usable(context, "CARGO_HOME").value_or((home / ".cargo").string())) / "bin");
  // This variable names the folder of the programs itself, so no "bin" is added as for the tools
  // around it.
  add(usable(context, "PNPM_HOME").value_or((home / ".local" / "share" / "pnpm").string()));
  add(std::filesystem::path(usable(context, "VOLTA_HOME").value_or((home / ".volta").string())) / "bin");
  // Each installed Node version has its own "bin" with its own global packages, so all of them are
  // listed, the newest first.
  std::filesystem::path nvm = usable(context, "NVM_DIR").value_or((home / ".nvm").string());
  for (const auto& folder : version_folders(nvm / "versions" / "node"))
    add(folder / "bin");
  add("/home/linuxbrew/.linuxbrew/bin");
  return list;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b". A backslash separates in the Windows style
// only, since a POSIX name may contain one.
std::vector<std::string> components_of(std::string_view path, PathStyle style) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '/' || (style == PathStyle::Windows && c == '\\')) {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has no defined content, so it is cleared before the next part is
      // collected.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

std::string package_without_version(std::string_view package) {
  std::size_t from = package.starts_with('@') ? 1 : 0;
  std::size_t at = package.find('@', from);
  return std::string(package.substr(0, at));
}

}  // namespace

std::vector<std::string> tool_bin_dirs(const ProgramContext& context) {
  return context.style() == PathStyle::Windows ? windows_tool_dirs(context) : posix_tool_dirs(context);
}

std::vector<std::string> agent_search_path(const ProgramContext& context) {
  std::vector<std::string> out;
  auto add = [&](std::string_view entry) {
    std::string trimmed(base::trim(entry));
    if (!trimmed.empty() && std::find(out.begin(), out.end(), trimmed) == out.end()) out.push_back(trimmed);
  };
  // A search path that isn't valid UTF-8 is left out whole; the tool folders are still searched.
  if (base::is_valid_utf8(context.search_path))
    for (const std::string& entry : split_search_path(context.search_path, context.style()))
      add(entry);
  for (const std::string& entry : tool_bin_dirs(context))
    add(entry);
  return out;
}

std::vector<std::string> found_on_path(const ProgramContext& context) {
  std::vector<std::string> out;
  auto value = context.login.registry_path_var();
  if (!value) return out;
  for (const std::string& entry : split_search_path(*value, context.style())) {
    std::string trimmed(base::trim(entry));
    // A relative entry would depend on the current folder, so it is dropped.
    if (!trimmed.empty() && std::filesystem::path(trimmed).is_absolute()) out.push_back(trimmed);
  }
  return out;
}

std::optional<std::filesystem::path> find_on_path_dirs(const std::vector<std::string>& names,
                                                       const ProgramContext& context) {
  // The names are tried in order over all folders of a list before the next name. With names "a"
  // and "b", "b" in the first folder and "a" in the second, "a" is found. The registry's list is
  // reached only when no name is in the first list.
  for (const auto& folders : {agent_search_path(context), found_on_path(context)})
    for (const std::string& name : names)
      for (const std::string& folder : folders)
        if (auto found = find_exe_in_dir(folder, name, context.rules)) return found;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_acp_adapter(const std::vector<std::string>& folders,
                                                      const ProgramContext& context) {
  // The specific name is looked for in every folder first, so an "agent" in an earlier folder
  // can't win over it.
  for (const std::string& folder : folders)
    if (auto found = find_exe_in_dir(folder, "cursor-agent", context.rules)) return found;
  // "agent" is a name other programs may have. It is accepted only if its real path, links
  // followed, has a part "cursor-agent", with or without an extension; otherwise the search goes
  // on in the next folder.
  for (const std::string& folder : folders) {
    auto found = find_exe_in_dir(folder, "agent", context.rules);
    if (!found) continue;
    auto real = canonical_path(*found);
    if (!real) continue;
    for (const auto& part : *real)
      if (part == "cursor-agent" || part.stem() == "cursor-agent") return found;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_agent_program(const ProgramContext& context) {
  if (auto found = find_acp_adapter(agent_search_path(context), context)) return found;
  // The registry's path is read only when both names failed in the first list.
  return find_acp_adapter(found_on_path(context), context);
}

std::filesystem::path resolve_agent_program(const std::filesystem::path& program,
                                            const ProgramContext& context) {
  auto extension = lowercase_extension(program.string());
  // A batch file is only a wrapper, so the program or script it starts is looked up instead. One
  // that neither reader understands is treated like any other path at the end.
  if (extension == ".cmd" || extension == ".bat") {
    auto spec = npm_shim_target(program, false, context);
    if (!spec) spec = cmd_shim_target(program, context);
    if (spec) {
      // When the wrapper starts an interpreter with a script, the script is the agent: the first
      // argument that is an existing file is returned, and the program itself only when there is
      // none.
      for (const std::string& arg : spec->args)
        if (is_file(arg)) return arg;
      return spec->program;
    }
  }
  if (auto real = canonical_path(program)) return *real;
  return program;
}

std::string_view InstallKind::label() const {
  // With no default case, a compiler can warn about a new kind that has no label.
  switch (kind) {
    case Kind::Homebrew:
      return "Homebrew";
    case Kind::Npm:
      return "npm";
    case Kind::Installer:
      return "installer";
    case Kind::App:
      return "app";
    case Kind::Other:
      break;
  }
  return "";
}

// The first match wins, in the order app bundle, Homebrew, npm, installer folder. A "node_modules"
// inside ".../Cellar/tool/1.0/" therefore counts as Homebrew with the name "tool", not as npm.
InstallKind install_kind_of_path(std::string_view path, PathStyle style) {
  InstallKind result;
  // The path itself or the nearest parent whose extension is "app".
  auto separator = [&](char c) { return c == '/' || (style == PathStyle::Windows && c == '\\'); };
  // Shortens the path from its end, stopping at separators, so the innermost bundle is found. For
  // "/Applications/X.app/Contents/x" the names tried are "x", "Contents" and then "X.app", and
  // `bundle` becomes "/Applications/X.app".
  for (std::size_t end = path.size(); end > 0; --end) {
    if (end != path.size() && !separator(path[end])) continue;
    std::string_view prefix = path.substr(0, end);
    std::size_t start = prefix.size();
    while (start > 0 && !separator(prefix[start - 1]))
      --start;
    std::string_view name = prefix.substr(start);
    std::size_t dot = name.rfind('.');
    // `dot > 0` rules out a folder named just ".app".
    if (dot != std::string_view::npos && dot > 0 && name.substr(dot) == ".app") {
      result.kind = InstallKind::Kind::App;
      result.bundle = std::string(prefix);
      return result;
    }
  }
  std::vector<std::string> parts = components_of(path, style);
  for (auto [marker, cask] : {std::pair{"Caskroom", true}, std::pair{"Cellar", false}}) {
    auto it = std::find(parts.begin(), parts.end(), marker);
    // The part after the marker is the name: ".../Cellar/ripgrep/14.1" gives "ripgrep" with `cask`
    // false. A path that ends at the marker has no name and is passed over.
    if (it != parts.end() && it + 1 != parts.end() && is_valid_homebrew_name(*(it + 1))) {
      result.kind = InstallKind::Kind::Homebrew;
      result.name = *(it + 1);
      result.cask = cask;
      return result;
    }
  }
  // Searched from the end, so a package nested in another's "node_modules" is the one reported. If
  // "node_modules" is the last part, nothing follows it and base() would be the end, hence the
  // second test.
  auto modules = std::find(parts.rbegin(), parts.rend(), "node_modules");
  if (modules != parts.rend() && modules != parts.rbegin()) {
    auto next = modules.base();  // the component after "node_modules"
    std::string name = *next;
    // A scoped name takes two parts. If the second is missing the name becomes "@scope/", which
    // the check below refuses.
    if (name.starts_with('@')) name += "/" + (next + 1 != parts.end() ? *(next + 1) : std::string());
    if (is_valid_npm_package_name(name)) {
      result.kind = InstallKind::Kind::Npm;
      result.package = name;
      return result;
    }
  }
  std::string forward(path);
  // Done in both path styles, so the installer's folder is recognised with either slash.
  std::replace(forward.begin(), forward.end(), '\\', '/');
  if (forward.find("/.local/share/claude/") != std::string::npos) result.kind = InstallKind::Kind::Installer;
  return result;
}

std::optional<std::filesystem::path> opencode_app_cli(const std::optional<std::filesystem::path>& found,
                                                      const ProgramContext& context) {
  if (found) return found;
  std::vector<std::filesystem::path> folders{"/Applications"};
  folders.push_back(context.home.value_or("") / "Applications");
  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> apps;
    for (const auto& entry : detail::list_dir(folder)) {
      const auto& p = entry.path();
      if (p.extension() == ".app" && p.filename().string().starts_with("OpenCode")) apps.push_back(p);
    }
    // Within one folder the shortest path has the shortest name, so "OpenCode.app" is tried before
    // "OpenCode Beta.app".
    std::stable_sort(apps.begin(), apps.end(),
                     [](const auto& a, const auto& b) { return a.string().size() < b.string().size(); });
    for (const auto& app : apps)
      if (auto cli = app / "Contents" / "Resources" / "opencode-cli"; is_file(cli)) return cli;
  }
  return std::nullopt;
}

bool is_valid_homebrew_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '@' || c == '_';
  });
}

bool is_npm_name(std::string_view text) {
  if (text.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character may not be "." or "_", though both are allowed later on. Capital letters
  // are refused everywhere.
  if (!lower_or_digit(text.front()) && text.front() != '~' && text.front() != '-') return false;
  for (char c : text.substr(1)) {
    if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

bool is_valid_npm_package_name(std::string_view name) {
  // The limit counts the scope and its slash too.
  if (name.size() > 214) return false;
  if (!name.starts_with('@')) return is_npm_name(name);
  std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  // An empty half is refused, as in "@/tool" or "@scope/", and so is a second slash, because
  // is_npm_name allows none.
  return is_npm_name(name.substr(1, slash - 1)) && is_npm_name(name.substr(slash + 1));
}

std::string npm_package_spec(std::string_view package, std::string_view extra, PathStyle style) {
  // A command that turns scripts off gets no permission for them; `extra` stays as it is.
  if (extra.find("--ignore-scripts") != std::string_view::npos) return std::string(extra);
  std::string name = package_without_version(package);
  if (!is_valid_npm_package_name(name)) return std::string(extra);
  std::string allow = "--allow-scripts=" + name;
  return (style == PathStyle::Windows ? powershell_quote(allow) : sh_quote(allow)) + " " + std::string(extra);
}

std::string npm_update_command(const std::optional<std::filesystem::path>& node, std::string_view package,
                               std::string_view extra, PathStyle style) {
  std::string dir;
  if (node) {
    std::string text = base::to_valid_utf8(node->string());
    std::size_t slash = text.find_last_of(style == PathStyle::Windows ? "\\/" : "/");
    if (slash != std::string::npos) dir = text.substr(0, slash);
  }
  std::string spec = npm_package_spec(package, extra, style);
  // The package argument must stand apart from what comes before it.
  if (!spec.empty() && !base::trim(spec.substr(spec.size() - 1)).empty()) spec.push_back(' ');
  std::string latest = std::string(package) + "@latest";
  // "npm.cmd" is named in full because plain "npm" can start the PowerShell script, which the
  // execution policy may block. The folder is quoted as literal text, while $HOME stands in double
  // quotes to be expanded.
  if (style == PathStyle::Windows) {
    std::string quoted = powershell_quote(dir);
    return "$env:npm_config_cache=\"$HOME\\.lumo\\npm-cache\"; $env:Path=" + quoted +
           "+';'+$env:Path; npm.cmd install -g --prefix " + quoted + " " + spec + powershell_quote(latest);
  }
  // Assignments in front of a command hold for that command only, so the user's shell keeps its
  // own PATH and cache setting.
  std::string quoted = sh_quote(dir);
  return "npm_config_cache=\"$HOME/.lumo/npm-cache\" PATH=" + quoted + ":\"$PATH\" npm install -g --prefix " +
         quoted + " " + spec + sh_quote(latest);
}

// Reads the name of the path's parent folder, not of the path itself: ".../v20.11.1/bin" gives 20,
// 11, 1. Parts that are missing stay 0, so "v22" is 22, 0, 0.
std::array<std::uint32_t, 3> folder_version_major(const std::filesystem::path& path) {
  std::string name = path.parent_path().filename().string();
  std::string_view rest = name;
  while (rest.starts_with('v'))
    rest.remove_prefix(1);
  std::array<std::uint32_t, 3> version{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A part must be a number to its very end; "1-rc", an empty part or a number too large for 32
    // bits counts as 0.
    version[i] = ec == std::errc() && end == part.data() + part.size() && !part.empty() ? value : 0;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return version;
}

bool newer_version_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The added "x" makes the folder itself the parent whose name is read. The arrays compare as
  // numbers from the left, so "v10.0.0" comes before "v9.9.9", and the strict ">" is what the sort
  // needs for equal versions.
  return folder_version_major(a / "x") > folder_version_major(b / "x");
}

}  // namespace lumo::platform
