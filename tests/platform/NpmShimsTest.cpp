#include "platform/NpmShims.h"

#include "FakeClock.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::platform {
namespace {

using lumo::testing::TempDir;
using lumo::testing::test_context;
using lumo::testing::write_text;
using ::testing::ElementsAre;

constexpr const char* kModernShim =
    "@ECHO off\r\n"
    "GOTO start\r\n"
    ":find_dp0\r\n"
    "SET dp0=%~dp0\r\n"
    "EXIT /b\r\n"
    ":start\r\n"
    "SETLOCAL\r\n"
    "CALL :find_dp0\r\n"
    "\r\n"
    "IF EXIST \"%dp0%\\node.exe\" (\r\n"
    "  SET \"_prog=%dp0%\\node.exe\"\r\n"
    ") ELSE (\r\n"
    "  SET \"_prog=node\"\r\n"
    "  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n"
    ")\r\n"
    "\r\n"
    "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  "
    "\"%dp0%\\node_modules\\@anthropic-ai\\claude-code\\cli.js\" %*\r\n";

constexpr const char* kOlderShim =
    "@IF EXIST \"%~dp0\\node.exe\" (\n"
    "  \"%~dp0\\node.exe\"  \"%~dp0\\node_modules\\pkg\\bin\\cli.js\" %*\n"
    ") ELSE (\n"
    "  @SETLOCAL\n"
    "  @SET PATHEXT=%PATHEXT:;.JS;=;%\n"
    "  node  \"%~dp0\\node_modules\\pkg\\bin\\cli.js\" %*\n"
    ")\n";

std::string npm_cmd(std::string_view x) {
  std::string text =
      ":: Created by npm, please don't edit manually.\r\n"
      "@ECHO OFF\r\n"
      "\r\n"
      "SETLOCAL\r\n"
      "\r\n"
      "SET \"NODE_EXE=%~dp0\\node.exe\"\r\n"
      "IF NOT EXIST \"%NODE_EXE%\" (\r\n"
      "  SET \"NODE_EXE=node\"\r\n"
      ")\r\n"
      "\r\n"
      "SET \"NPM_PREFIX_JS=%~dp0\\node_modules\\npm\\bin\\npm-prefix.js\"\r\n"
      "SET \"NPX_CLI_JS=%~dp0\\node_modules\\npm\\bin\\npx-cli.js\"\r\n"
      "FOR /F \"delims=\" %%F IN ('CALL \"%NODE_EXE%\" \"%NPM_PREFIX_JS%\"') DO (\r\n"
      "  SET \"NPM_PREFIX_NPX_CLI_JS=%%F\\node_modules\\npm\\bin\\npx-cli.js\"\r\n"
      ")\r\n"
      "IF EXIST \"%NPM_PREFIX_NPX_CLI_JS%\" (\r\n"
      "  SET \"NPX_CLI_JS=%NPM_PREFIX_NPX_CLI_JS%\"\r\n"
      ")\r\n"
      "\r\n"
      "\"%NODE_EXE%\" \"%NPX_CLI_JS%\" %*\r\n";
  if (x == "npm") {
    for (auto [from, to] : {std::pair{"NPX_CLI_JS", "NPM_CLI_JS"}, std::pair{"npx-cli.js", "npm-cli.js"}}) {
      for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, std::string_view(from).size(), to);
    }
  }
  return text;
}

class NpmShimsTest : public ::testing::Test {
 protected:
  // A shim folder "bin" whose texts, read the Windows way, are "<bin>\<rest>"; files at those
  // texts are made as names with backslashes inside the temporary folder.
  std::filesystem::path bin() const { return dir / "bin"; }
  void make_at_text(std::string_view rest) const {
    write_text(dir.path() / ("bin\\" + std::string(rest)), "");
  }
  std::string at_text(std::string_view rest) const { return bin().string() + "\\" + std::string(rest); }

  void SetUp() override { std::filesystem::create_directories(bin()); }

  TempDir dir;
  lumo::testing::FakeClock clock;
};

TEST_F(NpmShimsTest, ModernAndOlderPackageShims) {
  write_text(bin() / "claude.cmd", kModernShim);
  auto modern = parse_npm_cmd_shim(bin() / "claude.cmd", clock);
  ASSERT_TRUE(modern);
  EXPECT_EQ(modern->program, "node");
  EXPECT_THAT(modern->args, ElementsAre(at_text("node_modules\\@anthropic-ai\\claude-code\\cli.js")));

  write_text(bin() / "pkg.cmd", kOlderShim);
  auto older = parse_npm_cmd_shim(bin() / "pkg.cmd", clock);
  ASSERT_TRUE(older);
  EXPECT_EQ(*older, (ShimCommand{"node", {at_text("node_modules\\pkg\\bin\\cli.js")}}));

  struct Case {
    const char* what;
    std::string text;
  };
  std::string different = kOlderShim;
  different.replace(different.rfind("cli.js"), 6, "other.js");
  const Case refused[] = {
      {"two lines name different scripts", different},
      {"no space before %*", "@echo off\nnode \"%~dp0\\cli.js\"%*\n"},
      {"an echo line", "@echo off\necho hello\nnode \"%~dp0\\cli.js\" %*\n"},
      {"a comment", "@echo off\nrem a note\nnode \"%~dp0\\cli.js\" %*\n"},
      {"a reference left after substitution", "node \"%~dp0\\%APPDATA%\\cli.js\" %*\n"},
      {"an unclosed quote", "node \"%~dp0\\cli.js %*\n"},
      {"a stray quote", "node %~dp0\\cli\"js %*\n"},
      {"no command line", "@echo off\nsetlocal\n"},
      {"not UTF-8", "node \"%~dp0\\cli\xff.js\" %*\n"},
  };
  for (const auto& c : refused) {
    write_text(bin() / "x.cmd", c.text);
    EXPECT_FALSE(parse_npm_cmd_shim(bin() / "x.cmd", clock)) << c.what;
  }
  std::string head = "node \"%~dp0\\cli.js\" %*\n";
  write_text(bin() / "big.cmd", head + std::string(16384 - head.size(), ' '));
  EXPECT_EQ(std::filesystem::file_size(bin() / "big.cmd"), 16384u);
  EXPECT_FALSE(parse_npm_cmd_shim(bin() / "big.cmd", clock));
}

