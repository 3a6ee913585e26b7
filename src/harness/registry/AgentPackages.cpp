#include "harness/registry/AgentPackages.h"

#include "base/Text.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildSearchPath.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"
#include "platform/ProgramSearch.h"

#include <algorithm>

namespace lumo::harness {

std::string npm_global_install_command(std::string_view package, const std::optional<std::string>& extra) {
  std::string extra_text = extra ? *extra + " " : std::string();
  std::string spec = platform::npm_package_spec(package, extra_text, platform::PathStyle::Windows);
  std::string quoted = platform::powershell_quote(package);
  return "$env:npm_config_cache=\"$HOME\\.lumo\\npm-cache\"; $p=(npm.cmd config get prefix); $w=$true; try { "
         "[IO.File]::Create(\"$p\\.lumo-write-check\").Dispose(); Remove-Item \"$p\\.lumo-write-check\" } catch { "
         "$w=$false }; if ($w) { npm.cmd install -g " +
         spec + quoted + " } else { npm.cmd install -g --prefix \"$env:APPDATA\\npm\" " + spec + quoted + " }";
}

NpmInstall npm_global_install(std::string_view package, const std::vector<std::string>& extra,
                              const std::filesystem::path& npm_cache,
                              const std::optional<std::filesystem::path>& fallback_prefix) {
  NpmInstall install;
  install.args = {"install", "-g"};
  if (fallback_prefix) {
    install.args.push_back("--prefix");
    install.args.push_back(fallback_prefix->string());
  }
  bool ignore_scripts = false;
  for (const auto& arg : extra) {
    install.args.push_back(arg);
    if (arg.find("--ignore-scripts") != std::string::npos) ignore_scripts = true;
  }
  std::string name(package);
  if (std::size_t at = name.find('@', name.starts_with('@') ? 1 : 0); at != std::string::npos) name.resize(at);
  if (!ignore_scripts && platform::is_valid_npm_package_name(name)) install.args.push_back("--allow-scripts=" + name);
  install.args.push_back(std::string(package));
  install.env.emplace_back("npm_config_cache", npm_cache.string());
  return install;
}

namespace {

// The folder of the first "node" found at or above the program's real location: that folder's
// "bin" when it holds "bin/node", else the folder when it holds "node".
std::optional<std::string> node_above(std::string_view program) {
  auto real = platform::canonical_path(std::filesystem::path(program));
  if (!real) return std::nullopt;
  std::error_code ec;
  for (std::filesystem::path folder = real->parent_path();; folder = folder.parent_path()) {
    if (std::filesystem::is_regular_file(folder / "bin" / "node", ec)) return (folder / "bin").string();
    if (std::filesystem::is_regular_file(folder / "node", ec)) return folder.string();
    if (folder == folder.parent_path()) return std::nullopt;
  }
}

}  // namespace

std::string path_with_node_of(std::string_view program, std::string_view current_path,
                              const platform::SearchRules& rules) {
  const platform::PathStyle style = rules.style;
  const char separator = style == platform::PathStyle::Windows ? ';' : ':';
  // A folder as text without the separators at its end (the root keeps its one).
  auto bare = [&](std::string_view text) {
    std::string folder(base::trim(text));
    while (folder.size() > 1 && (folder.back() == '/' || (style == platform::PathStyle::Windows && folder.back() == '\\')))
      folder.pop_back();
    return style == platform::PathStyle::Windows ? base::to_lower(folder) : folder;
  };
  const std::string folder = bare(platform::split_program_name(program, style).first);
  auto same = [&](std::string_view entry) { return bare(entry) == folder; };
  std::vector<std::string> entries = platform::split_search_path(current_path, style);
  const bool on_path = !folder.empty() && std::any_of(entries.begin(), entries.end(), same);
  // A program the user's search path led to runs on the Node.js that path finds first, as in the
  // user's own shell, and the path's order stands; one found elsewhere runs on the Node.js of its
  // own install.
  std::optional<std::string> node;
  if (!on_path || !platform::find_program("node", current_path, rules)) node = node_above(program);
  return platform::path_join_unique({node.value_or(""), std::string(current_path)}, separator);
}

}  // namespace lumo::harness
