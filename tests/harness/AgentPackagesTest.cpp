#include "harness/registry/AgentPackages.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace lumo::harness {
namespace agent_packages_test {

using ::testing::ElementsAre;

TEST(AgentPackagesTest, InstallCommandText) {
  EXPECT_EQ(npm_global_install_command("@earendil-works/pi-coding-agent@latest", std::nullopt),
            "$env:npm_config_cache=\"$HOME\\.lumo\\npm-cache\"; $p=(npm.cmd config get prefix); $w=$true; try { "
            "[IO.File]::Create(\"$p\\.lumo-write-check\").Dispose(); Remove-Item \"$p\\.lumo-write-check\" } "
            "catch { $w=$false }; if ($w) { npm.cmd install -g '--allow-scripts=@earendil-works/pi-coding-agent' "
            "'@earendil-works/pi-coding-agent@latest' } else { npm.cmd install -g --prefix \"$env:APPDATA\\npm\" "
            "'--allow-scripts=@earendil-works/pi-coding-agent' '@earendil-works/pi-coding-agent@latest' }");
  std::string ignored = npm_global_install_command("opencode-ai", "--ignore-scripts");
  EXPECT_NE(ignored.find("npm.cmd install -g --ignore-scripts 'opencode-ai' }"), std::string::npos);
  std::string odd = npm_global_install_command("Bad Name", std::nullopt);
  EXPECT_NE(odd.find("npm.cmd install -g 'Bad Name' }"), std::string::npos);
  EXPECT_EQ(npm_global_install_command("it's", std::nullopt).find("'it's'"), std::string::npos);
}

TEST(AgentPackagesTest, InstallArguments) {
  auto plain = npm_global_install("@openai/codex@0.172.0", {}, "/h/.lumo/npm-cache", std::nullopt);
  EXPECT_THAT(plain.args, ElementsAre("install", "-g", "--allow-scripts=@openai/codex", "@openai/codex@0.172.0"));
  EXPECT_EQ(plain.env, (platform::EnvPairs{{"npm_config_cache", "/h/.lumo/npm-cache"}}));
  auto fallback = npm_global_install("pi-acp", {"--ignore-scripts"}, "/c", std::filesystem::path("/h/.local"));
  EXPECT_THAT(fallback.args, ElementsAre("install", "-g", "--prefix", "/h/.local", "--ignore-scripts", "pi-acp"));
  // A name that is no package name is still passed as one argument, never read by a shell.
  auto odd = npm_global_install("x; rm -rf ~", {}, "/c", std::nullopt);
  EXPECT_THAT(odd.args, ElementsAre("install", "-g", "x; rm -rf ~"));
}

TEST(AgentPackagesTest, SearchPathFindsTheNodeAboveTheProgram) {
  lumo::testing::TempDir dir;
  // P/bin/node with the package's program below P, reached through a link in another folder.
  std::filesystem::path p = dir.path() / "node-v22";
  std::filesystem::create_directories(p / "bin");
  std::filesystem::create_directories(p / "lib/node_modules/pi/dist");
  std::ofstream(p / "bin/node") << "";
  std::ofstream(p / "lib/node_modules/pi/dist/cli.js") << "";
  std::filesystem::create_directories(dir.path() / "links");
  std::filesystem::create_symlink(p / "lib/node_modules/pi/dist/cli.js", dir.path() / "links/pi");
  std::string links = (dir.path() / "links").string();
  std::string program = links + "/pi";

  EXPECT_EQ(path_with_node_of(program, "/usr/bin:/bin", platform::PathStyle::Posix),
            links + ":" + (p / "bin").string() + ":/usr/bin:/bin");
  // The program's folder already on the path is listed once, first.
  EXPECT_EQ(path_with_node_of(program, "/usr/bin:" + links, platform::PathStyle::Posix),
            links + ":" + (p / "bin").string() + ":/usr/bin");
  // No Node above it, or a program that isn't there: only its folder goes in front.
  EXPECT_EQ(path_with_node_of("/nowhere/prog", "/usr/bin", platform::PathStyle::Posix), "/nowhere:/usr/bin");
  EXPECT_EQ(path_with_node_of("prog", "", platform::PathStyle::Posix), "");
}

}  // namespace agent_packages_test
}  // namespace lumo::harness
