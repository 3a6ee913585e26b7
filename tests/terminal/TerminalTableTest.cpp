// The in-app terminals with real shells on real pseudo-terminals: output, marks, the busy text,
// sizes, closing and the shell's own end.
#include "terminal/TerminalTable.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "TerminalEvents.h"
#include "TestProgramLookups.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessHandle.h"
#include "terminal/TerminalOutput.h"
#include "terminal/TerminalRecords.h"
#include "terminal/TerminalStartScripts.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace lumo::terminal {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

constexpr std::string_view kPromptMark = "\x1b]633;A\x07";
constexpr std::string_view kCommandMark = "\x1b]633;C\x07";

class TerminalTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::start_child_thread(base::Clock::system(), base::Logger::standard()); }

  void SetUp() override {
    fs::create_directories(work);
    programs.context.search_path = "/usr/bin:/bin";
    programs.context.home = home.path();
    make_table();
  }

  void make_table() {
    table.emplace(TerminalTableParts{events, data, programs, clock, log});
  }

  records::TermInfo open(std::string sid = "c1", std::uint32_t n = 1, std::uint16_t cols = 80, std::uint16_t rows = 24,
                platform::EnvPairs env = {}) {
    env.emplace_back("HOME", home.path().string());
    auto info = table->open_terminal(sid, n, work.string(), env, cols, rows);
    EXPECT_TRUE(info) << (info ? "" : info.error().message());
    return info.value_or(records::TermInfo{});
  }
  // Waits for the shell's first prompt.
  void at_prompt(const records::TermInfo& info) {
    ASSERT_TRUE(eventually([&] { return events.output_has(info.id, kPromptMark); }))
        << events.output(info.id);
  }
  void type(const records::TermInfo& info, std::string_view text) {
    auto written = table->term_write(info.id, text);
    ASSERT_TRUE(written) << written.error().message();
  }
  std::optional<std::string> busy(const records::TermInfo& info) {
    for (const records::TermInfo& listed : table->list_chat_terminals("c1"))
      if (listed.id == info.id) return listed.busy;
    return "<not listed>";
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> named;
    for (const std::string& event : events.events())
      if (event.starts_with(name)) named.push_back(event);
    return named;
  }

  base::Clock& clock = base::Clock::system();
  testing::CaptureLogger log;
  testing::TempDir home;
  fs::path work = home / "project";
  platform::DataFolder data{home.path(), clock, log};
  testing::FixedProgramLookups programs{platform::ProgramContext::native(nullptr, clock, log)};
  testing::TerminalEvents events;
  std::optional<TerminalTable> table;
};

TEST_F(TerminalTableTest, BashEchoesAndMarksItsPromptsAndCommands) {
  records::TermInfo info = open("c1", 1, 80, 24, {{"TERM", "dumb"}});
  EXPECT_EQ(info.n, 1u);
  EXPECT_EQ(info.busy, std::nullopt);
  EXPECT_EQ(info.id.size(), 36u);
  at_prompt(info);
  EXPECT_EQ(busy(info), std::nullopt);
  type(info, "echo \"hi $TERM\"\r");
  ASSERT_TRUE(eventually([&] { return events.output_has(info.id, "hi dumb\r\n"); })) << events.output(info.id);
  const std::string out = events.output(info.id);
  const std::size_t command = out.find(kCommandMark);
  ASSERT_NE(command, std::string::npos) << out;
  EXPECT_LT(command, out.find("hi dumb\r\n"));
  // The next prompt is marked again.
  ASSERT_TRUE(eventually([&] { return events.output(info.id).find(kPromptMark, command) != std::string::npos; }));
  // The start script lives in Lumo's own folder.
  EXPECT_TRUE(fs::exists(home / ".lumo" / "term" / start_script_file_name(bash_start_script())));
}

