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

// The Node.js an npm program runs on. The user's search path is "<node22>:<sys>", where <node22>
// holds node alone and <sys> an older node with the only npx (the system's, its npm below
// <sys>/../lib); <links> holds another link to that npx and no node; a tool folder outside the path
// holds a program whose install, P, carries its own bin/node.
TEST(AgentPackagesTest, TheSearchPathPicksTheNodeOfWhatItFoundAndAToolFoldersProgramKeepsItsOwn) {
  lumo::testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  auto program = [](const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  program(root / "node22/node");
  program(root / "sys/bin/node");
  program(root / "sys/lib/npm/bin/npx-cli.js");
  std::filesystem::create_symlink(root / "sys/lib/npm/bin/npx-cli.js", root / "sys/bin/npx");
  std::filesystem::create_directories(root / "links");
  std::filesystem::create_symlink(root / "sys/lib/npm/bin/npx-cli.js", root / "links/npx");
  program(root / "P/bin/node");
  program(root / "P/lib/node_modules/pi/dist/cli.js");
  std::filesystem::create_directories(root / "tools");
  std::filesystem::create_symlink(root / "P/lib/node_modules/pi/dist/cli.js", root / "tools/pi");
  const std::string node22 = (root / "node22").string();
  const std::string sys = (root / "sys/bin").string();
  const std::string links = (root / "links").string();
  const std::string user = node22 + ":" + sys;

  struct Case {
    std::string program;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      // npx from the user's path runs on the first node there: nothing moves ahead of Node 22
      // (npx's folder in front would run it, and all it starts, on the older node).
      {sys + "/npx", user, user},
      // The same with the folder written with a separator at its end.
      {sys + "/npx", node22 + ":" + sys + "/", node22 + ":" + sys + "/"},
      // npx on the path, but no node there: the node of npx's own install goes in front.
      {links + "/npx", links, sys + ":" + links},
      // A tool folder's program runs on its install's node, ahead of the user's.
      {(root / "tools/pi").string(), user, (root / "P/bin").string() + ":" + user},
      // Nothing to find: the path as it is.
      {"/nowhere/prog", "/nowhere", "/nowhere"},
      {"prog", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_with_node_of(c.program, c.path, platform::SearchRules::posix()), c.expected)
        << c.program << " with PATH=" << c.path;
}

}  // namespace agent_packages_test
}  // namespace lumo::harness
