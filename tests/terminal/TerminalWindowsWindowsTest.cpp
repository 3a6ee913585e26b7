// The Windows form of the terminal windows, under a Windows-style program context: which scripts
// the marker folder gets, which program starts with which arguments, and the fallbacks. Windows
// Terminal and the console windows are recorded instead of opened.
#include "terminal/TerminalWindows.h"

#include "Eventually.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TerminalWindowsFixture.h"
#include "base/Base64.h"
#include "harness/updates/UpdateRun.h"
#include "terminal/TerminalWindowTexts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace lumo::terminal {
namespace {

namespace fs = std::filesystem;
using lumo::testing::eventually;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using ::testing::ElementsAre;
using windows_test::WindowsFixture;

// The UTF-8 byte order mark. Windows PowerShell reads a script file without one in the system's
// legacy code page, which would garble non-ASCII text in a command.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One start of a window's program, and the marker folder as it was at that moment.
struct RecordedStart {
  std::string how;  // "wt", "powershell window" or "console window"
  std::string program;
  std::vector<std::string> args;
  // Empty when the command sets no folder.
  std::string cwd;
  // True only when stdin, stdout and stderr are all null.
  bool null_streams = false;
  std::string target;  // the PowerShell window's script, the console window's command
  bool keep_open = false;
  // Empty unless exactly one marker folder existed at the start.
  fs::path folder;
  // File name to content, read at the moment of the start because the folder may be gone by the
  // time a test looks.
  std::map<std::string, std::string> scripts;
};

// Stands in for the real starters. Each recorded attempt is stored before its configured error is
// returned, so a failed start stays in `starts()` with the fallback after it. That is why tests of
// a fallback look at the last entry. Set the errors before opening the window they are meant for.
class StartRecorder final : public WindowStarters {
 public:
  // Windows Terminal fails to start with this text; unset, it starts.
  std::optional<std::string> wt_error;
  std::optional<std::string> powershell_error;
  // Windows Terminal really starts, through the process layer.
  bool native_program_start = false;
  // Tells where the marker folders are. Without it a start is recorded with no folder and no
  // scripts.
  std::function<std::vector<fs::path>()> folders;

  Result<void> start_program(const platform::ProcCommand& command) override {
    // A native start returns the process layer's own result and records nothing, so `starts()`
    // then shows only the fallbacks.
    if (native_program_start) {
      const platform::NativeProgramLookups programs{nullptr, base::Clock::system(), m_waiter_log};
      return NativeWindowStarters(programs, base::Clock::system(), m_waiter_log).start_program(command);
    }
    RecordedStart start = snapshot("wt");
    start.program = command.program();
    start.args = command.arguments();
    start.cwd = command.cwd() ? command.cwd()->string() : "";
    start.null_streams = command.stdin_mode() == platform::Stdio::Null &&
                         command.stdout_mode() == platform::Stdio::Null &&
                         command.stderr_mode() == platform::Stdio::Null;
    record(std::move(start));
    if (wt_error) return Error(*wt_error);
    return {};
  }
  Result<void> powershell_window(const fs::path& script, bool keep_open) override {
    RecordedStart start = snapshot("powershell window");
    start.target = script.string();
    start.keep_open = keep_open;
    record(std::move(start));
    if (powershell_error) return Error(*powershell_error);
    return {};
  }
  Result<void> console_window(std::string_view command) override {
    RecordedStart start = snapshot("console window");
    start.target = std::string(command);
    record(std::move(start));
    return {};
  }

  // Returns a copy made under the mutex, so what a test holds doesn't change when later windows
  // are recorded.
  std::vector<RecordedStart> starts() {
    std::lock_guard guard(m_mutex);
    return m_starts;
  }
  // Forgets the starts and the failures, for the next window.
  void reset() {
    // `native_program_start` and `folders` keep their values.
    std::lock_guard guard(m_mutex);
    m_starts.clear();
    wt_error.reset();
    powershell_error.reset();
  }