TEST_F(TerminalTableTest, BusyWhileACommandRunsAndNotAtThePrompt) {
  records::TermInfo info = open();
  at_prompt(info);
  type(info, "sleep 30\r");
  ASSERT_TRUE(eventually([&] { return busy(info) == "sleep 30"; })) << busy(info).value_or("none");
  EXPECT_EQ(table->chat_terminal_commands("c1"), std::vector<std::string>{"sleep 30"});
  EXPECT_EQ(table->terminals_running_commands(),
            (std::vector<std::pair<std::string, std::string>>{{"c1", "sleep 30"}}));
  type(info, "\x03");
  ASSERT_TRUE(eventually([&] { return busy(info) == std::nullopt; })) << busy(info).value_or("none");
  EXPECT_TRUE(table->terminals_running_commands().empty());
}

// Output that pours out reaches the pages whole and in order, but in events at least the gap
// apart unless full: one event per read sent them thousands a second.
TEST_F(TerminalTableTest, OutputThatPoursOutComesInFewEvents) {
  records::TermInfo info = open();
  at_prompt(info);
  const std::size_t before = events.data_events(info.id);
  const auto start = std::chrono::steady_clock::now();
  type(info, "seq 1 30000; echo end-of-$((6*7))\r");
  ASSERT_TRUE(eventually([&] { return events.output_has(info.id, "end-of-42"); }))
      << events.output(info.id).size();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string out = events.output(info.id);
  for (std::string_view lines :
       {"\r\n2\r\n3\r\n4\r\n", "\r\n14999\r\n15000\r\n15001\r\n", "\r\n29999\r\n30000\r\n"})
    EXPECT_NE(out.find(lines), std::string::npos) << lines;
  // The last event, at the end of the stream, may follow its neighbour at once, and so may one that
  // is full.
  EXPECT_LE(events.data_events(info.id) - before,
            2 + static_cast<std::size_t>(took / kTerminalEventGap) + out.size() / kTerminalEventBytes);
}

// Typing is echoed at once, however soon after the last event: the gap between events holds back
// only output that comes by itself. On a clock that moves only when the output waits for the gap,
// keys typed one after another, each as soon as the last was echoed, never make it wait.
TEST_F(TerminalTableTest, WhatIsTypedIsEchoedWithoutWaitingForTheGap) {
  testing::FakeClock paced;
  table.emplace(TerminalTableParts{events, data, programs, paced, log});
  records::TermInfo info = open();
  at_prompt(info);
  const auto before = paced.slept();
  std::string typed;
  for (char key : std::string_view("echoes")) {
    typed.push_back(key);
    type(info, std::string(1, key));
    ASSERT_TRUE(eventually([&] { return events.output_has(info.id, typed); })) << events.output(info.id);
  }
  // A last part of the prompt may still have come by itself and waited once.
  EXPECT_LT(paced.slept() - before, 2 * kTerminalEventGap);
  table.reset();
}

// Writes `file` with distinct numbered lines, about `bytes` long; answers what a terminal shows of
// it.
std::string write_numbered_lines(const fs::path& file, std::size_t bytes) {
  std::string text;
  std::string shown;
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    const std::string line = fmt::format("line {:07}", n);
    text += line + "\n";
    shown += line + "\r\n";
  }
  std::ofstream(file, std::ios::binary) << text;
  return shown;
}

