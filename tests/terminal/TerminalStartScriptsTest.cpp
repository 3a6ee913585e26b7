/*
 * Checks the arguments, environment and files that each kind of shell is started with so that it
 * can mark its prompts. PowerShell gets its script encoded on the command line, Command Prompt
 * gets the mark through the PROMPT variable, and bash reads a script file. For bash,
 * start_script_folder first prepares a private folder, and terminal_start_script then writes the
 * file there before it returns the command. Without a folder bash still starts, but without marks.
 */
#include "terminal/TerminalStartScripts.h"

#include "TempDir.h"
#include "base/Base64.h"
#include "platform/FileReading.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::terminal {
namespace {

namespace fs = std::filesystem;

// PowerShell's -EncodedCommand takes Base64 of UTF-16LE text, in which an ASCII character is its
// own byte followed by a zero. The loop takes whole pairs, so an odd last byte would be left out.
std::string from_utf16le(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    EXPECT_EQ(bytes[i + 1], '\0');  // the texts are ASCII
    text.push_back(bytes[i]);
  }
  return text;
}

// lstat looks at the entry itself and not at the target of a link. The mask drops the file type
// and keeps the permissions with the setuid, setgid and sticky bits.
unsigned file_mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TerminalStartScriptsTest, PowershellGetsItsEncodedStart) {
  TerminalCommand command = terminal_start_script({"pwsh.exe", ShellKind::PowerShell7}, {});
  // Stops the test if the count is wrong, since the lines below index into the arguments.
  ASSERT_EQ(command.args.size(), 4u);
  EXPECT_EQ(command.args[0], "-NoLogo");
  EXPECT_EQ(command.args[1], "-NoExit");
  EXPECT_EQ(command.args[2], "-EncodedCommand");
  EXPECT_TRUE(command.env.empty());
  auto bytes = base::base64_decode(command.args[3]);
  ASSERT_TRUE(bytes);
  const std::string text = from_utf16le(*bytes);
  const std::string hooks = powershell_prompt_hooks();
  EXPECT_EQ(text, std::string(powershell_prologue()) + "\n" + hooks);
  // The text doesn't end in a newline, so 13 of them make 14 lines.
  EXPECT_EQ(std::count(hooks.begin(), hooks.end(), '\n'), 13);
  EXPECT_TRUE(hooks.starts_with("$global:__lumoPrompt = $function:prompt\n"));
  EXPECT_TRUE(hooks.ends_with("\n  $p\n}"));
  EXPECT_NE(hooks.find(R"(($l -replace '[\x00-\x1f]', ' '))"), std::string::npos);
}

TEST(TerminalStartScriptsTest, CommandPromptPromptText) {
  struct Case {
    std::optional<std::string> prompt;
    std::string text;
  };
  // In PROMPT, $E is the escape character and $P$G shows the folder and ">". The user's own prompt
  // follows the mark. If it is unset, empty or not valid UTF-8, as with the byte 0xFF, $P$G takes
  // its place.
  const Case cases[] = {{"$G", "$E]633;A$E\\$G"},
                        {std::nullopt, "$E]633;A$E\\$P$G"},
                        {"", "$E]633;A$E\\$P$G"},
                        {"\xff$G", "$E]633;A$E\\$P$G"}};
  for (const Case& c : cases) {
    TerminalCommand command = terminal_start_script({"cmd.exe", ShellKind::CommandPrompt},
                                                    {.prompt = c.prompt, .style = platform::PathStyle::Windows});
    // /K runs the command and then keeps the shell open.
    EXPECT_EQ(command.args, (std::vector<std::string>{"/K", "chcp 65001>nul"}));
    EXPECT_EQ(command.env, (platform::EnvPairs{{"PROMPT", c.text}}));
  }
  // The POSIX shell in that slot runs interactive without marks.
  TerminalCommand sh = terminal_start_script({"/bin/sh", ShellKind::CommandPrompt},
                                             {.style = platform::PathStyle::Posix});
  EXPECT_EQ(sh.args, std::vector<std::string>{"-i"});
  EXPECT_TRUE(sh.env.empty());
}

