/*
 * Checks how tool calls are turned into short display text: shell wrappers are stripped down to
 * the inner command, command lines are split into words, and tool content is rendered as plain
 * lines. Most tests pass a fixed set of Windows folders, because a wrapper given with a full path
 * is unwrapped only when it lies in a known place.
 */
#include "harness/histories/ToolDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness::acp {
namespace {

using Json = nlohmann::ordered_json;

// Fixed values instead of the machine's environment, so that the Windows paths give the same
// results on every platform.
WellKnownFolders windows_folders() {
  return well_known_folders(platform::EnvVars::of({{"SystemRoot", "C:\\Windows"},
                                                   {"ProgramFiles", "C:\\Program Files"},
                                                   {"LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local"}}));
}

TEST(AcpToolDisplayTest, ShellWrappersUnwrapOnlyFromTrustedFolders) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> expected;
  };
  // A bare `bash` is accepted, but a full path must match a known location exactly: one extra
  // folder, or a `..` that leads back to the same place, gives nothing. An extra flag such as -x,
  // or a lone "-" as the command, is refused too, and spaces around the command are trimmed.
  const Case cases[] = {
      {{"C:\\Windows\\System32\\cmd.exe", "/d", "/s", "/c", "dir /b"}, "dir /b"},
      {{"C:\\Tools\\cmd.exe", "/d", "/s", "/c", "dir"}, std::nullopt},
      {{"bash", "-lc", "  npm test  "}, "npm test"},
      {{"bash", "-lc", "-"}, std::nullopt},
      {{"bash", "-x", "-c", "ls"}, std::nullopt},
      {{"C:\\Program Files\\PowerShell\\7\\pwsh.exe", "-NoProfile", "-Command", "Get-Item ."}, "Get-Item ."},
      {{"C:\\Program Files\\PowerShell\\7\\x\\pwsh.exe", "-NoProfile", "-Command", "Get-Item ."}, std::nullopt},
      {{"C:\\Program Files\\Git\\bin\\..\\bin\\bash.exe", "-lc", "ls"}, std::nullopt},
      {{"C:\\Users\\me\\AppData\\Local\\Programs\\Git\\usr\\bin\\bash.exe", "-c", "ls"}, "ls"},
      {{"/usr/bin/bash", "-lc", "echo hi"}, "echo hi"},
      {{"/tmp/evil/bash", "-lc", "echo hi"}, std::nullopt},
      {{"python", "-c", "print(1)"}, std::nullopt},
      {{"bash"}, std::nullopt},
      {{}, std::nullopt},
  };
  WellKnownFolders folders = windows_folders();
  for (const Case& c : cases) EXPECT_EQ(tool_command_display(c.words, folders), c.expected) << c.words.size();
}

TEST(AcpToolDisplayTest, CommandLinesSplitLikeAShell) {
  WellKnownFolders folders = windows_folders();
  // The outer quotes and -lc go away, and the escaped quotes inside become plain ones.
  EXPECT_EQ(acp_tool_call_text("\"C:\\Program Files\\Git\\bin\\bash.exe\" -lc \"git status && echo \\\"ok\\\"\"", folders),
            "git status && echo \"ok\"");
  // An unclosed quote leaves the text as it came.
  std::string broken = "\"C:\\Program Files\\Git\\bin\\bash.exe -lc \"ls\"";
  EXPECT_EQ(acp_tool_call_text(broken, folders), broken);
  EXPECT_EQ(acp_tool_call_text("Read file.txt", folders), "Read file.txt");
  // A pair of quotes with nothing inside still makes an empty word, and a no-break space separates
  // words like an ordinary one.
  EXPECT_EQ(split_shell_words("a '' \"b c\"\u00A0d"), (std::vector<std::string>{"a", "", "b c", "d"}));
}

TEST(AcpToolDisplayTest, PowerShellWrapperAndRawInputCommands) {
  const std::string ps = "\"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\"";
  // The system folder may be given with a trailing backslash. The lower-case -command and the
  // quote inside a quoted command below both give nothing.
  EXPECT_EQ(unwrap_powershell_command(ps + " -Command 'Get-ChildItem'", "C:\\Windows\\"), "Get-ChildItem");
  EXPECT_EQ(unwrap_powershell_command(ps + " -command 'Get-ChildItem'", "C:\\Windows"), std::nullopt);
  EXPECT_EQ(unwrap_powershell_command(ps + " -Command 'echo 'x''", "C:\\Windows"), std::nullopt);
  WellKnownFolders folders = windows_folders();
  Json array = {{"command", {"bash", "-lc", "make"}}};
  Json mixed = {{"command", {"bash", 5}}};
  Json text = {{"cmd", "npm test"}};
  EXPECT_EQ(acp_tool_command(&array, folders), "make");
  // A single element that is not a string rejects the whole array; the rest is not shown in part.
  EXPECT_EQ(acp_tool_command(&mixed, folders), std::nullopt);
  EXPECT_EQ(acp_tool_command(&text, folders), "npm test");
  EXPECT_EQ(acp_tool_command(nullptr, folders), std::nullopt);
}

TEST(AcpToolDisplayTest, ExecAssessmentKeepsTheLinesAroundTheAction) {
  WellKnownFolders folders = windows_folders();
  std::string text = "Tool: shell\nAction: exec bash -lc 'rm -rf build'\nRisk: high\nRationale: cleans";
  EXPECT_EQ(acp_exec_action_text(text, folders), "Tool: shell\nAction: rm -rf build\nRisk: high\nRationale: cleans");
  // Without a shell wrapper to strip, the line stays as it was, including the word exec.
  EXPECT_EQ(acp_exec_action_text("Action: exec ls\nRisk: low", folders), "Action: exec ls\nRisk: low");
}

TEST(AcpToolDisplayTest, ContentRendersTextDiffsAndTerminals) {
  Json contents = Json::array({
      Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", "hello"}}}},
      Json{{"type", "diff"}, {"path", "a.txt"}, {"oldText", "a\r\nb"}, {"newText", "a\nc\n"}},
      Json{{"type", "terminal"}, {"terminalId", "t1"}},
      Json{{"type", "content"}, {"content", {{"type", "image"}, {"data", "..."}}}},
  });
  // The diff lists all old lines and then all new ones, so the unchanged "a" appears twice. "\r\n"
  // counts as one line break, the final newline of "a\nc\n" adds no empty line, and the image
  // leaves no trace.
  EXPECT_EQ(acp_terminal_output(contents), "hello\n--- a.txt\n- a\n- b\n+ a\n+ c\n(terminal output)\n");
}

}  // namespace
}  // namespace lumo::harness::acp