 private:
  RecordedStart snapshot(std::string how) {
    RecordedStart start{.how = std::move(how)};
    std::vector<fs::path> now = folders ? folders() : std::vector<fs::path>{};
    // With no folder or several, it isn't clear which one belongs to this start, so the record
    // stays without folder and scripts.
    if (now.size() != 1) return start;
    start.folder = now[0];
    for (const auto& entry : fs::directory_iterator(now[0]))
      start.scripts[entry.path().filename().string()] = read_text(entry.path());
    return start;
  }
  void record(RecordedStart start) {
    std::lock_guard guard(m_mutex);
    m_starts.push_back(std::move(start));
  }

  std::mutex m_mutex;
  std::vector<RecordedStart> m_starts;
  lumo::testing::CaptureLogger m_waiter_log;
};

// `Missing` is a home path that is never created. `WithSemicolon` is a real folder with a ";" in
// its name, the character that separates commands on Windows Terminal's command line.
enum class Home { Exists, Missing, WithSemicolon };

class TerminalWindowsWindowsTest : public ::testing::Test {
 protected:
  // A Windows user's Lumo: wt.exe on the search path and PowerShell 7 under Program Files when
  // asked for, the environment holding a Path of its own.
  void make_lumo(bool wt, bool pwsh, Home home = Home::Exists) {
    fs::create_directories(tools / "bin");
    // An empty file without execute permission: enough for a lookup to find, but not a program
    // that can run. The test of the native start relies on this.
    if (wt) lumo::testing::write_text(wt_exe(), "");
    if (pwsh) {
      fs::create_directories(pwsh_exe().parent_path());
      lumo::testing::write_text(pwsh_exe(), "");
    }
    lumo.emplace(clock, "", "", recorder);
    // The fixture is built with POSIX rules and switched here. This works because its context is
    // made anew at each lookup.
    lumo->rules = platform::SearchRules::windows(std::nullopt, {});
    lumo->m_search_path.set((tools / "bin").string());
    lumo->m_env["ProgramFiles"] = (tools / "pf").string();
    // Differs from the search path set above, so a window that got the user's own Path instead of
    // the children's would show `C:\old` in its script.
    lumo->m_env["Path"] = R"(C:\old)";
    if (home == Home::Missing) lumo->home_folder = tools / "nobody";
    if (home == Home::WithSemicolon) {
      lumo->home_folder = tools / "a;b";
      fs::create_directories(*lumo->home_folder);
    }
    // Looks `lumo` up at each call, so the function stays usable when a test resets the fixture
    // and builds another.
    recorder.folders = [this] { return lumo->marker_folders(); };
  }
  fs::path wt_exe() const { return tools / "bin" / "wt.exe"; }
  fs::path pwsh_exe() const { return tools / "pf" / "PowerShell" / "7" / "pwsh.exe"; }
  // Makes the same choice as the fixture's `context()`: the override if there is one, else the
  // temp home.
  std::string home() const { return lumo->home_folder ? lumo->home_folder->string() : lumo->m_home.path().string(); }
  // The lines a window's PowerShell starts with: the admitted variables, Path being the children's.
  std::string env_lines() const {
    // Of the variables in the fixture's environment only these two are expected in a window. HOME,
    // TERMINAL, ProgramFiles and the secret token stay out.
    return "$env:LUMO_PORT = '4100'\n$env:Path = '" + (tools / "bin").string() + "'\n";
  }
  // Keeps only the lines about wt.exe, so other log lines don't disturb the comparisons.
  std::vector<std::string> wt_lines() {
    std::vector<std::string> lines;
    for (const std::string& line : lumo->log.lines())
      if (line.find("wt.exe") != std::string::npos) lines.push_back(line);
    return lines;
  }