TEST(TerminalStartScriptsTest, TextHashIsSipHash13WithZeroKeys) {
  // The values Python's siphash13 with a zero key gives for the same bytes and 0xFF.
  EXPECT_EQ(text_hash(""), 0x30406ea523c53defULL);
  EXPECT_EQ(text_hash("abc"), 0xef09e0f4895a251dULL);
  // SipHash reads 8 bytes at a time. These 16 fill two blocks and push the 0xFF into a third,
  // while "abc" fits in one.
  EXPECT_EQ(text_hash("0123456789abcdef"), 0x3cdd3ee8e7c8d0cbULL);
  // The name is made from the script's text, so a change to the script needs a new expected name
  // here.
  EXPECT_EQ(start_script_file_name(bash_start_script()), "lumo-bash-init-aa38e65a3a177cfa.sh");
  EXPECT_EQ(std::count(bash_start_script().begin(), bash_start_script().end(), '\n'), 8);
}

TEST(TerminalStartScriptsTest, BashScriptFileInAPrivateFolder) {
  testing::TempDir dir;
  const fs::path root = dir / ".lumo";
  // Neither .lumo nor term exists yet, so this call has to create both.
  auto folder = start_script_folder(root);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, root / "term");
  EXPECT_EQ(file_mode_of(*folder), 0700u);

  const fs::path file = *folder / start_script_file_name(bash_start_script());
  const Shell bash{"/usr/bin/bash", ShellKind::GitBash};
  TerminalCommand command = terminal_start_script(bash, {.folder = folder});
  // Bash reads an --init-file only when it is interactive and not a login shell, so -i is needed
  // and --login is left to the fallback. Long options have to come before the short ones.
  EXPECT_EQ(command.args, (std::vector<std::string>{"--init-file", file.string(), "-i"}));
  EXPECT_EQ(command.env, (platform::EnvPairs{{"CHERE_INVOKING", "1"}}));
  EXPECT_EQ(testing::read_text(file), bash_start_script());
  EXPECT_EQ(file_mode_of(file), 0600u);

  // Present and identical: left alone (same file, same time).
  auto before = platform::file_metadata_no_follow(file);
  (void)terminal_start_script(bash, {.folder = folder});
  EXPECT_EQ(platform::file_metadata_no_follow(file), before);
  // Changed by hand: replaced; no temporary file stays behind.
  testing::write_text(file, "echo mine\n");
  (void)terminal_start_script(bash, {.folder = folder});
  EXPECT_EQ(testing::read_text(file), bash_start_script());
  EXPECT_EQ(testing::list_names(*folder), std::vector<std::string>{file.filename().string()});

  // No folder to write in: a login shell without marks.
  TerminalCommand fallback = terminal_start_script(bash, {});
  EXPECT_EQ(fallback.args, (std::vector<std::string>{"--login", "-i"}));
  EXPECT_EQ(fallback.env, (platform::EnvPairs{{"CHERE_INVOKING", "1"}}));
}

TEST(TerminalStartScriptsTest, LinkedOrForeignFolderIsRefused) {
  testing::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / ".lumo");
  fs::create_directory_symlink(dir / "elsewhere", dir / ".lumo" / "term");
  // The link leads to a real folder, so a check that followed links would accept it.
  EXPECT_EQ(start_script_folder(dir / ".lumo"), std::nullopt);
  EXPECT_EQ(start_script_folder(std::nullopt), std::nullopt);
  // A file where the folder should be.
  fs::create_directories(dir / "other");
  testing::write_text(dir / "other" / "term", "x");
  // The file is not replaced by a folder: the result is empty, and bash would then get its
  // fallback start.
  EXPECT_EQ(start_script_folder(dir / "other"), std::nullopt);
}

}  // namespace
}  // namespace lumo::terminal
