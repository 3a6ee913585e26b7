/*
 * Checks how agent programs are found on disk, told apart by their install path and updated
 * through npm, for Windows and POSIX rules on one POSIX host. A test builds a context from search
 * rules, a search path, environment variables and a home folder and passes it to the function
 * under test. Path classification, name checks and command building work on text alone, while the
 * lookup tests create real files and links in a temporary folder. Expected folder lists are
 * compared in order, since order decides which program wins.
 */
#include "platform/AgentPrograms.h"

#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/AuthStatusValues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::platform {
namespace {

using lumo::testing::TempDir;
using lumo::testing::test_context;
using lumo::testing::write_text;
using ::testing::ElementsAre;

// With no variables set, the AppData folders are derived from the home, and the entries that
// depend on nvm or Program Files variables are absent, which leaves exactly ten.
TEST(AgentProgramsTest, WindowsToolFoldersFromTheHomeAlone) {
  auto context =
      test_context(SearchRules::windows(std::nullopt, {}), "", {}, std::filesystem::path(R"(C:\Users\u)"));
  EXPECT_THAT(tool_bin_dirs(context),
              ElementsAre(R"(C:\Users\u\.local\bin)", R"(C:\Users\u\AppData\Roaming\npm)",
                          R"(C:\Users\u\AppData\Local\cursor-agent)", R"(C:\Users\u\.opencode\bin)",
                          R"(C:\Users\u\.bun\bin)", R"(C:\Users\u\.cargo\bin)", R"(C:\Users\u\scoop\shims)",
                          R"(C:\Users\u\AppData\Local\Microsoft\WinGet\Links)",
                          R"(C:\Users\u\AppData\Local\pnpm)", R"(C:\Users\u\AppData\Local\Volta\bin)"));
}

TEST(AgentProgramsTest, WindowsToolFoldersFromTheVariables) {
  TempDir dir;
  // Text order and number order differ here: as text v20.9.0 is above v20.11.1, as numbers 11
  // beats 9. The folder named node has no version and must not be listed.
  for (const char* version : {"v18.19.0", "v20.11.1", "v20.9.0", "node"})
    std::filesystem::create_directories(dir / "nvm" / version);
  write_text(dir / "nvm" / "v99.0.0", "a file, not a folder");
  // ProgramFiles and ProgramW6432 name the same folder in different case, so only one nodejs entry
  // may follow, in the spelling of the first.
  auto context = test_context(SearchRules::windows(std::nullopt, {}), "",
                              {{"LOCALAPPDATA", "   "},
                               {"APPDATA", R"( D:\Roaming )"},
                               {"SCOOP", R"(D:\scoop)"},
                               {"NVM_SYMLINK", R"(C:\nodejs)"},
                               {"NVM_HOME", (dir / "nvm").string()},
                               {"ProgramFiles", R"(C:\Program Files)"},
                               {"ProgramW6432", R"(c:\program files)"}},
                              std::filesystem::path(R"(C:\Users\u)"));
  // The ten entries of the home-only list keep their positions 0 to 9, so index 1 is npm, 2
  // cursor-agent and 6 scoop; what the nvm and Program Files variables add starts at 10.
  std::vector<std::string> dirs = tool_bin_dirs(context);
  // A blank LOCALAPPDATA falls back to the home; APPDATA is used with its spaces.
  EXPECT_EQ(dirs[1], R"( D:\Roaming \npm)");
  EXPECT_EQ(dirs[2], R"(C:\Users\u\AppData\Local\cursor-agent)");
  EXPECT_EQ(dirs[6], R"(D:\scoop\shims)");
  EXPECT_THAT(
      std::vector<std::string>(dirs.begin() + 10, dirs.end()),
      ElementsAre(R"(C:\nodejs)", (dir / "nvm" / "v20.11.1").string(), (dir / "nvm" / "v20.9.0").string(),
                  (dir / "nvm" / "v18.19.0").string(), R"(C:\Program Files\nodejs)"));
}

TEST(AgentProgramsTest, PosixToolFolders) {
  TempDir dir;
  // Only the version folder is created, without a bin inside: the search lists its bin path by
  // rule and does not look whether it exists.
  std::filesystem::create_directories(dir / ".nvm" / "versions" / "node" / "v20.1.0");
  std::filesystem::create_directories(dir / ".nvm" / "versions" / "node" / "v22.0.0");
  auto context = test_context(SearchRules::posix(), "", {{"PNPM_HOME", "/opt/pnpm"}}, dir.path());
  std::string home = dir.path().string();
  EXPECT_THAT(tool_bin_dirs(context),
              ElementsAre(home + "/.local/bin", home + "/.npm-global/bin", home + "/.opencode/bin",
                          home + "/.bun/bin", home + "/.cargo/bin", "/opt/pnpm", home + "/.volta/bin",
                          home + "/.nvm/versions/node/v22.0.0/bin", home + "/.nvm/versions/node/v20.1.0/bin",
                          "/home/linuxbrew/.linuxbrew/bin"));
}

// The kind is read from the path's text, so these files need not exist. The fields after the kind
// are the Homebrew name, whether it is a cask, the npm package and the app bundle.
TEST(AgentProgramsTest, InstallKinds) {
  struct Case {
    const char* path;
    PathStyle style;
    InstallKind kind;
  };
  using K = InstallKind::Kind;
  // The last node_modules decides: in the third case the inner Bad_Name is refused and the valid
  // outer good is not used instead. A refused name, or a node_modules with nothing after it, gives
  // the default kind, not a partly filled one.
  const Case cases[] = {
      {R"(C:\Users\u\AppData\Roaming\npm\node_modules\@anthropic-ai\claude-code\cli.js)",
       PathStyle::Windows,
       {K::Npm, "", false, "@anthropic-ai/claude-code", ""}},
      {"/usr/lib/node_modules/@openai/codex/bin/codex.js",
       PathStyle::Posix,
       {K::Npm, "", false, "@openai/codex", ""}},
      {"/a/node_modules/good/node_modules/Bad_Name/x.js", PathStyle::Posix, {}},
      {"/x/node_modules", PathStyle::Posix, {}},
      {"/opt/homebrew/Caskroom/codex/1.2.3/codex", PathStyle::Posix, {K::Homebrew, "codex", true, "", ""}},
      {"/opt/homebrew/Cellar/gemini-cli/0.1/bin/gemini",
       PathStyle::Posix,
       {K::Homebrew, "gemini-cli", false, "", ""}},
      {"/opt/homebrew/Caskroom/bad name/1/x", PathStyle::Posix, {}},
      {R"(C:\Users\u\.local\share\claude\versions\1.0\claude.exe)",
       PathStyle::Windows,
       {K::Installer, "", false, "", ""}},
      {"/home/u/.local/share/claude/versions/2.0.1", PathStyle::Posix, {K::Installer, "", false, "", ""}},
      {"/Applications/OpenCode.app/Contents/Resources/opencode-cli",
       PathStyle::Posix,
       {K::App, "", false, "", "/Applications/OpenCode.app"}},
      {"/home/u/.cargo/bin/tool", PathStyle::Posix, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(install_kind_of_path(c.path, c.style), c.kind) << c.path;
  EXPECT_EQ((InstallKind{K::Npm}).label(), "npm");
  EXPECT_EQ(InstallKind{}.label(), "");
}

TEST(AgentProgramsTest, AnNpmShimResolvesToItsScript) {
  TempDir dir;
  std::filesystem::create_directories(dir / "npm");
  // In a batch file %~dp0 is the folder of the script itself, so this shim points at the cli.js
  // beside it.
  write_text(dir / "npm" / "claude.cmd", "@ECHO off\r\nnode \"%~dp0\\cli.js\" %*\r\n");
  write_text(dir / "npm" / "node.exe", "");
  // A backslash is an ordinary character in a POSIX file name, so this makes one file called
  // npm\cli.js in the temporary folder. Resolving joins the npm folder and \cli.js as text, which
  // spells exactly this path.
  write_text(dir.path() / "npm\\cli.js", "");
  auto context = test_context(SearchRules::windows(std::nullopt, {}), "");
  std::filesystem::path resolved = resolve_agent_program(dir / "npm" / "claude.cmd", context);
  EXPECT_EQ(resolved, (dir / "npm").string() + "\\cli.js");
  // Any other program is its real path.
  std::filesystem::create_symlink(dir / "npm" / "node.exe", dir / "link");
  EXPECT_EQ(resolve_agent_program(dir / "link", context),
            std::filesystem::canonical(dir / "npm" / "node.exe"));
  EXPECT_EQ(resolve_agent_program(dir / "missing", context), dir / "missing");
}

TEST(AgentProgramsTest, FindingAgentPrograms) {
  TempDir dir;
  auto make = [&](const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    write_text(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
  };
  make(dir / ".local" / "bin" / "codex");
  make(dir / "path" / "gemini");
  make(dir / "path" / "codex");
  make(dir / "cursor" / "cursor-agent" / "agent");
  std::filesystem::create_directories(dir / "links");
  std::filesystem::create_symlink(dir / "cursor" / "cursor-agent" / "agent", dir / "links" / "agent");
  make(dir / "other" / "agent");
  auto context = test_context(SearchRules::posix(), (dir / "path").string(), {}, dir.path());
  // Names come first, then folders: codex is found on the search path before the tool folder.
  EXPECT_EQ(find_on_path_dirs({"nothing", "codex", "gemini"}, context), dir / "path" / "codex");
  EXPECT_EQ(find_on_path_dirs({"nothing"}, context), std::nullopt);
  EXPECT_THAT(agent_search_path(context), ::testing::Contains((dir / ".local" / "bin").string()));

  // An "agent" counts only when its real path is Cursor's.
  EXPECT_EQ(find_acp_adapter({(dir / "other").string()}, context), std::nullopt);
  // The refused agent in the first folder does not end the search, and the result is the link as
  // found, not its target.
  EXPECT_EQ(find_acp_adapter({(dir / "other").string(), (dir / "links").string()}, context),
            dir / "links" / "agent");
  make(dir / "late" / "cursor-agent");
  // A cursor-agent in a later folder beats an accepted agent in an earlier one, because here too
  // names are tried before folders.
  EXPECT_EQ(find_acp_adapter({(dir / "links").string(), (dir / "late").string()}, context),
            dir / "late" / "cursor-agent");
}

TEST(AgentProgramsTest, OpenCodeInsideItsDesktopApp) {
  TempDir dir;
  // In byte order OpenCode Beta.app precedes OpenCode.app, a space being lower than a dot, so
  // taking the first match of a sorted listing would pick the beta.
  for (const char* app : {"OpenCode Beta.app", "OpenCode.app", "Other.app"}) {
    std::filesystem::create_directories(dir / "Applications" / app / "Contents" / "Resources");
    write_text(dir / "Applications" / app / "Contents" / "Resources" / "opencode-cli", "");
  }
  auto context = test_context(SearchRules::posix(), "", {}, dir.path());
  EXPECT_EQ(opencode_app_cli(std::nullopt, context),
            dir / "Applications" / "OpenCode.app" / "Contents" / "Resources" / "opencode-cli");
  EXPECT_EQ(opencode_app_cli(std::filesystem::path("/given"), context), std::filesystem::path("/given"));
}

TEST(AgentProgramsTest, NpmNamesSpecsAndUpdateCommands) {
  struct NameCase {
    const char* name;
    bool valid;
  };
  const NameCase names[] = {{"claude-code", true}, {"@anthropic-ai/claude-code", true},
                            {"~tilde", true},      {"-dash", true},
                            {".dot", false},       {"_under", false},
                            {"Upper", false},      {"with space", false},
                            {"", false},           {"@scope", false},
                            {"@/name", false},     {"@Scope/name", false}};
  for (const auto& c : names)
    EXPECT_EQ(is_valid_npm_package_name(c.name), c.valid) << c.name;
  // npm allows at most 214 characters in a name, and this is one more.
  EXPECT_FALSE(is_valid_npm_package_name(std::string(215, 'a')));
  EXPECT_TRUE(is_valid_homebrew_name("python@3.12"));
  EXPECT_FALSE(is_valid_homebrew_name("a/b"));

  EXPECT_EQ(npm_package_spec("@openai/codex@1.2.3", "", PathStyle::Windows),
            "'--allow-scripts=@openai/codex' ");
  EXPECT_EQ(npm_package_spec("codex", "--ignore-scripts", PathStyle::Windows), "--ignore-scripts");
  EXPECT_EQ(npm_package_spec("Bad", "--x", PathStyle::Posix), "--x");

  // PowerShell expands $HOME only in double quotes, while the node folder and package stand in
  // single quotes and stay literal, spaces included.
  EXPECT_EQ(
      npm_update_command(std::filesystem::path(R"(C:\Program Files\nodejs\node.exe)"), "@openai/codex", "",
                         PathStyle::Windows),
      R"($env:npm_config_cache="$HOME\.lumo\npm-cache"; $env:Path='C:\Program Files\nodejs'+';'+$env:Path; )"
      R"(npm.cmd install -g --prefix 'C:\Program Files\nodejs' '--allow-scripts=@openai/codex' '@openai/codex@latest')");
  EXPECT_EQ(npm_update_command(std::nullopt, "codex", "--ignore-scripts", PathStyle::Windows),
            R"($env:npm_config_cache="$HOME\.lumo\npm-cache"; $env:Path=''+';'+$env:Path; )"
            R"(npm.cmd install -g --prefix '' --ignore-scripts 'codex@latest')");
  // A single quote can't be escaped inside a single-quoted shell word, so the word is closed, an
  // escaped quote added and the word opened again: it's becomes 'it'\''s'.
  EXPECT_EQ(
      npm_update_command(std::filesystem::path("/opt/node/bin/node"), "it's", "", PathStyle::Posix),
      R"(npm_config_cache="$HOME/.lumo/npm-cache" PATH='/opt/node/bin':"$PATH" npm install -g --prefix )"
      R"('/opt/node/bin' 'it'\''s@latest')");
}

TEST(AgentProgramsTest, FolderVersionsAndSignInStates) {
  using V = std::array<std::uint32_t, 3>;
  EXPECT_EQ(folder_version_major("/nvm/v20.11.1/x"), (V{20, 11, 1}));
  EXPECT_EQ(folder_version_major("/nvm/vv1.x/x"), (V{1, 0, 0}));
  EXPECT_EQ(folder_version_major("/nvm/node/x"), (V{0, 0, 0}));
  // 99999999999 is above the 32-bit limit of 4294967295, so that part reads as 0 while the 2 after
  // it is kept.
  EXPECT_EQ(folder_version_major("/nvm/v99999999999.2/x"), (V{0, 2, 0}));
  // Compared as numbers, newest first; a folder without its "v" reads the same.
  EXPECT_TRUE(newer_version_folder("/n/v20.11.0", "/n/v9.1.0"));
  EXPECT_FALSE(newer_version_folder("/n/v9.1.0", "/n/v20.11.0"));
  EXPECT_FALSE(newer_version_folder("/n/v9.1.0", "/n/9.1.0"));

  EXPECT_EQ(auth_subscription("Claude Max"), (records::AuthStatus{"subscription", "Claude Max"}));
  EXPECT_EQ(auth_api_key(""), (records::AuthStatus{"api_key", ""}));
  EXPECT_EQ(auth_unknown("the probe timed out"), (records::AuthStatus{"unknown", "the probe timed out"}));
  EXPECT_EQ(auth_none(), (records::AuthStatus{"none", "not logged in"}));
}

TEST(AgentProgramsTest, NpmNames) {
  struct Case {
    const char* text;
    bool expected;
  };
  // A bare name holds no scope, so the @ and slash accepted in a scoped package name are refused
  // here, as is a letter outside ASCII.
  const Case cases[] = {
      {"claude-code", true},  {"~tilde", true},  {"-dash", true},   {"a.b_c~d-1", true}, {"9lives", true},
      {".dot", false},        {"_under", false}, {"Upper", false},  {"a b", false},      {"", false},
      {"caf\xC3\xA9", false}, {"a/b", false},    {"@scope", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_npm_name(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace lumo::platform