// A page that follows a terminal holds its program while it is more than kTerminalUnackedBytes
// behind: a cat of a file three times that waits, the shell's end with it, however long, and goes
// on as the page acknowledges, to the file's last line, every line once and in order.
TEST_F(TerminalTableTest, APageThatFollowsHoldsTheOutputUntilItAcknowledgesIt) {
  const fs::path file = home / "lines.txt";
  const std::string shown = write_numbered_lines(file, 3 * kTerminalUnackedBytes);
  records::TermInfo info = open();
  at_prompt(info);
  constexpr std::uint64_t kPage = 7;
  ASSERT_TRUE(table->term_ack(info.id, kPage, 0));
  const std::size_t followed = events.output(info.id).size();
  type(info, "cat " + file.string() + "; exit 5\r");
  ASSERT_TRUE(eventually([&] { return events.output(info.id).size() - followed > kTerminalUnackedBytes; }));
  // A moment to look: nothing more comes, and the shell's end waits past the exit's limit of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_LE(events.output(info.id).size() - followed, kTerminalUnackedBytes + 2 * kTerminalEventBytes);
  EXPECT_TRUE(events_named("lumo://term-exit").empty());
  EXPECT_EQ(table->term_ack("no-such-terminal", kPage, 1).error().message(), "that terminal has closed");

  // Acknowledged as it comes, in steps far below the bound, as a page writes it.
  std::size_t acked = followed;
  ASSERT_TRUE(eventually([&] {
    const std::size_t now = events.output(info.id).size();
    if (now > acked) (void)table->term_ack(info.id, kPage, std::min<std::size_t>(now - acked, 100'000));
    acked = std::min(now, acked + 100'000);
    return !events_named("lumo://term-exit").empty();
  })) << events.output(info.id).size();
  const std::string out = events.output(info.id);
  const std::size_t at = out.find(shown);
  ASSERT_NE(at, std::string::npos) << out.size();
  EXPECT_EQ(out.find("line 0000000", at + 1), std::string::npos);
  EXPECT_EQ(events_named("lumo://term-exit").back(),
            R"(lumo://term-exit {"code":5,"id":")" + info.id + R"("})");
}

// A page that goes holds nothing: the other page that follows, the one that keeps up, sets the
// pace, and once neither follows the output runs as fast as it comes.
TEST_F(TerminalTableTest, APageThatGoesHoldsTheTerminalNoMore) {
  const fs::path file = home / "lines.txt";
  const std::string shown = write_numbered_lines(file, 2 * kTerminalUnackedBytes);
  records::TermInfo info = open();
  at_prompt(info);
  ASSERT_TRUE(table->term_ack(info.id, 1, 0));
  ASSERT_TRUE(table->term_ack(info.id, 2, 0));
  const std::size_t followed = events.output(info.id).size();
  type(info, "cat " + file.string() + "; echo cat-ended-$((6*7))\r");
  ASSERT_TRUE(eventually([&] { return events.output(info.id).size() - followed > kTerminalUnackedBytes; }));
  // Page 2 keeps up; page 1 writes nothing and goes.
  std::size_t acked = followed;
  auto keep_up = [&] {
    const std::size_t now = events.output(info.id).size();
    (void)table->term_ack(info.id, 2, now - acked);
    acked = now;
  };
  keep_up();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(events.output(info.id).size() - followed, kTerminalUnackedBytes + 2 * kTerminalEventBytes);
  table->page_gone(1);
  ASSERT_TRUE(eventually([&] {
    keep_up();
    return events.output_has(info.id, "cat-ended-42");
  })) << events.output(info.id).size();
  EXPECT_NE(events.output(info.id).find(shown), std::string::npos);
  // Page 2 goes too, behind as it may be, and its acknowledgement still on the way comes after: the
  // next output is held by none.
  table->page_gone(2);
  ASSERT_TRUE(table->term_ack(info.id, 2, 0));
  type(info, "cat " + file.string() + "; echo again-$((6*7))\r");
  ASSERT_TRUE(eventually([&] { return events.output_has(info.id, "again-42"); }))
      << events.output(info.id).size();
}

TEST_F(TerminalTableTest, SizesAreClamped) {
  records::TermInfo big = open("c1", 1, 5000, 5000);
  at_prompt(big);
  type(big, "stty size\r");
  ASSERT_TRUE(eventually([&] { return events.output_has(big.id, "500 1000\r\n"); })) << events.output(big.id);

  records::TermInfo small = open("c1", 2, 80, 24);
  at_prompt(small);
  ASSERT_TRUE(table->term_resize(small.id, 0, 1));
  type(small, "stty size\r");
  ASSERT_TRUE(eventually([&] { return events.output_has(small.id, "2 10\r\n"); })) << events.output(small.id);

  // The program in the foreground is told of a resize, as a full-screen program needs.
  ASSERT_TRUE(table->term_resize(small.id, 200, 24));
  type(small, "sh -c 'trap \"echo WIN\"CH WINCH; echo READY; while :; do sleep 0.05; done'\r");
  ASSERT_TRUE(eventually([&] { return events.output_has(small.id, "READY\r\n"); })) << events.output(small.id);
  ASSERT_TRUE(table->term_resize(small.id, 120, 40));
  EXPECT_TRUE(eventually([&] { return events.output_has(small.id, "WINCH\r\n"); })) << events.output(small.id);
}

TEST_F(TerminalTableTest, CloseEndsTheWholeTreeOnceAndQuietly) {
  records::TermInfo info = open();
  at_prompt(info);
  type(info, "sleep 1000 & echo BG=$!\r");
  std::smatch found;
  std::string out;
  const std::regex bg("BG=([0-9]+)");
  ASSERT_TRUE(eventually([&] {
    out = events.output(info.id);
    return std::regex_search(out, found, bg);
  })) << out;
  const platform::Pid sleeper = std::stoi(found[1].str());
  ASSERT_TRUE(platform::process_start_time(sleeper));

  table->term_close(info.id);
  EXPECT_EQ(events_named("lumo://terms"), std::vector<std::string>{R"(lumo://terms {"sid":"c1"})"});
  EXPECT_TRUE(eventually([&] { return !platform::process_start_time(sleeper); }));
  EXPECT_EQ(table->term_write(info.id, "x").error().message(), "that terminal has closed");
  EXPECT_EQ(table->term_resize(info.id, 80, 24).error().message(), "that terminal has closed");
  table->term_close(info.id);
  table.reset();  // its threads end with it
  EXPECT_EQ(events.events(), std::vector<std::string>{R"(lumo://terms {"sid":"c1"})"});
}

TEST_F(TerminalTableTest, ShellExitIsAnnouncedOnceWithItsCode) {
  records::TermInfo info = open();
  at_prompt(info);
  type(info, "exit 3\r");
  ASSERT_TRUE(eventually([&] { return !events_named("lumo://term-exit").empty(); }));
  EXPECT_TRUE(table->list_chat_terminals("c1").empty());
  table.reset();
  EXPECT_EQ(events.events(), std::vector<std::string>{R"(lumo://term-exit {"code":3,"id":")" + info.id + R"("})"});
}

// A shell that lets go of its terminal, here by `exec` of a program whose input and output go
// elsewhere, keeps it while it runs: the terminal is still listed, closing it ends the program,
// and so does the table's end, which never waits for it.
TEST_F(TerminalTableTest, AShellThatLetsGoOfItsTerminalKeepsItUntilClosed) {
  auto shell_pid = [&](const records::TermInfo& info) {
    type(info, "echo SHELL=$$\r");
    std::smatch found;
    std::string out;
    const std::regex shell("SHELL=([0-9]+)");
    EXPECT_TRUE(eventually([&] {
      out = events.output(info.id);
      return std::regex_search(out, found, shell);
    })) << out;
    return found.empty() ? 0 : std::stoi(found[1].str());
  };
  // Whether the program that took the shell's place runs with none of the terminal left open.
  auto let_go = [](platform::Pid pid) {
    std::error_code ignored;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "fd" / "1", ignored) == "/dev/null" &&
           !fs::exists(fs::path("/proc") / std::to_string(pid) / "fd" / "255");
  };
  const std::string let_go_line = "exec sleep 60 </dev/null >/dev/null 2>&1\r";

  records::TermInfo closed = open("c1", 1);
  records::TermInfo left = open("c1", 2);
  at_prompt(closed);
  at_prompt(left);
  const platform::Pid first = shell_pid(closed);
  const platform::Pid second = shell_pid(left);
  type(closed, let_go_line);
  ASSERT_TRUE(eventually([&] { return let_go(first); }));
  type(left, let_go_line);
  ASSERT_TRUE(eventually([&] { return let_go(second); }));
  EXPECT_EQ(table->list_chat_terminals("c1").size(), 2u);
  EXPECT_TRUE(events_named("lumo://term-exit").empty());

  table->term_close(closed.id);
  EXPECT_TRUE(eventually([&] { return !platform::process_start_time(first); })) << "process " << first;
  const auto start = std::chrono::steady_clock::now();
  table.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(eventually([&] { return !platform::process_start_time(second); })) << "process " << second;
}

TEST_F(TerminalTableTest, ShellThatCantRunLeavesNothing) {
  struct Case {
    std::string content;
    std::string reason;
  };
  const Case cases[] = {{"#!/nonexistent/interpreter\n", "No such file or directory"},
                        {std::string("\x7f" "ELF not really"), "Exec format error"}};
  for (const Case& c : cases) {
    testing::make_executable(home / "bin" / "bash", c.content);
    programs.context.search_path = (home / "bin").string();
    auto opened = table->open_terminal("c1", 1, work.string(), {}, 80, 24);
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), ::testing::StartsWith("couldn't start " + (home / "bin" / "bash").string()));
    EXPECT_THAT(opened.error().message(), ::testing::EndsWith(": " + c.reason));
    EXPECT_TRUE(table->list_chat_terminals("c1").empty());
  }
  // Nothing of the failed starts is left, not even an uncollected child.
  EXPECT_TRUE(eventually([] {
    for (const platform::ProcessEntry& entry : platform::process_snapshot())
      if (entry.parent == platform::current_pid()) return false;
    return true;
  }));
  fs::remove_all(work);
  auto gone = table->open_terminal("c1", 1, work.string(), {}, 80, 24);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "the workspace folder isn't there: " + work.string());
  EXPECT_TRUE(events.events().empty());
}

