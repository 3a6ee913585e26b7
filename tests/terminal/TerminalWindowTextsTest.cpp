/*
 * Checks the texts and arguments that open a command in a terminal window: PowerShell scripts, the
 * Windows Terminal argument list with its length limit, and the environment file for sh. The
 * PowerShell parts are compared as text, while the environment file is also read back by a real
 * /bin/sh. Both kinds of environment text must leave secrets out and quote values so that the
 * shell changes nothing in them.
 */
#include "terminal/TerminalWindowTexts.h"

#include "Matchers.h"
#include "TempDir.h"
#include "base/Text.h"
#include "harness/updates/UpdateRun.h"
#include "platform/CommandLineText.h"
#include "platform/ProcessCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::terminal {
namespace {

using lumo::testing::TempDir;

const std::string kWindowPrologue(harness::kPowershellUtf8Prologue);

TEST(TerminalWindowTextsTest, WindowEnvLinesAdmitTheNamedVariablesOnly) {
  // Path and claude_code_git_bash_path pass in the case they are written in, HOME doesn't. Lines
  // keep the list's order, and a single quote in a value is doubled, as PowerShell needs.
  EnvList env = {
      {"Path", R"(C:\Tools;C:\it's)"},
      {"HOME", "/home/u"},
      {"claude_code_git_bash_path", R"(C:\Git\bin\bash.exe)"},
      {"LUMO_PORT", "4100"},
      {"LUMO-PORT", "x"},                  // a hyphen: no PowerShell name
      {"LUMO_SECRET_TOKEN", "s3cret"},     // a secret stays out of a window the user keeps
      {"lumo_api_key", "k"},
      {"LUMO_SESSION_ID", "abc"},
      {"LUMO_DIR", std::string("\xff", 1)},  // not UTF-8
  };
  EXPECT_EQ(window_env_lines(env),
            "$env:Path = 'C:\\Tools;C:\\it''s'\n"
            "$env:claude_code_git_bash_path = 'C:\\Git\\bin\\bash.exe'\n"
            "$env:LUMO_PORT = '4100'\n"
            "$env:LUMO_SESSION_ID = 'abc'\n");
  EXPECT_EQ(window_env_lines({}), "");
  EXPECT_EQ(window_start_text({{"LUMO_PORT", "1"}}), "$env:LUMO_PORT = '1'\n" + kWindowPrologue + "\n");
}

TEST(TerminalWindowTextsTest, WindowsScripts) {
  // $? has to be read straight after the command, since the next statement overwrites it. Asking
  // it first also keeps an older $LASTEXITCODE from failing a command that succeeded; the final 1
  // is for a failure that left no exit code.
  EXPECT_EQ(command_script_ps1("echo 'a' \"b\" é"),
            kWindowPrologue + "\necho 'a' \"b\" é\nif ($?) { exit 0 } elseif ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 }");

  std::string frame = frame_script_ps1({}, R"(C:\Temp\it's ‘x’\lumo-term-1)");
  std::vector<std::string_view> lines = base::split(frame, '\n');
  // The prologue and 24 lines of the frame; asserted, so that the indexes below stay in range.
  ASSERT_EQ(lines.size(), 1u + 24u);
  EXPECT_EQ(lines[0], kWindowPrologue);
  // PowerShell takes curly single quotes as string quotes too, so they are doubled like the
  // straight one.
  EXPECT_EQ(lines[1], R"($__lumo_dir = 'C:\Temp\it''s ‘‘x’’\lumo-term-1')");
  EXPECT_EQ(lines[2], R"(try { [IO.File]::WriteAllText((Join-Path $__lumo_dir 'pid'), "$PID") } catch {})");
  // The outer single quotes leave $env:LUMO_TERM_FILE for the inner shell to expand. The command
  // is read from that file, so its own quotes never meet this command line.
  EXPECT_EQ(lines[7], "& $__lumo_ps -NoLogo -ExecutionPolicy Bypass -Command '& ([scriptblock]::Create("
                      "[IO.File]::ReadAllText($env:LUMO_TERM_FILE, [Text.Encoding]::UTF8)))'");
  EXPECT_EQ(lines[14], "Write-Host 'Lumo: the command has finished. Lumo is checking again...' -ForegroundColor Cyan");
  // Looks for the reply four times a second until the end time; -LiteralPath keeps brackets in the
  // folder's name from acting as wildcards.
  EXPECT_EQ(lines[17], "while (-not (Test-Path -LiteralPath $__lumo_reply) -and (Get-Date) -lt $__lumo_end) { "
                       "Start-Sleep -Milliseconds 250 }");
  // Clears by prefix, so a new variable of the script must start with __lumo_ to be removed as
  // well.
  EXPECT_EQ(lines[23], "Remove-Variable __lumo_* -ErrorAction SilentlyContinue");
  EXPECT_EQ(lines[24], "}");
  EXPECT_FALSE(frame.ends_with("\n"));
  // Ill-formed bytes in the folder's text are replaced.
  EXPECT_THAT(frame_script_ps1({}, "C:\\T\xff"), ::testing::HasSubstr("$__lumo_dir = 'C:\\T\xEF\xBF\xBD'"));
}

TEST(TerminalWindowTextsTest, WindowsTerminalArgumentsAndThePlainWindowsLimit) {
  std::vector<std::string> six = {"-NoLogo", "-NoExit", "-ExecutionPolicy", "Bypass", "-Command", "X"};
  EXPECT_EQ(windows_terminal_args(R"(C:\Users\u)", "pwsh.exe", six),
            (std::vector<std::string>{"-w", "new", "new-tab", "--title", "Lumo", "-d", R"(C:\Users\u)", "pwsh.exe",
                                      "-NoLogo", "-NoExit", "-ExecutionPolicy", "Bypass", "-Command", "X"}));

  // Each entry counts its bytes plus 3.
  auto with_last = [&](std::size_t size) {
    std::vector<std::string> args = windows_terminal_args("C:\\", "pwsh.exe", six);
    args.back() = std::string(size, 'A');
    std::size_t total = 0;
    for (const std::string& arg : args)
      total += arg.size() + 3;
    return std::make_pair(args, total);
  };
  auto [below, below_total] = with_last(29'900);
  // The other entries hold 80 bytes and the 14 entries add 42, so 29,900 letters make 30,022. The
  // unsigned difference wraps and the sum wraps back, giving 29,878 letters and a total of exactly
  // 30,000.
  auto [at, at_total] = with_last(29'900 + (30'000 - below_total));
  EXPECT_EQ(at_total, 30'000u);
  // The limit is exclusive: 29,999 fits and 30,000 doesn't.
  EXPECT_TRUE(fits_windows_terminal(with_last(29'900 + (29'999 - below_total)).first));
  EXPECT_FALSE(fits_windows_terminal(at));

  // Both sides go through the same encoder, so this pins the order inside: variables, prologue,
  // command.
  EXPECT_EQ(plain_window_encoded_command({{"LUMO_PORT", "1"}}, "echo \"é\""),
            platform::powershell_encoded_command("$env:LUMO_PORT = '1'\n" + kWindowPrologue + "\necho \"é\""));
}

TEST(TerminalWindowTextsTest, TheEnvFileCarriesTheAllowedVariablesExactly) {
  // The workspace name holds characters sh would expand or end a string at. Path differs from PATH
  // in sh; written under that name, it would show in the value read back.
  EnvList env = {{"PATH", "/usr/bin:/bin"},
                 {"LUMO_PORT", "4100"},
                 {"LUMO_WORKSPACE_NAME", "it's \"quoted\" $HOME `x` é"},
                 {"LUMO_SECRET_TOKEN", "s3cret"},
                 {"LUMO_API_KEY", "k"},
                 {"HOME", "/home/u"},
                 {"Path", "C:\\"}};
  std::string text = window_env_file(env);
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("LUMO_API_KEY")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("export HOME")));

  // A real sh reads back exactly what was set.
  TempDir dir;
  lumo::testing::write_text(dir / "env", text);
  platform::ProcCommand command("/bin/sh");
  // The file's path arrives as $0 and so needs no quoting inside the script.
  command.args({"-c", ". \"$0\"; printf '%s|%s|%s|%s' \"$PATH\" \"$LUMO_PORT\" \"$LUMO_WORKSPACE_NAME\" \"${HOME+set}\"",
                (dir / "env").string()});
  ASSIGN_OR_FAIL(platform::CommandOutput output, platform::command_output(command));
  // The last field, whether HOME is set in that sh, is cut off here; the text check above covers
  // HOME.
  EXPECT_EQ(output.out.substr(0, output.out.rfind('|')), "/usr/bin:/bin|4100|it's \"quoted\" $HOME `x` é");
}

}  // namespace
}  // namespace lumo::terminal