TEST_F(NpmShimsTest, PackageShimTargetsNeedTheirFiles) {
  auto context = test_context(SearchRules::windows(".COM;.EXE;.JS;.VBS", {}), (dir / "nodedir").string(),
                              {{"PATHEXT", ".COM;.EXE;.JS;.VBS"}});
  std::filesystem::create_directories(dir / "nodedir");
  write_text(dir / "nodedir" / "node.exe", "");
  write_text(bin() / "claude.cmd", kModernShim);
  // The script isn't there yet.
  EXPECT_FALSE(cmd_shim_target(bin() / "claude.cmd", context));
  make_at_text("node_modules\\@anthropic-ai\\claude-code\\cli.js");
  auto spec = cmd_shim_target(bin() / "claude.cmd", context);
  ASSERT_TRUE(spec);
  // Node from the search path, with PATHEXT as the shim sets it.
  EXPECT_EQ(spec->program, (dir / "nodedir" / "node.exe").string());
  EXPECT_THAT(spec->env, ElementsAre(std::pair<std::string, std::string>{"PATHEXT", ".COM;.EXE;.VBS"}));
  // Node beside the shim wins, and needs nothing set.
  write_text(bin() / "node.exe", "");
  spec = cmd_shim_target(bin() / "claude.cmd", context);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->program, (bin() / "node.exe").string());
  EXPECT_TRUE(spec->env.empty());

  // A shim around a native program gives that program when it exists.
  write_text(bin() / "native.cmd", "@ECHO off\r\n\"%dp0%\\native\\tool.exe\" --fast %*\r\n");
  EXPECT_FALSE(cmd_shim_target(bin() / "native.cmd", context));
  make_at_text("native\\tool.exe");
  spec = cmd_shim_target(bin() / "native.cmd", context);
  ASSERT_TRUE(spec);
  EXPECT_EQ(*spec, (CommandSpec{at_text("native\\tool.exe"), {"--fast"}, {}, std::nullopt}));
}

TEST_F(NpmShimsTest, PathextWithoutJs) {
  EXPECT_EQ(pathext_without_js(".COM;.EXE;.JS;.VBS"), ".COM;.EXE;.VBS");
  EXPECT_EQ(pathext_without_js(".js;.JS;.Js;"), ".js;.Js;");
  EXPECT_EQ(pathext_without_js(""), "");
}

TEST_F(NpmShimsTest, NpmsOwnShims) {
  auto context = test_context(SearchRules::windows(std::nullopt, {}), "");
  write_text(bin() / "npx.cmd", npm_cmd("npx"));
  write_text(bin() / "npm.cmd", npm_cmd("npm"));
  // No Node beside the shim or on the search path.
  EXPECT_FALSE(npm_shim_target(bin() / "npx.cmd", false, context));
  // A stand-in node.exe that answers npm's prefix question with a folder holding its own npm.
  std::filesystem::create_directories(dir / "prefix" / "node_modules" / "npm" / "bin");
  write_text(dir / "prefix" / "node_modules" / "npm" / "bin" / "npx-cli.js", "");
  write_text(bin() / "node.exe", "#!/bin/sh\necho noise\necho '" + (dir / "prefix").string() + "'\necho\n");
  ::chmod((bin() / "node.exe").c_str(), 0755);

  auto plain = npm_shim_target(bin() / "npx.cmd", false, context);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (CommandSpec{(bin() / "node.exe").string(),
                                 {(bin() / "node_modules" / "npm" / "bin" / "npx-cli.js").string()},
                                 {},
                                 std::nullopt}));
  auto prefixed = npm_shim_target(bin() / "npx.cmd", true, context);
  ASSERT_TRUE(prefixed);
  EXPECT_THAT(prefixed->args,
              ElementsAre((dir / "prefix" / "node_modules" / "npm" / "bin" / "npx-cli.js").string()));
  // npm.cmd has no script at the prefix: the one beside the shim stays.
  auto npm = npm_shim_target(bin() / "npm.cmd", true, context);
  ASSERT_TRUE(npm);
  EXPECT_THAT(npm->args, ElementsAre((bin() / "node_modules" / "npm" / "bin" / "npm-cli.js").string()));

  // Indentation and letter case don't matter; a 17th line does.
  std::string upper = npm_cmd("npx");
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_text(bin() / "upper.cmd", "    " + upper);
  EXPECT_TRUE(npm_shim_target(bin() / "upper.cmd", false, context));
  write_text(bin() / "extra.cmd", npm_cmd("npx") + ":: one more\r\n");
  EXPECT_FALSE(npm_shim_target(bin() / "extra.cmd", false, context));
}

}  // namespace
}  // namespace lumo::platform