  TempDir tools;
  lumo::testing::FakeClock clock;
  // Declared before `lumo`, so it outlives the windows that start their programs through it.
  StartRecorder recorder;
  std::optional<WindowsFixture> lumo;
};

TEST_F(TerminalWindowsWindowsTest, AWatchedWindowRunsItsPowerShellFrameInWindowsTerminal) {
  make_lumo(true, true);
  // Holds both kinds of quotes and characters outside ASCII, so that escaping or a wrong encoding
  // on the way would change it.
  const std::string command = "Write-Host \"it's\" 'ok' — é ✓";
  ASSERT_THAT(lumo->windows->watch_terminal_window(command, TerminalFollowUp::recheck()), lumo::testing::IsOk());

  std::vector<RecordedStart> starts = recorder.starts();
  ASSERT_EQ(starts.size(), 1u);
  const RecordedStart& wt = starts[0];
  ASSERT_EQ(wt.how, "wt");
  const std::string frame = (wt.folder / "frame.ps1").string();
  EXPECT_EQ(wt.program, wt_exe().string());
  // The arguments name only frame.ps1, which PowerShell reads as UTF-8 text and runs as a script
  // block. `-NoExit` keeps the shell open after the frame has ended.
  EXPECT_THAT(wt.args, ElementsAre("-w", "new", "new-tab", "--title", "Lumo", "-d", home(), pwsh_exe().string(),
                                   "-NoLogo", "-NoExit", "-ExecutionPolicy", "Bypass", "-Command",
                                   "& ([scriptblock]::Create([IO.File]::ReadAllText('" + frame +
                                       "', [Text.Encoding]::UTF8)))"));
  EXPECT_EQ(wt.cwd, home());
  EXPECT_TRUE(wt.null_streams);

  // The command reaches the window only inside command.ps1, unchanged.
  ASSERT_EQ(wt.scripts.size(), 2u);
  // The last line turns the command's outcome into an exit code. A program that ends with 3 leaves
  // `$?` false and `$LASTEXITCODE` 3, so the script exits with 3. A cmdlet that fails with no
  // program run before it leaves `$LASTEXITCODE` unset, so the script exits with 1.
  EXPECT_EQ(wt.scripts.at("command.ps1"),
            std::string(kBom) + std::string(harness::kPowershellUtf8Prologue) + "\n" + command +
                "\nif ($?) { exit 0 } elseif ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 }");
  const std::string& frame_text = wt.scripts.at("frame.ps1");
  // The order is part of the check: the byte order mark has to be the first bytes of the file, and
  // the variables are set before anything else runs. The frame then writes its process id to
  // `pid`, and a failure to write it doesn't stop the frame.
  EXPECT_TRUE(frame_text.starts_with(std::string(kBom) + env_lines() + std::string(harness::kPowershellUtf8Prologue) +
                                     "\n$__lumo_dir = '" + wt.folder.string() +
                                     "'\ntry { [IO.File]::WriteAllText((Join-Path $__lumo_dir 'pid'), \"$PID\") } "
                                     "catch {}\n"))
      << frame_text;
  // The shell stays open for the user, so the frame removes its own `__lumo_` variables at the
  // end.
  EXPECT_TRUE(frame_text.ends_with("\nRemove-Variable __lumo_* -ErrorAction SilentlyContinue\n}"));
  EXPECT_EQ(frame_text.find("s3cret"), std::string::npos);
  EXPECT_TRUE(wt_lines().empty());
}

// Each row takes away or breaks one thing Windows Terminal needs and names the window that should
// open. A missing home folder is the exception: Windows Terminal is still used, but starts in
// `C:\`.
TEST_F(TerminalWindowsWindowsTest, WithoutWindowsTerminalOrAPowerShellTheWatchedWindowIsAPowerShellWindow) {
  struct Row {
    const char* name;
    bool wt, pwsh;
    Home home;
    std::optional<std::string> wt_error;
    std::string how;
    bool home_start;  // Windows Terminal starts in the home folder, else in "C:\"
    std::vector<std::string> log;
  };
  const std::vector<Row> rows = {
      {"both there", true, true, Home::Exists, {}, "wt", true, {}},
      {"no home folder", true, true, Home::Missing, {}, "wt", false, {}},
      {"no wt.exe", false, true, Home::Exists, {}, "powershell window", false, {}},
      {"no PowerShell", true, false, Home::Exists, {}, "powershell window", false, {}},
      {"; in the start folder", true, true, Home::WithSemicolon, {}, "powershell window", false, {}},
      {"wt.exe fails",
       true,
       true,
       Home::Exists,
       "Access is denied.",
       "powershell window",
       false,
       {"[lumo] wt.exe wouldn't start (Access is denied.): a PowerShell window instead"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Lumo goes before its tools, and the tools before the next build. A wt.exe or pwsh.exe left
    // from the row before would hide that this row has none.
    lumo.reset();
    std::error_code ec;
    fs::remove_all(tools / "bin", ec);
    fs::remove_all(tools / "pf", ec);
    recorder.reset();
    // Has to follow `recorder.reset()`, which clears the errors.
    recorder.wt_error = row.wt_error;
    make_lumo(row.wt, row.pwsh, row.home);
    ASSERT_THAT(lumo->windows->watch_terminal_window("claude update", TerminalFollowUp::recheck()),
                lumo::testing::IsOk());
    std::vector<RecordedStart> starts = recorder.starts();
    ASSERT_FALSE(starts.empty());
    // When wt.exe fails there are two starts, the failed one and then the PowerShell window, and
    // the last is what the user gets.
    const RecordedStart& last = starts.back();
    EXPECT_EQ(last.how, row.how);
    if (row.how == "wt") {
      ASSERT_GE(last.args.size(), 7u);
      const std::string start = row.home_start ? home() : "C:\\";
      // Index 6 is the value after `-d`: `-w`, `new`, `new-tab`, `--title`, `Lumo` and `-d` take 0
      // to 5.
      EXPECT_EQ(last.args[6], start);
      EXPECT_EQ(last.cwd, start);
    } else {
      EXPECT_EQ(last.target, (last.folder / "frame.ps1").string());
      EXPECT_TRUE(last.keep_open);
      EXPECT_TRUE(last.scripts.contains("frame.ps1"));
    }
    // Only a failed start is logged. A missing wt.exe or PowerShell, or a ";" in the folder, leads
    // to the fallback without a line about wt.exe.
    EXPECT_EQ(wt_lines(), row.log);
  }
}

TEST_F(TerminalWindowsWindowsTest, APowerShellWindowThatFailsIsTheWatchedWindowsError) {
  // `make_lumo` doesn't reset the recorder, so the error can be set before it.
  recorder.powershell_error = "C:\\x\\frame.ps1 isn't there: no window opened";
  make_lumo(false, true);
  EXPECT_THAT(lumo->windows->watch_terminal_window("claude update", TerminalFollowUp::recheck()),
              lumo::testing::FailsWith("C:\\x\\frame.ps1 isn't there: no window opened"));
  // No plain window follows, and the folder is gone.
  std::vector<RecordedStart> starts = recorder.starts();
  // Exactly one start shows that nothing was tried after the PowerShell window failed.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].how, "powershell window");
  EXPECT_TRUE(lumo->marker_folders().empty());
}

// The text a plain window's PowerShell runs: its -EncodedCommand decoded (UTF-16LE, ASCII here).
std::string decoded_command(const std::string& encoded) {
  // Text that isn't Base64 gives a marker that no expected command equals, so the test fails with
  // a readable message.
  auto bytes = base::base64_decode(encoded);
  if (!bytes) return "<bad base64>";
  std::string text;
  // Takes the bytes in pairs, low byte first: 0x78 0x00 becomes "x". A pair with a high byte other
  // than zero becomes "?", and a single byte left at the end is ignored.
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    text += (*bytes)[i + 1] == '\0' ? (*bytes)[i] : '?';
  return text;
}

TEST_F(TerminalWindowsWindowsTest, APlainWindowRunsItsEncodedCommandInWindowsTerminalElseAConsoleWindow) {
  make_lumo(true, true);
  ASSERT_THAT(lumo->windows->open_plain_terminal_window("winget install Git.Git"), lumo::testing::IsOk());
  std::vector<RecordedStart> starts = recorder.starts();
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(starts[0].how, "wt");
  // Thirteen fixed arguments and the encoded command. The count is asserted first because the next
  // check drops the last one by position.
  ASSERT_EQ(starts[0].args.size(), 14u);
  EXPECT_THAT(std::vector<std::string>(starts[0].args.begin(), starts[0].args.end() - 1),
              ElementsAre("-w", "new", "new-tab", "--title", "Lumo", "-d", home(), pwsh_exe().string(), "-NoLogo",
                          "-NoExit", "-ExecutionPolicy", "Bypass", "-EncodedCommand"));
  // The variables and the UTF-8 prologue travel inside the encoded text, since a plain window is
  // checked here without any script file.
  EXPECT_EQ(decoded_command(starts[0].args.back()),
            env_lines() + std::string(harness::kPowershellUtf8Prologue) + "\nwinget install Git.Git");
  EXPECT_EQ(starts[0].cwd, home());

  // Without either, or when wt.exe fails, the console window gets the bare command.
  for (auto [wt, pwsh, error] : {std::tuple{false, true, false}, {true, false, false}, {true, true, true}}) {
    // The same clean-up between rounds as in the table above: Lumo first, then its tools, then the
    // recorder, whose error is set again afterwards.
    lumo.reset();
    std::error_code ec;
    fs::remove_all(tools / "bin", ec);
    fs::remove_all(tools / "pf", ec);
    recorder.reset();
    if (error) recorder.wt_error = "The system cannot find the file specified.";
    make_lumo(wt, pwsh);
    ASSERT_THAT(lumo->windows->open_plain_terminal_window("winget install Git.Git"), lumo::testing::IsOk());
    starts = recorder.starts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().how, "console window");
    // The console window gets the command alone, without the variable lines and the prologue.
    EXPECT_EQ(starts.back().target, "winget install Git.Git");
    EXPECT_EQ(wt_lines().size(), error ? 1u : 0u);
  }
}

TEST_F(TerminalWindowsWindowsTest, APlainWindowWhoseArgumentsReachTheLimitIsAConsoleWindow) {
  // Each argument counts its bytes plus 3; the encoded command grows in steps of 4 (every three
  // UTF-16 bytes give four Base64 characters). The start folder is padded so that the sum can
  // land on the limit exactly.
  make_lumo(true, true);
  // A first window with a one-character command measures everything that doesn't depend on the
  // command's length.
  ASSERT_THAT(lumo->windows->open_plain_terminal_window("x"), lumo::testing::IsOk());
  RecordedStart probe = recorder.starts().at(0);
  // Sums each argument's size plus 3, then takes off the size of the encoded command. The 3
  // counted for that argument stays in, so the total for another command is `fixed` plus its
  // encoded size.
  std::size_t fixed = 0;
  for (const std::string& arg : probe.args)
    fixed += arg.size() + 3;
  fixed -= probe.args.back().size();
  // The characters in front of the command: the variable lines, the prologue and the line break.
  // The 1 taken off is the probe's "x".
  const std::size_t prefix = decoded_command(probe.args.back()).size() - 1;
  // The padded folder adds "/" and the padding to the start folder.
  const std::size_t pad = (kPlainWindowArgsLimit - fixed - 1) % 4 + 4;
  const fs::path padded = lumo->m_home.path() / std::string(pad, 'p');
  fs::create_directories(padded);
  // The same Lumo goes on; its next lookup finds the longer home folder.
  lumo->home_folder = padded;
  // The padded path less the old one is the slash and the padding, the only growth in the
  // arguments besides the command.
  const std::size_t encoded_at_limit = kPlainWindowArgsLimit - fixed - padded.string().size() +
                                       lumo->m_home.path().string().size();
  ASSERT_EQ(encoded_at_limit % 4, 0u);

  auto command_of_encoded_size = [&](std::size_t encoded) {
    // Finds the shortest text whose Base64 form has the wanted size. Each character is 2 bytes,
    // and n bytes encode to 4 times n/3 rounded up. For a size of 8, one character gives 4 and two
    // give 8, so it stops at 2. One more character adds 0 or 4, so no multiple of 4 is skipped.
    // The prefix is part of that text, so the size asked for must be larger than the prefix alone
    // needs.
    std::size_t chars = 1;
    while (4 * ((2 * chars + 2) / 3) < encoded)
      ++chars;
    return std::string(chars - prefix, 'x');
  };
  struct Row {
    std::size_t encoded;
    std::string how;
  };
  // The two rows lie one Base64 step apart. A sum equal to the limit already opens the console
  // window, and 4 below it is the largest sum that still goes to Windows Terminal.
  for (const Row& row : {Row{encoded_at_limit, "console window"}, Row{encoded_at_limit - 4, "wt"}}) {
    SCOPED_TRACE(row.encoded);
    const std::string command = command_of_encoded_size(row.encoded);
    ASSERT_THAT(lumo->windows->open_plain_terminal_window(command), lumo::testing::IsOk());
    RecordedStart last = recorder.starts().back();
    EXPECT_EQ(last.how, row.how);
    if (last.how == "wt") {
      std::size_t total = 0;
      for (const std::string& arg : last.args)
        total += arg.size() + 3;
      // Confirms that the window really was one step under the limit, so the arithmetic above
      // didn't miss the boundary.
      EXPECT_EQ(total, kPlainWindowArgsLimit - 4);
    }
  }
}

TEST_F(TerminalWindowsWindowsTest, WindowsTerminalStartsThroughTheProcessLayer) {
  recorder.native_program_start = true;
  make_lumo(true, true);
  // A wt.exe that can't run: the process layer's error is logged and the PowerShell window opens.
  ASSERT_THAT(lumo->windows->watch_terminal_window("claude update", TerminalFollowUp::recheck()),
              lumo::testing::IsOk());
  // The reason in brackets comes from the system, so only its presence is matched and not its
  // wording.
  EXPECT_THAT(wt_lines(), ElementsAre(::testing::MatchesRegex(
                              R"(\[lumo\] wt\.exe wouldn't start \(.+\): a PowerShell window instead)")));
  // The native attempt isn't recorded, so the one entry is the fallback.
  ASSERT_EQ(recorder.starts().size(), 1u);
  EXPECT_EQ(recorder.starts()[0].how, "powershell window");

  // One that runs gets the arguments one by one, in the start folder.
  const fs::path out = tools / "wt-args";
  // Replaces the empty wt.exe with a script that writes its working folder and then each argument
  // on a line of its own. An argument split at a space would add a line.
  lumo::testing::make_executable(wt_exe(), "#!/bin/sh\npwd > '" + out.string() + "'\nprintf '%s\\n' \"$@\" >> '" +
                                               out.string() + "'\n");
  ASSERT_THAT(lumo->windows->open_plain_terminal_window("echo 'a b'"), lumo::testing::IsOk());
  // The folder and the fourteen arguments, a line each.
  ASSERT_TRUE(eventually([&] { return fs::exists(out) && std::ranges::count(read_text(out), '\n') == 15; }));
  const std::string text = read_text(out);
  // The home folder is expected twice: as the folder the program runs in and as the value of `-d`.
  EXPECT_TRUE(text.starts_with(home() + "\n-w\nnew\nnew-tab\n--title\nLumo\n-d\n" + home() + "\n" +
                               pwsh_exe().string() + "\n-NoLogo\n-NoExit\n-ExecutionPolicy\nBypass\n-EncodedCommand\n"))
      << text;
  // Still the one entry from the first window: this start succeeded, so no fallback followed.
  EXPECT_EQ(recorder.starts().size(), 1u);
}

}  // namespace
}  // namespace lumo::terminal
