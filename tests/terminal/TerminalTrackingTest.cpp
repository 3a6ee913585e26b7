/*
 * Drives a CommandMarks by hand with terminal payloads and typed text and checks what is worked
 * out from them: prompt state, command line, start time and titles. Times are passed in as plain
 * numbers, so no shell or clock takes part. Calls build on one another: a prompt mark must come
 * before an Enter, title or command mark can be seen to start a command. The last test checks
 * stateless name helpers.
 */
#include "terminal/TerminalTracking.h"

#include <gtest/gtest.h>

namespace lumo::terminal {
namespace {

// FileTime counts steps of 100 ns, so ten million make a second.
constexpr FileTime kFileSecond = 10'000'000;
// Far enough above zero that taking 20 seconds off can't pass below it.
constexpr FileTime kMarkStart = 133'000'000'000'000'000ULL;

std::vector<std::string> one_payload(std::string payload) {
  return {std::move(payload)};
}

TEST(TerminalTrackingTest, EnterShortlyBeforeTheCommandMarkIsItsStart) {
  struct Case {
    FileTime enter_before;
    FileTime started;
  };
  // An Enter 3 s before the mark is taken as the start; one 12 s before is too old, so the mark's
  // own time stands.
  const Case cases[] = {{3 * kFileSecond, kMarkStart - 3 * kFileSecond}, {12 * kFileSecond, kMarkStart}};
  for (const Case& c : cases) {
    CommandMarks marks;
    apply_payloads(marks, one_payload("633;A"), kMarkStart - 20 * kFileSecond);
    marks.reports_command_start = true;  // bash marks its commands, so Enter starts none
    // The Enter's time is still kept, though the state doesn't change, for the 633;C below to look
    // back at.
    note_input(marks, "ls\r", kMarkStart - c.enter_before);
    EXPECT_EQ(marks.prompt_state, PromptState::AtPrompt);
    apply_payloads(marks, one_payload("633;C"), kMarkStart);
    EXPECT_EQ(marks.prompt_state, PromptState::Running);
    EXPECT_EQ(marks.command_started, c.started) << c.enter_before;
  }
  // An Enter stamped after now (a clock that went back) does not count.
  CommandMarks marks;
  marks.last_enter = kMarkStart + kFileSecond;
  EXPECT_EQ(command_start_time(marks, kMarkStart), kMarkStart);
}

TEST(TerminalTrackingTest, InputAndMarks) {
  CommandMarks marks;
  // Text without a carriage return is no Enter, so last_enter keeps its 0.
  note_input(marks, "abc", kMarkStart);
  EXPECT_EQ(marks.last_enter, 0u);
  // At a prompt of a shell that doesn't mark its commands, Enter starts one.
  apply_payloads(marks, one_payload("633;A"), kMarkStart);
  note_input(marks, "dir\r", kMarkStart + kFileSecond);
  EXPECT_EQ(marks.last_enter, kMarkStart + kFileSecond);
  EXPECT_EQ(marks.prompt_state, PromptState::Running);
  EXPECT_EQ(marks.command_started, kMarkStart + kFileSecond);

  // The command line is trimmed. 633;AB merely begins like the prompt mark and must not end the
  // running command.
  apply_payloads(marks, std::vector<std::string>{"633;E;  node server.js ", "633;Z", "633;AB"}, kMarkStart);
  EXPECT_EQ(marks.command_line, "node server.js");
  EXPECT_EQ(marks.prompt_state, PromptState::Running);
  apply_payloads(marks, one_payload("633;E;   "), kMarkStart);
  EXPECT_EQ(marks.command_line, std::nullopt);
  // Payloads apply in order: the prompt mark clears the "x" set just before it.
  apply_payloads(marks, std::vector<std::string>{"633;E;x", "633;A"}, kMarkStart);
  EXPECT_EQ(marks.command_line, std::nullopt);
  EXPECT_EQ(marks.prompt_state, PromptState::AtPrompt);
}

TEST(TerminalTrackingTest, TitlesAndTitleCommands) {
  CommandMarks marks;
  apply_payloads(marks, one_payload("0;New title"), kMarkStart);
  EXPECT_EQ(marks.title, "New title");
  EXPECT_EQ(marks.first_title, "New title");
  apply_payloads(marks, one_payload("633;A"), kMarkStart);
  // At a prompt, the first title followed by " - " and a text means a command began when that
  // title came.
  apply_payloads(marks, one_payload("2;New title - ping host"), kMarkStart + kFileSecond);
  EXPECT_EQ(marks.first_title, "New title");
  EXPECT_EQ(marks.prompt_state, PromptState::Running);
  EXPECT_EQ(marks.command_started, kMarkStart + kFileSecond);

  struct Case {
    std::string title;
    std::optional<std::string> first;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {"C:\\cmd.exe - dir /s", "C:\\cmd.exe", "dir /s"},
      {"C:\\cmd.exe -  ", "C:\\cmd.exe", std::nullopt},
      {"C:\\cmd.exe", "C:\\cmd.exe", std::nullopt},
      {"other - dir", "C:\\cmd.exe", std::nullopt},
      {"x - y", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(title_command(c.title, c.first), c.command) << c.title;
}

TEST(TerminalTrackingTest, CommandTextsAndShellNames) {
  struct Case {
    std::string line;
    std::string text;
  };
  // The path and an .exe ending in either case go, while the arguments stay. An unclosed quote
  // runs to the line's end.
  const Case cases[] = {
      {R"("C:\Program Files\nodejs\node.exe" server.js --port 3)", "node server.js --port 3"},
      {R"(C:\tools\NODE.EXE server.js)", "NODE server.js"},
      {"/usr/bin/sleep 30", "sleep 30"},
      {"  python3  ", "python3"},
      {R"("unclosed\prog.exe)", "prog"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(command_text_name(c.line), c.text) << c.line;

  EXPECT_TRUE(is_shell_program(ShellKind::GitBash, "BASH.EXE"));
  EXPECT_TRUE(is_shell_program(ShellKind::GitBash, "sh"));
  // The name must suit the kind of shell: bash is one for GitBash but not for PowerShell7.
  EXPECT_FALSE(is_shell_program(ShellKind::PowerShell7, "bash.exe"));
  EXPECT_FALSE(is_shell_program(ShellKind::GitBash, "cmd.exe"));
  EXPECT_TRUE(is_shell_program_name("WSL.exe"));
  EXPECT_TRUE(is_shell_program_name("zsh"));
  EXPECT_FALSE(is_shell_program_name("node"));
}

}  // namespace
}  // namespace lumo::terminal
