#include "harness/registry/AgentPackages.h"

#include "platform/AgentPrograms.h"
#include "platform/ChildSearchPath.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"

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

std::string path_with_node_of(std::string_view program, std::string_view current_path, platform::PathStyle style) {
  const char separator = style == platform::PathStyle::Windows ? ';' : ':';
  std::vector<std::string> parts;
  std::size_t slash = program.find_last_of(style == platform::PathStyle::Windows ? "\\/" : "/");
  parts.emplace_back(slash == std::string_view::npos ? std::string_view() : program.substr(0, slash));
  if (auto real = platform::canonical_path(std::filesystem::path(program))) {
    std::error_code ec;
    for (std::filesystem::path folder = real->parent_path();; folder = folder.parent_path()) {
      bool in_bin = std::filesystem::is_regular_file(folder / "bin" / "node", ec);
      if (in_bin || std::filesystem::is_regular_file(folder / "node", ec)) {
        parts.push_back((in_bin ? folder / "bin" : folder).string());
        break;
      }
      if (folder == folder.parent_path()) break;
    }
  }
  parts.emplace_back(current_path);
  return platform::path_join_unique(parts, separator);
}

}  // namespace lumo::harness