// Each open terminal has a record naming its shell's session and this Lumo; the start after a
// crash reads it back and ends that session, while a record of a Lumo that still runs stays.
TEST_F(TerminalTableTest, RecordOfAGoneLumoEndsTheTerminalsSession) {
  records::TermInfo info = open();
  at_prompt(info);
  const fs::path record = home / ".lumo" / "terminals" / (info.id + ".json");
  auto read_record = [&] {
    std::ifstream in(record);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string written = read_record();
  const std::regex shape(R"(\{"session":(\d+),"session_start":\d+,"lumo":(\d+),"lumo_start":\d+\})");
  std::smatch fields;
  ASSERT_TRUE(std::regex_match(written, fields, shape)) << written;
  EXPECT_EQ(fields[2].str(), std::to_string(platform::current_pid()));

  end_terminals_left_behind(data, clock, log);
  EXPECT_EQ(read_record(), written);
  EXPECT_TRUE(events_named("lumo://term-exit").empty());

  // The same session, now of a Lumo that is gone: a pid whose process started at another time.
  {
    std::ofstream out(record, std::ios::trunc);
    out << R"({"session":)" << fields[1].str() << R"(,"session_start":)"
        << *platform::process_start_time(std::stoi(fields[1].str())) << R"(,"lumo":)" << platform::current_pid()
        << R"(,"lumo_start":1})";
  }
  end_terminals_left_behind(data, clock, log);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(eventually([&] { return !events_named("lumo://term-exit").empty(); })) << events.output(info.id);
}

// A pseudo-terminal here asks nothing by itself: a program's cursor query reaches the front end's
// emulator untouched, the first one too, since only the emulator knows where the cursor is.
TEST_F(TerminalTableTest, CursorQueriesOfProgramsReachTheFrontEnd) {
  records::TermInfo info = open();
  at_prompt(info);
  type(info, "printf 'Q\\033[6nQ\\n'\r");
  ASSERT_TRUE(eventually([&] { return events.output_has(info.id, "Q\x1b[6nQ"); })) << events.output(info.id);
}

// A program that reads nothing holds up no caller: the typing waits for it, up to 1 MiB, and
// reaches it whole and in order once it reads.
TEST_F(TerminalTableTest, TypingWaitsForAProgramThatReadsNothing) {
  records::TermInfo info = open();
  at_prompt(info);
  const fs::path go = home / "go";
  const fs::path got = home / "got";
  // The typing waits for the terminal to be raw: typed into a terminal still in line mode, all
  // but the first 4 KiB of a line without its end would be dropped (the line's whole room). The
  // program says it is raw in words its own command line, echoed before, doesn't hold.
  type(info, "stty raw -echo; printf 'RAW%s\\n' NOW; while [ ! -e " + go.string() +
                 " ]; do sleep 0.05; done; head -c 204801 > " + got.string() + "; stty sane; echo TAKEN=$(wc -c < " +
                 got.string() + ")\r");
  ASSERT_TRUE(eventually([&] { return busy(info).has_value(); }));
  ASSERT_TRUE(eventually([&] { return events.output_has(info.id, "RAWNOW"); })) << events.output(info.id);
  // The program can't read before `go` exists, so these answer without it.
  type(info, std::string(204800, 'x') + "y");
  EXPECT_EQ(table->list_chat_terminals("c1").size(), 1u);
  auto refused = table->term_write(info.id, std::string(1 << 20, 'z'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the terminal isn't reading its input: over 1 MiB of typing waits for it already");
  ASSERT_FALSE(fs::exists(got));

  std::ofstream(go).put('1');
  ASSERT_TRUE(eventually([&] { return events.output_has(info.id, "TAKEN=204801"); }))
      << events.output(info.id).substr(0, 300);
  std::ifstream read(got, std::ios::binary);
  const std::string taken((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(taken == std::string(204800, 'x') + "y") << "the program read " << taken.size() << " bytes";
  table->term_close(info.id);
}

// A number another of the chat's terminals has already (two opens at once from a double click
// both ask for the next one) gives the terminal the chat's next number; other chats keep theirs.
TEST_F(TerminalTableTest, ANumberTakenAlreadyGivesTheNext) {
  EXPECT_EQ(open("c1", 1).n, 1u);
  EXPECT_EQ(open("c1", 1).n, 2u);
  EXPECT_EQ(open("c1", 2).n, 3u);
  EXPECT_EQ(open("c1", 7).n, 7u);
  EXPECT_EQ(open("c2", 1).n, 1u);
  std::vector<std::uint32_t> numbers;
  for (const records::TermInfo& listed : table->list_chat_terminals("c1"))
    numbers.push_back(listed.n);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 7}));
}

TEST_F(TerminalTableTest, ClosingByChatFolderAndAll) {
  const fs::path other = home / "other";
  fs::create_directories(other);
  records::TermInfo c1_two = open("c1", 2);
  records::TermInfo c1_one = open("c1", 1);
  open("c1", 3);
  std::vector<std::uint32_t> numbers;
  for (const records::TermInfo& listed : table->list_chat_terminals("c1"))
    numbers.push_back(listed.n);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(table->next_terminal_number("c1"), 4u);
  EXPECT_EQ(table->next_terminal_number("c9"), 1u);
  ASSERT_TRUE(table->open_terminal("c2", 1, other.string(), {}, 80, 24));
  ASSERT_TRUE(table->open_terminal("c2", 2, other.string(), {}, 80, 24));
  ASSERT_TRUE(table->open_terminal("c3", 1, other.string(), {}, 80, 24));

  table->close_chat_terminals("c1");
  table->close_chat_terminals("c9");
  EXPECT_EQ(events_named("lumo://terms"), std::vector<std::string>{R"(lumo://terms {"sid":"c1"})"});
  table->close_folder_terminals(other.string());
  auto terms = events_named("lumo://terms");
  ASSERT_EQ(terms.size(), 4u);
  std::sort(terms.begin() + 1, terms.end());
  EXPECT_EQ(terms[1], R"(lumo://terms {"sid":"c2"})");
  EXPECT_EQ(terms[2], R"(lumo://terms {"sid":"c2"})");
  EXPECT_EQ(terms[3], R"(lumo://terms {"sid":"c3"})");

  records::TermInfo last = open("c4", 1);
  at_prompt(last);
  table->close_all_terminals();
  EXPECT_TRUE(table->list_chat_terminals("c4").empty());
  table.reset();
  EXPECT_EQ(events_named("lumo://terms").size(), 4u);
  EXPECT_TRUE(events_named("lumo://term-exit").empty());
  (void)c1_two;
  (void)c1_one;
}

}  // namespace
}  // namespace lumo::terminal
