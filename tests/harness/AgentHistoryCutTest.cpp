/*
 * Exercises the cut that takes undone turns out of a chat and, where it can, out of the agent's
 * own history. The broader tests write a chat with a pending undo, call sync_agent_history_cut,
 * then compare the chat's files, its session fields and the log; others call the Claude Code,
 * Codex and OpenCode steps directly. Fake programs on the search path play Codex and OpenCode:
 * they take their answers from a JSON scenario and write the requests they get to a note file. A
 * scenario therefore has to be on disk before the call that starts its program. The fixture's
 * context ties the data folder, accounts, programs and child processes together for each call.
 */
#include "harness/histories/AgentHistoryCut.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "ListedAccounts.h"
#include "Matchers.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "base/JsonTree.h"
#include "base/QuitFlag.h"
#include "harness/histories/OpencodeServers.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/ProjectKey.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/SessionImport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::FailsWith;

// A file that can't be opened reads as empty text, the same as an empty file, so a test that
// expects no file has to ask fs::exists.
std::string cut_file_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Missing parent folders are made, so tests can name deep paths at once. An existing file is
// replaced, which is how a test swaps one scenario for the next.
void put_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A string value is written raw, without JSON quotes, so that broken or blank lines can stand
// among the records: "not json" gives just those words. The objects keep their keys in the order
// written, which lets the files be compared as whole texts.
std::string lines_of(const std::vector<Json>& values) {
  std::string text;
  for (const auto& value : values) text += (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
  return text;
}

// ISO time of `ms` after the epoch, as the agents write their stamps.
std::string iso(std::uint64_t ms) {
  // The minutes are fixed at 00, so this holds only for times below 60000 ms. iso(1500) gives
  // 1970-01-01T00:00:01.500Z.
  return fmt::format("1970-01-01T00:00:{:02}.{:03}Z", ms / 1000, ms % 1000);
}

// The fake servers and the curl of the system, in a temporary home with Lumo's data folder and a
// project folder.
class AgentHistoryCutTest : public ::testing::Test {
 protected:
  // OpenCode's server is started on the children's thread, to end with Lumo.
  static void SetUpTestSuite() {
    platform::start_child_thread(base::Clock::system(), base::Logger::standard());
  }

  // The fakes learn their file paths from these variables. Only the paths are set here; each test
  // that needs a fake writes the scenario itself. The fields are already built when this body
  // runs, so project and the note paths can be used.
  AgentHistoryCutTest() {
    fs::create_directories(project);
    accounts.env = {{"FAKE_USAGE_SCENARIO", (scratch.path() / "codex.json").string()},
                    {"FAKE_USAGE_NOTE", codex_note.string()},
                    {"FAKE_OPENCODE_SCENARIO", (scratch.path() / "opencode.json").string()},
                    {"FAKE_OPENCODE_NOTE", opencode_note.string()}};
  }

  // A chat of the project with the agent and its session id.
  std::string add_chat(const std::string& harness, std::optional<std::string> session) {
    // The agent's session id is not part of creating a chat, so it is set by a second save. With
    // nullopt the chat has no agent session to cut.
    records::Session chat = store::create_session(data, folder, harness);
    store::update_session(data, folder, chat.id, [&](records::Session& s) {
      s.harness_session_id = session;
      return store::Save::Yes;
    });
    return chat.id;
  }
  // The result is dereferenced unchecked, here and in chat(), so the id must be one that add_chat
  // returned.
  fs::path chat_dir(const std::string& sid) { return *store::session_dir(data, folder, sid); }
  records::Session chat(const std::string& sid) { return *store::load_session(data, folder, sid); }

  // A chat transcript with two turns (at 1000 and 3000) of which the second is undone, a line
  // that is no JSON, one without a time and a blank line; two checkpoints and one without "n".
  void two_turns_second_undone(const std::string& sid) {
    // The undo's "since" of 3000 is the cut: the lines stamped 3000 and later move out, those at
    // 1000 and 2000 stay. The odd lines show what happens to text that can't be placed in time.
    put_text(chat_dir(sid) / "transcript.jsonl",
        lines_of({Json{{"kind", "user"}, {"text", "one"}, {"ts", 1000}},
                  Json{{"kind", "agent"}, {"text", "r1"}, {"ts", 2000}}, "not json",
                  Json{{"kind", "user"}, {"text", "two"}, {"ts", 3000}},
                  Json{{"kind", "agent"}, {"text", "r2"}, {"ts", 4000}}, Json{{"kind", "note"}, {"text", "no time"}},
                  "   ",
                  Json{{"kind", "undo"}, {"n", 2}, {"since", 3000}, {"count", 1}, {"redo", "abc1234"}, {"ts", 5000}}}));
    // The second checkpoint is stamped 2999, just before the cut, and must go all the same:
    // checkpoints are chosen by their "n" against the undo's n of 2, not by time. The one without
    // "n" goes too.
    put_text(chat_dir(sid) / "checkpoints.jsonl",
        lines_of({Json{{"n", 1}, {"ts", 999}, {"commit", "c1"}}, Json{{"n", 2}, {"ts", 2999}, {"commit", "c2"}},
                  Json{{"commit", "c3"}}}));
  }
  // What the cut leaves of that transcript, with the note of the revert entry.
  static std::string cut_transcript(const std::string& note) {
    // The revert entry is stamped with the time of the cut, 3000, not with the undo's own 5000,
    // and stands where the first removed line stood. The note without a time is kept although it
    // came after the undone turn, and so is the broken line; the blank line is dropped.
    return lines_of({Json{{"kind", "user"}, {"text", "one"}, {"ts", 1000}},
                     Json{{"kind", "agent"}, {"text", "r1"}, {"ts", 2000}}, "not json",
                     Json{{"kind", "revert"}, {"text", note}, {"ts", 3000}},
                     Json{{"kind", "note"}, {"text", "no time"}}});
  }
  static std::string trimmed_lines() {
    // The undo record leaves the transcript together with its turn. That is what stops the same
    // undo from being found pending again.
    return lines_of(
        {Json{{"kind", "user"}, {"text", "two"}, {"ts", 3000}}, Json{{"kind", "agent"}, {"text", "r2"}, {"ts", 4000}},
         Json{{"kind", "undo"}, {"n", 2}, {"since", 3000}, {"count", 1}, {"redo", "abc1234"}, {"ts", 5000}}});
  }
  void expect_cut(const std::string& sid, const std::string& note) {
    // Whole texts are compared, so a changed order of lines or keys fails as well as a missing
    // line.
    EXPECT_EQ(cut_file_text(chat_dir(sid) / "transcript.jsonl"), cut_transcript(note));
    EXPECT_EQ(cut_file_text(chat_dir(sid) / "transcript.trimmed.jsonl"), trimmed_lines());
    EXPECT_EQ(cut_file_text(chat_dir(sid) / "checkpoints.jsonl"), "{\"n\":1,\"ts\":999,\"commit\":\"c1\"}\n");
  }

  void codex_scenario(const Json& scenario) { put_text(scratch.path() / "codex.json", scenario.dump()); }
  void opencode_scenario(const Json& scenario) { put_text(scratch.path() / "opencode.json", scenario.dump()); }

  // The order of these fields matters: later ones are built from earlier ones, and the context,
  // which is declared last, is destroyed before the things it works with.
  testing::TempDir home;
  testing::TempDir scratch;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  fs::path project = scratch.path() / "app";
  std::string folder = project.string();
  fs::path codex_note = scratch.path() / "codex.note";
  fs::path opencode_note = scratch.path() / "opencode.note";
  testing::ListedAccounts accounts{home.path()};
  platform::ChildRegistry children{base::Clock::system(), log};
  // The folder of the fakes comes first, so its programs are found before any of the same name in
  // the system folders, which still supply curl. Tests change search_path later to make an agent
  // look absent, and the context sees that change.
  platform::ProgramContext programs{platform::SearchRules::posix(),
                                    platform::EnvVars::of({}),
                                    std::string(LUMO_FAKES_DIR) + "/history:/usr/bin:/bin",
                                    home.path(),
                                    platform::LoginEnvironment("/nonexistent/environment", {}, base::Clock::system()),
                                    nullptr,
                                    &base::Clock::system(),
                                    &log};
  // The last value limits the wait for an agent's server. It is generous so that a slow machine
  // doesn't fail; tests of a server that stays silent lower it.
  HistoryCutContext context{data, accounts, programs, children, "0.4.178", testing::kEventuallyLimit};
};

TEST_F(AgentHistoryCutTest, AChatWithoutPendingUndosIsLeftAlone) {
  const std::string sid = add_chat("claude", "s1");
  // The redo with the same "n" answers the undo, so nothing is pending. The blank last line makes
  // a needless rewrite visible, since a cut would drop it.
  const std::string transcript =
      lines_of({Json{{"kind", "user"}, {"text", "one"}, {"ts", 1000}},
                Json{{"kind", "undo"}, {"n", 1}, {"since", 1000}, {"redo", "abc1234"}, {"ts", 2000}},
                Json{{"kind", "redo"}, {"n", 1}, {"ts", 3000}}, "  "});
  put_text(chat_dir(sid) / "transcript.jsonl", transcript);
  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(cut_file_text(chat_dir(sid) / "transcript.jsonl"), transcript);
  EXPECT_FALSE(fs::exists(chat_dir(sid) / "transcript.trimmed.jsonl"));
  EXPECT_FALSE(fs::exists(chat_dir(sid) / "checkpoints.jsonl"));
  EXPECT_EQ(chat(sid).claude_resume_at, std::nullopt);
}

TEST_F(AgentHistoryCutTest, ClaudeCodeResumesAtTheLastReplyBeforeTheUndoneTurn) {
  const std::string sid = add_chat("claude", "s1");
  two_turns_second_undone(sid);
  // The folder key is made from the resolved path. If the temporary folder lies behind a symbolic
  // link, the unresolved path would give another key and the file would not be found by it.
  const fs::path canonical = fs::canonical(project);
  // The first user line at or after 3000 is a tool result, which starts no turn, and the one at
  // 3400 is marked isMeta. So the undone turn starts at 3500, and the last reply before it is a2,
  // as the sidechain reply doesn't count. Counting the tool result would give a1, counting the
  // sidechain would give "side".
  put_text(home.path() / ".claude" / "projects" / plain_folder_key(canonical.string()) / "s1.jsonl",
      lines_of({Json{{"type", "user"}, {"uuid", "u1"}, {"message", {{"content", "one"}}}, {"timestamp", iso(1000)}},
                Json{{"type", "assistant"}, {"uuid", "a1"}, {"timestamp", iso(1500)}},
                Json{{"type", "user"}, {"message", {{"content", {{{"type", "tool_result"}}}}}}, {"timestamp", iso(3100)}},
                Json{{"type", "assistant"}, {"uuid", "a2"}, {"timestamp", iso(3200)}},
                Json{{"type", "assistant"}, {"uuid", "side"}, {"isSidechain", true}, {"timestamp", iso(3300)}},
                Json{{"type", "user"}, {"isMeta", true}, {"message", {{"content", "x"}}}, {"timestamp", iso(3400)}},
                Json{{"type", "user"}, {"message", {{"content", {{{"type", "text"}}}}}}, {"timestamp", iso(3500)}},
                Json{{"type", "assistant"}, {"uuid", "a3"}, {"timestamp", iso(3600)}}}));
  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(chat(sid).claude_resume_at, "a2");
  // Claude Code stays in the same session and only gets a resume point, whereas Codex and OpenCode
  // go on in a copy with a new id.
  EXPECT_EQ(chat(sid).harness_session_id, "s1");
  expect_cut(sid, "Removed the undone turn from this chat — Claude Code won't remember it.");
  // Applied: a second call finds nothing pending.
  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(cut_file_text(chat_dir(sid) / "transcript.trimmed.jsonl"), trimmed_lines());
}

TEST_F(AgentHistoryCutTest, NotesAndSessionFieldsByAgent) {
  struct Case {
    std::string harness;
    std::optional<std::string> session;
    std::string note;
    std::string logged;  // "" for nothing
  };
  // The rows cover the possible wordings. Cursor is told to be remembering, with nothing logged;
  // pi has no session, so there is nothing left to forget. The others have a session id but no
  // history that can be cut, which gives the cautious note and one log line. An agent that isn't
  // known is named by its raw id.
  const Case cases[] = {
      {"cursor", "c1", "Removed the undone turn from this chat — Cursor still remembers it.", ""},
      {"pi", std::nullopt, "Removed the undone turn from this chat — pi won't remember it.", ""},
      {"codex", "gone-thread",
       "Removed the undone turn from this chat — Codex couldn't be made to forget it, so it may still remember.",
       "[lumo] undo: couldn't cut Codex's history: Codex's session file wasn't found"},
      {"claude", "s9",
       "Removed the undone turn from this chat — Claude Code couldn't be made to forget it, so it may still "
       "remember.",
       "[lumo] undo: couldn't cut Claude Code's history: Claude Code's session file wasn't found"},
      {"robot", "r1",
       "Removed the undone turn from this chat — robot couldn't be made to forget it, so it may still remember.",
       "[lumo] undo: couldn't cut robot's history: unknown agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.harness);
    // The rows share one logger, so the count of lines so far marks where this row's own lines
    // begin.
    const std::size_t seen = log.lines().size();
    const std::string sid = add_chat(c.harness, c.session);
    two_turns_second_undone(sid);
    // The chat's own files are cut even when the agent's history can't be, so the same check of
    // the files holds for the failing rows.
    sync_agent_history_cut(context, folder, sid);
    expect_cut(sid, c.note);
    // A cut that failed must not lose the session: the chat goes on with the id it had.
    EXPECT_EQ(chat(sid).harness_session_id, c.session);
    const auto lines = log.lines();
    const std::vector<std::string> logged(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end());
    if (c.logged.empty())
      EXPECT_TRUE(logged.empty());
    else
      EXPECT_THAT(logged, ::testing::ElementsAre(c.logged));
  }
}

TEST_F(AgentHistoryCutTest, SeveralPendingUndosAreCutTogether) {
  const std::string sid = add_chat("cursor", "c1");
  // The undos are pending for turns 3 and 2. The earliest "since", 2000, sets the cut for both, so
  // turns two and three go and the revert entry is stamped 2000. Neither undo has a "count", and
  // together they make the 2 of the note. Of the checkpoints only n 1 lies below the lowest undone
  // n.
  put_text(chat_dir(sid) / "transcript.jsonl",
      lines_of({Json{{"kind", "user"}, {"text", "one"}, {"ts", 1000}}, Json{{"kind", "user"}, {"text", "two"}, {"ts", 2000}},
                Json{{"kind", "user"}, {"text", "three"}, {"ts", 3000}},
                Json{{"kind", "undo"}, {"n", 3}, {"since", 3000}, {"redo", "abc1234"}, {"ts", 4000}},
                Json{{"kind", "undo"}, {"n", 2}, {"since", 2000}, {"redo", "abc1235"}, {"ts", 5000}}}));
  put_text(chat_dir(sid) / "checkpoints.jsonl", lines_of({Json{{"n", 1}}, Json{{"n", 2}}, Json{{"n", 3}}}));
  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(cut_file_text(chat_dir(sid) / "transcript.jsonl"),
            lines_of({Json{{"kind", "user"}, {"text", "one"}, {"ts", 1000}},
                      Json{{"kind", "revert"},
                           {"text", "Removed 2 undone turns from this chat — Cursor still remembers them."},
                           {"ts", 2000}}}));
  EXPECT_EQ(cut_file_text(chat_dir(sid) / "checkpoints.jsonl"), "{\"n\":1}\n");
}

// The next turn's request can be written before its cut, in the undo's own millisecond.
TEST_F(AgentHistoryCutTest, TheRequestWrittenAfterTheUndoStaysInTheChat) {
  const std::string sid = add_chat("cursor", "c1");
  // Its time of 4000 is past the cut at 2000, so a cut that took everything stamped 2000 or later
  // would lose the new request along with the undone turn. It has to end up after the revert
  // entry, unchanged.
  const Json request{{"kind", "user"}, {"text", "next"}, {"ts", 4000}};
  put_text(chat_dir(sid) / "transcript.jsonl",
           lines_of({Json{{"kind", "user"}, {"text", "one"}, {"ts", 1000}},
                     Json{{"kind", "user"}, {"text", "two"}, {"ts", 2000}},
                     Json{{"kind", "undo"}, {"n", 2}, {"since", 2000}, {"redo", "abc1234"}, {"ts", 4000}},
                     request}));
  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(cut_file_text(chat_dir(sid) / "transcript.jsonl"),
            lines_of({Json{{"kind", "user"}, {"text", "one"}, {"ts", 1000}},
                      Json{{"kind", "revert"},
                           {"text", "Removed the undone turn from this chat — Cursor still remembers it."},
                           {"ts", 2000}},
                      request}));
}

TEST_F(AgentHistoryCutTest, ClaudeResumePoints) {
  auto user = [](std::uint64_t ms) {
    return Json{{"type", "user"}, {"message", {{"content", "words"}}}, {"timestamp", iso(ms)}};
  };
  // Replies carry no time here, so it is their place in the file, before the undone user line,
  // that decides which one is the resume point.
  auto reply = [](const char* uuid) { return Json{{"type", "assistant"}, {"uuid", uuid}}; };
  struct Case {
    std::vector<Json> lines;
    std::uint64_t time;
    HistoryPoint expected;
  };
  // There are three outcomes: the turn was found with a reply before it, found with none, or not
  // found at all, which is the empty point. For time 3000 the turn is user(3000) and the reply
  // before it a1. For 500 it is already user(1000), with no reply before. For 2000 no user line is
  // late enough. The last row shows that an unreadable time never matches, even for a cut at 0.
  const Case cases[] = {
      {{user(1000), reply("a1"), user(3000), reply("a2")}, 3000, {true, "a1"}},
      {{user(1000), reply("a1"), user(3000)}, 500, {true, std::nullopt}},  // before every reply
      {{user(1000), reply("a1")}, 2000, {}},                               // not in the history
      {{reply("a1"), Json{{"type", "user"}, {"message", {{"content", Json::array()}}}, {"timestamp", iso(5000)}}},
       4000,
       {true, "a1"}},  // an empty content array counts
      {{reply("a1"), Json{{"type", "user"}, {"timestamp", iso(5000)}}}, 4000, {}},  // no content
      {{reply("a1"), Json{{"type", "user"}, {"message", {{"content", "x"}}}, {"timestamp", "soon"}}}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_resume_point(lines_of(c.lines), c.time), c.expected) << lines_of(c.lines);
}

TEST_F(AgentHistoryCutTest, ClaudeSessionFilesAreFoundUnderEitherKeyOrAnyProject) {
  const fs::path projects = home.path() / "projects";
  // A path over 200 characters: Claude Code's own key is cut and hashed, the plain key is not (and
  // still fits a file name).
  const fs::path deep = scratch.path() / std::string(100, 'a') / std::string(100, 'b');
  // The folder has to exist, as fs::canonical below fails on a path that doesn't.
  fs::create_directories(deep);
  const std::string plain = plain_folder_key(fs::canonical(deep).string());
  const std::string claude = *platform::claude_project_key(deep.string());
  // If both keys were equal, the two files below would be one and the preference between them
  // would go unchecked.
  ASSERT_NE(plain, claude);
  // This file is written first and alone, to show that the hashed key is tried. Once the plain
  // key's file exists too, that one wins. A session under neither key is still found by its file
  // name in another project's folder.
  put_text(projects / claude / "s1.jsonl", "");
  EXPECT_EQ(find_claude_session_file(projects, deep, "s1"), projects / claude / "s1.jsonl");
  put_text(projects / plain / "s1.jsonl", "");
  EXPECT_EQ(find_claude_session_file(projects, deep, "s1"), projects / plain / "s1.jsonl");
  put_text(projects / "elsewhere" / "s2.jsonl", "");
  EXPECT_EQ(find_claude_session_file(projects, deep, "s2"), projects / "elsewhere" / "s2.jsonl");
  fs::create_directories(projects / "other" / "s3.jsonl");  // a folder, not a file
  EXPECT_EQ(find_claude_session_file(projects, deep, "s3"), std::nullopt);
  EXPECT_EQ(find_claude_session_file(home.path() / "none", deep, "s1"), std::nullopt);
  // Each character that is no ASCII letter or digit becomes one dash, without merging neighbours:
  // ":\" gives two. The "é" gives a single dash although it takes two bytes in UTF-8.
  EXPECT_EQ(plain_folder_key("C:\\work\\my app/é"), "C--work-my-app--");
}

TEST_F(AgentHistoryCutTest, CodexThreadFilesAndTurns) {
  const fs::path sessions = home.path() / "sessions";
  // A rollout is found at any depth, by a name that ends in "-", the id and ".jsonl". Both t2
  // files miss that: one has a further ending, the other has no dash before the id.
  put_text(sessions / "2025" / "06" / "rollout-2025-06-01-t1.jsonl", "");
  put_text(sessions / "2025" / "x-t2.jsonl.bak", "");
  put_text(sessions / "t2.jsonl", "");
  EXPECT_EQ(find_codex_rollout(sessions, "t1"), sessions / "2025" / "06" / "rollout-2025-06-01-t1.jsonl");
  EXPECT_EQ(find_codex_rollout(sessions, "t2"), std::nullopt);
  EXPECT_EQ(find_codex_rollout(home.path() / "none", "t1"), std::nullopt);

  auto start = [](const char* turn, const std::string& stamp) {
    return Json{{"timestamp", stamp}, {"type", "event_msg"}, {"payload", {{"type", "task_started"}, {"turn_id", turn}}}};
  };
  // Other events and broken lines are passed over. The start of t-b has an unreadable time, so it
  // can't be the undone turn, but it still counts as a turn that came before one.
  const std::string thread =
      lines_of({start("t-a", iso(1000)), Json{{"type", "event_msg"}, {"payload", {{"type", "agent_message"}}}}, "{bad",
                start("t-b", "not a time"), start("t-c", iso(3000))});
  struct Case {
    std::uint64_t time;
    HistoryPoint expected;
  };
  // For 3000 the undone turn is t-c, and t-b is the last one to keep. For 500 it is t-a, with
  // nothing before it. For 4000 no turn starts late enough, so the turn isn't found.
  const Case cases[] = {{3000, {true, "t-b"}}, {500, {true, std::nullopt}}, {4000, {}}};
  for (const auto& c : cases) EXPECT_EQ(codex_turn_before(thread, c.time), c.expected) << c.time;
}

TEST_F(AgentHistoryCutTest, CodexForksTheThreadThroughItsAppServer) {
  const std::string sid = add_chat("codex", "t1");
  two_turns_second_undone(sid);
  auto start = [](const char* turn, std::uint64_t ms) {
    return Json{{"timestamp", iso(ms)}, {"type", "event_msg"}, {"payload", {{"type", "task_started"}, {"turn_id", turn}}}};
  };
  // The undone turn is the one that starts at 3000, so turn-1 is the last to keep and has to show
  // up as lastTurnId in the request.
  put_text(home.path() / ".codex" / "sessions" / "2025" / "rollout-x-t1.jsonl",
      lines_of({start("turn-1", 1000), start("turn-2", 3000)}));
  // Each answer is preceded by lines the client has to pass over: text that is no JSON, a message
  // without an id, and a reply to id 7, which was never asked. "$id" stands for the id of the
  // request being answered. Taking the reply with id 7 as the fork's would leave the chat without
  // a new id.
  codex_scenario({{"replies",
                   {{"initialize", {"not json at all", Json{{"method", "note"}}, Json{{"id", "$id"}, {"result", Json::object()}}}},
                    {"thread/fork",
                     {Json{{"id", 7}, {"result", Json::object()}}, Json{{"id", "$id"}, {"result", {{"thread", {{"id", "copy-1"}}}}}}}}}}});
  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(chat(sid).harness_session_id, "copy-1");
  expect_cut(sid, "Removed the undone turn from this chat — Codex won't remember it.");
  // The note fixes the order of the exchange: initialize with an id, then the initialized notice
  // without one, then the fork. It also shows that nothing else was asked.
  EXPECT_EQ(cut_file_text(codex_note),
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"lumo","title":"LUMO","version":"0.4.178"}}})"
            "\n"
            R"({"method":"initialized"})"
            "\n"
            R"({"id":2,"method":"thread/fork","params":{"threadId":"t1","lastTurnId":"turn-1","excludeTurns":true}})"
            "\n");
}

// The session a cut leaves behind is still in the agent's store; the chat keeps holding it, so
// that the next import of the agent's sessions doesn't bring it back as a second chat of the
// same work.
TEST_F(AgentHistoryCutTest, TheSessionACutLeavesStaysTheChats) {
  auto start = [](const char* turn, std::uint64_t ms) {
    return Json{{"timestamp", iso(ms)},
                {"type", "event_msg"},
                {"payload", {{"type", "task_started"}, {"turn_id", turn}}}};
  };
  auto user = [](std::uint64_t ms) {
    return Json{{"type", "user"}, {"message", {{"content", "words"}}}, {"timestamp", iso(ms)}};
  };
  const fs::path claude_folder =
      home.path() / ".claude" / "projects" / plain_folder_key(fs::canonical(project).string());
  struct Case {
    const char* name;
    std::string harness;
    std::string session;
    fs::path file;
    std::vector<Json> lines;
    std::optional<std::string> after;  // the chat's agent session after the cut
  };
  // In the first row a turn remains before the undone one, so the chat moves to a copy. In the
  // other two the undone turn is the first, nothing remains to resume, and the chat ends up with
  // no agent session.
  const Case cases[] = {
      {"Codex forks the thread",
       "codex",
       "t1",
       home.path() / ".codex/sessions/2025/rollout-x-t1.jsonl",
       {start("turn-1", 1000), start("turn-2", 3000)},
       "copy-1"},
      {"Codex's only turn undone",
       "codex",
       "t2",
       home.path() / ".codex/sessions/2025/rollout-x-t2.jsonl",
       {start("turn-2", 3000)},
       std::nullopt},
      {"Claude Code's first answer undone",
       "claude",
       "s-fork",
       claude_folder / "s-fork.jsonl",
       {user(3000), Json{{"type", "assistant"}, {"uuid", "a2"}, {"timestamp", iso(3200)}}},
       std::nullopt},
  };
  // All rows share this scenario. Should the second row ask for a fork needlessly, it would get
  // "copy-1" and fail its expectation of no session.
  codex_scenario({{"replies",
                   {{"initialize", {Json{{"id", "$id"}, {"result", Json::object()}}}},
                    {"thread/fork", {Json{{"id", "$id"}, {"result", {{"thread", {{"id", "copy-1"}}}}}}}}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sid = add_chat(c.harness, c.session);
    two_turns_second_undone(sid);
    put_text(c.file, lines_of(c.lines));
    sync_agent_history_cut(context, folder, sid);
    ASSERT_EQ(chat(sid).harness_session_id, c.after);
    // The chat no longer names the old session as its own, yet that id must still count as taken,
    // or the import below would be free to use it.
    EXPECT_TRUE(store::claimed_agent_ids(data, folder).contains(c.session));
    // The old session is offered as the agent's store would list it, with a later time than
    // anything in the chat. The check then loads a chat by the agent's id, where an imported one
    // would be.
    store::import_agent_sessions(data, folder,
                                 {{.id = c.session,
                                   .cwd = folder,
                                   .updated = 9000,
                                   .msg_count = 2,
                                   .harness = *records::parse_harness_id(c.harness)}});
    EXPECT_FALSE(store::load_session(data, folder, c.session));
  }
}

TEST_F(AgentHistoryCutTest, CodexForkFailures) {
  const Json ok = {{"id", "$id"}, {"result", Json::object()}};
  struct Case {
    Json scenario;
    std::string error;
  };
  // A long error from Codex is cut to its first 160 characters. An error without a message gets a
  // general wording, even when it answers initialize rather than the fork, and a successful answer
  // without a thread id is still a failure.
  const Case cases[] = {
      {{{"replies", {{"initialize", {ok}}, {"thread/fork", {Json{{"id", "$id"}, {"error", {{"message", std::string(200, 'e')}}}}}}}}},
       std::string(160, 'e')},
      {{{"replies", {{"initialize", {Json{{"id", "$id"}, {"error", {{"code", 1}}}}}}}}}, "Codex refused the fork"},
      {{{"replies", {{"initialize", {ok}}, {"thread/fork", {ok}}}}}, "Codex's fork gave no id"},
      {{{"hang", true}}, "Codex didn't answer"},
  };
  for (const auto& c : cases) {
    codex_scenario(c.scenario);
    // Only the row that hangs uses up its limit, so only that one gets a short limit; the others
    // keep the long one so that a loaded machine doesn't turn them into timeouts.
    context.server_limit = c.scenario.contains("hang") ? 1s : testing::kEventuallyLimit;
    EXPECT_THAT(fork_codex_thread(context, project, accounts.env, "t1", "turn-1"), FailsWith(c.error));
  }
  programs.search_path = "/nonexistent";
  EXPECT_THAT(fork_codex_thread(context, project, accounts.env, "t1", "turn-1"), FailsWith("Codex isn't installed"));
}

// A quit while the fork waits for a Codex that never answers ends the wait, rather than the
// server's limit: the turn waiting on the cut must end before the quit frees what it uses. In a
// process of its own, since the quit flag stays set once set.
TEST_F(AgentHistoryCutTest, ACodexForkWaitingOnItsServerEndsAtAQuit) {
  // In this style the child process starts the test program afresh instead of going on from a
  // fork. The suite already runs a thread of its own, which a plain fork would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  codex_scenario({{"hang", true}});
  // The limit lies far beyond the 10 s allowed below, so a quick end can only come from the quit.
  context.server_limit = 60s;
  // The block runs in the child process, which reports through its exit code and stderr; both are
  // checked. It has to call exit itself, as an expectation that failed there would not reach this
  // process. The quit is set 500 ms in, while the fork is already waiting.
  EXPECT_EXIT(
      {
        std::thread quit([] {
          std::this_thread::sleep_for(500ms);
          (void)base::set_quitting();  // whether it was set before changes nothing here
        });
        const auto began = std::chrono::steady_clock::now();
        const auto forked = fork_codex_thread(context, project, accounts.env, "t1", "turn-1");
        const auto took = std::chrono::steady_clock::now() - began;
        quit.join();
        const bool ended = !forked && forked.error().message() == "Lumo is quitting" && took < 10s;
        std::fprintf(
            stderr, "%s after %lld ms\n", forked ? "a copy" : forked.error().message().c_str(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        std::exit(ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Lumo is quitting after");
}

Json opencode_message(const std::string& id, const std::string& role, std::uint64_t created) {
  return {{"info", {{"id", id}, {"role", role}, {"time", {{"created", created}}}}}};
}

TEST_F(AgentHistoryCutTest, OpenCodeForksTheSessionBeforeTheUndoneTurn) {
  const std::string sid = add_chat("opencode", "ses_1");
  two_turns_second_undone(sid);
  // The cut goes by time, not by counting turns. The chat has two turns but OpenCode's session has
  // three, and the undone one, at 3000, is m5. Counting would pick m3, the second user message,
  // and take away too much.
  opencode_scenario({{"start_after_ms", 600},
                     {"sessions",
                      {{"ses_1",
                        {opencode_message("m1", "user", 1000), opencode_message("m2", "assistant", 1500),
                         opencode_message("m3", "user", 2000), opencode_message("m4", "assistant", 2500),
                         opencode_message("m5", "user", 3000), opencode_message("m6", "assistant", 3500)}}}}});
  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(chat(sid).harness_session_id, "ses_copy1");
  expect_cut(sid, "Removed the undone turn from this chat — OpenCode won't remember it.");
  const std::string requests = cut_file_text(opencode_note);
  EXPECT_THAT(requests, ::testing::HasSubstr("POST /session/ses_1/fork {\"messageID\":\"m5\"}\n"));
  // The copy is read back after the fork, which is how its length can be checked before the chat
  // moves to it.
  EXPECT_THAT(requests, ::testing::HasSubstr("GET /session/ses_copy1/message"));
  const Json started = Json::parse(cut_file_text(fs::path(opencode_note.string() + ".args")));
  EXPECT_EQ(started["cwd"], fs::canonical(project).string());
  // The server takes its port itself and names it.
  EXPECT_EQ(started["args"], (Json{"serve", "--port", "0", "--hostname", "127.0.0.1"}));
}

TEST(OpencodeServerOutput, TheListeningLineNamesThePort) {
  const struct {
    std::string_view line;
    std::optional<std::uint16_t> port;
  } rows[] = {
      {"opencode server listening on http://127.0.0.1:4096", 4096},
      {"opencode server listening on http://127.0.0.1:41923/", 41923},
      {"Warning: OPENCODE_SERVER_PASSWORD is not set; server is unsecured.", std::nullopt},
      {"opencode server listening on http://0.0.0.0:4096", std::nullopt},
      {"opencode server listening on http://127.0.0.1:0", std::nullopt},
      {"opencode server listening on http://127.0.0.1:65536", std::nullopt},
      {"opencode server listening on http://127.0.0.1:4096x", std::nullopt},
      {"opencode server listening on http://127.0.0.1:", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(opencode_listening_port(row.line), row.port) << row.line;
}

TEST_F(AgentHistoryCutTest, OpenCodeCutOutcomes) {
  const Json messages = {opencode_message("m1", "user", 1000), opencode_message("m2", "assistant", 1500),
                         opencode_message("m3", "user", 3000)};
  struct Case {
    Json scenario;
    std::uint64_t cut;
    std::optional<std::string> copy;  // with no error
    std::string error;
  };
  // With the cut at 3000 the undone message is m3, so a proper copy holds two messages, and one
  // that kept only 1 is refused. With 500 the undone message is m1: nothing remains, which is a
  // success without a copy. At 4000, or in an empty session, no message is late enough, and that
  // is an error.
  const Case cases[] = {
      {{{"sessions", {{"s", messages}}}}, 500, std::nullopt, ""},  // the first message: no fork
      {{{"sessions", {{"s", messages}}}, {"fork_keeps", 1}}, 3000, std::nullopt,
       "OpenCode's fork kept 1 messages, not 2"},
      {{{"sessions", {{"s", messages}}}, {"fork_answer", {{"name", "x"}}}}, 3000, std::nullopt,
       "OpenCode's fork gave no id"},
      {{{"sessions", {{"s", Json::array()}}}}, 0, std::nullopt, "the undone turn isn't in OpenCode's history"},
      {{{"sessions", {{"s", messages}}}}, 4000, std::nullopt, "the undone turn isn't in OpenCode's history"},
      {{{"sessions", {{"s", messages}}}}, 3000, "ses_copy1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario.dump());
    opencode_scenario(c.scenario);
    // The fake's note is removed so that the search for DELETE and POST below sees this row's
    // requests only.
    fs::remove(opencode_note);
    auto copy = cut_opencode_history(context, project, accounts.env, "s", c.cut);
    // A result without a copy can be a success, so the rows are told apart by their error text and
    // not by whether a copy is expected.
    if (c.error.empty()) {
      EXPECT_THAT(copy, testing::HasValue(c.copy));
    } else {
      EXPECT_THAT(copy, FailsWith(c.error));
    }
    // A copy of the wrong length is deleted again; the first message's cut asks for no fork.
    const std::string requests = fs::exists(opencode_note) ? cut_file_text(opencode_note) : "";
    EXPECT_EQ(requests.find("DELETE /session/ses_copy1") != std::string::npos, c.scenario.contains("fork_keeps"));
    if (c.cut == 500) {
      EXPECT_EQ(requests.find("POST"), std::string::npos);
    }
  }
}

TEST_F(AgentHistoryCutTest, AnOpenCodeServerThatLeavesItsFirstRequestUnansweredIsAskedAgain) {
  // As the real server does with a connection it takes just as it starts listening. The wait must
  // not spend a whole request's limit (10 s, past the deadline here) on that one.
  const Json messages = {opencode_message("m1", "user", 1000), opencode_message("m2", "assistant", 1500),
                         opencode_message("m3", "user", 3000)};
  opencode_scenario({{"first_request_unanswered", true}, {"sessions", {{"s", messages}}}});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THAT(cut_opencode_history(context, project, accounts.env, "s", 3000),
              testing::HasValue(std::optional<std::string>("ses_copy1")));
  // Well within one request's 10 s, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

// The process ids of the fake server's starts, in order.
std::vector<platform::Pid> server_starts(const fs::path& note) {
  // A note that isn't there yet gives an empty list, so the tests can poll this before the first
  // server has started.
  std::vector<platform::Pid> pids;
  std::ifstream in(note.string() + ".starts");
  for (platform::Pid pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Whether the process still runs (a child that ended but was not waited for counts as ended).
bool process_runs(platform::Pid pid) {
  return !testing::process_ended(pid);
}

TEST_F(AgentHistoryCutTest, AnOpenCodeServerStartedAtTheUndoServesTheNextCut) {
  const std::string sid = add_chat("opencode", "ses_1");
  const std::string other = add_chat("claude", "s2");
  two_turns_second_undone(sid);
  opencode_scenario({{"sessions",
                      {{"ses_1",
                        {opencode_message("m1", "user", 1000), opencode_message("m2", "assistant", 1500),
                         opencode_message("m3", "user", 3000), opencode_message("m4", "assistant", 3500)}}}}});
  // The context only points to this set, so the set has to outlive the calls made through the
  // context.
  OpencodeServers servers(programs, children, base::Clock::system(), log);
  context.opencode_servers = &servers;

  // The Claude Code chat is prepared first, so the single start counted below also shows that it
  // started none.
  prepare_agent_history_cut(context, folder, other);  // not OpenCode's: nothing starts
  prepare_agent_history_cut(context, folder, sid);
  // The server's start is noted by its own process, so the test waits for the entry before it
  // reads the id.
  ASSERT_TRUE(lumo::testing::eventually([&] { return server_starts(opencode_note).size() == 1; }));
  const platform::Pid started = server_starts(opencode_note).front();

  sync_agent_history_cut(context, folder, sid);
  EXPECT_EQ(chat(sid).harness_session_id, "ses_copy1");
  expect_cut(sid, "Removed the undone turn from this chat — OpenCode won't remember it.");
  // The cut took the server started ahead, and stopped it.
  EXPECT_EQ(server_starts(opencode_note).size(), 1u);
  EXPECT_FALSE(process_runs(started));
}

TEST_F(AgentHistoryCutTest, OpenCodeServersStartedAheadEndWhenNoCutTakesThem) {
  opencode_scenario({{"sessions", {{"s", Json::array()}}}});
  testing::FakeClock clock;
  // Starts a server ahead and returns its process id. The starts are counted beforehand, so the
  // wait ends at the new entry and the last id in the list is that of this server.
  auto start = [&](OpencodeServers& servers) {
    const std::size_t before = server_starts(opencode_note).size();
    servers.start_ahead(project, accounts.env);
    EXPECT_TRUE(lumo::testing::eventually([&] { return server_starts(opencode_note).size() == before + 1; }));
    return server_starts(opencode_note).back();
  };
  // The set runs on the fake clock with a keeping time of one minute, so a step of 61 seconds is
  // enough to pass it without any real waiting.
  OpencodeServers servers(programs, children, clock, log, std::chrono::minutes(1));

  // Past its keeping time, a server no cut took is stopped.
  const platform::Pid kept = start(servers);
  clock.advance(std::chrono::seconds(61));
  EXPECT_TRUE(lumo::testing::eventually([&] { return !process_runs(kept); }));

  // One that ended meanwhile is not handed over, nor one started for another folder.
  const platform::Pid ended = start(servers);
  ::kill(ended, SIGKILL);
  // The kill takes effect on its own time. Without this wait, take could still find the process
  // running and hand it over.
  ASSERT_TRUE(lumo::testing::eventually([&] { return !process_runs(ended); }));
  EXPECT_FALSE(servers.take(project, accounts.env));
  // The refused take leaves this server running in its set, and the last check of the test relies
  // on that.
  const platform::Pid elsewhere = start(servers);
  EXPECT_FALSE(servers.take(scratch.path(), accounts.env));

  // The servers still kept end with the set.
  {
    // A second set with its own server, so that ending it at the close of the block can be told
    // from ending them all.
    OpencodeServers closing(programs, children, clock, log);
    const platform::Pid left = start(closing);
    ASSERT_TRUE(process_runs(left));
  }
  // The newest start is the one from the set that just ended. It is checked without waiting, so
  // the set's destructor has to see its servers ended before it returns. The server of the other
  // set must be untouched by that.
  EXPECT_FALSE(process_runs(server_starts(opencode_note).back()));
  EXPECT_TRUE(process_runs(elsewhere));
}

TEST_F(AgentHistoryCutTest, AnOpenCodeServerThatNeverAnswersIsStoppedAtTheDeadline) {
  opencode_scenario({{"never_listen", true}});
  // The fake never names an address, so the whole limit is used up; the 8 s below leave room for
  // stopping it on a slow machine.
  context.server_limit = 1s;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THAT(cut_opencode_history(context, project, accounts.env, "s", 0),
              FailsWith("OpenCode's server didn't answer (it named no address)"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  // One that ends before it listens is not waited for, and its last error line says why.
  opencode_scenario({{"exit_at_start", 3}});
  // The limit is raised so that the deadline can't be what ends this wait. The error has to come
  // from noticing the exit, and it carries the exit code 3 from the scenario.
  context.server_limit = 60s;
  EXPECT_THAT(
      cut_opencode_history(context, project, accounts.env, "s", 0),
      FailsWith("OpenCode's server didn't answer (it ended before it listened: error: the database is "
                "locked (exit 3))"));
  // This path leaves out the fakes' folder but keeps the system's, so only the agent itself is
  // missing.
  programs.search_path = "/usr/bin:/bin";
  EXPECT_THAT(cut_opencode_history(context, project, {}, "s", 0), FailsWith("OpenCode isn't installed"));
}

// The real OpenCode (installed with LUMO_ALL_AGENTS=1 scripts/setup) takes a port itself and
// names it: the address read from its output is where it answers.
TEST_F(AgentHistoryCutTest, TheRealOpenCodeServerNamesThePortItTook) {
  // This is the package for Linux on x64; where that file isn't present the test is skipped.
  const fs::path real = fs::path(LUMO_TEST_AGENTS_DIR) / "opencode/node_modules/opencode-linux-x64/bin/opencode";
  if (!fs::exists(real)) GTEST_SKIP() << "OpenCode is not installed (LUMO_ALL_AGENTS=1 scripts/setup)";
  fs::create_directories(scratch / "bin");
  fs::create_symlink(real, scratch / "bin" / "opencode");
  programs.search_path = (scratch / "bin").string() + ":/usr/bin:/bin";
  // HOME points to the temporary folder, so the real program doesn't work on the home of whoever
  // runs the test.
  const platform::EnvPairs env{{"HOME", home.path().string()},
                               {"OPENCODE_DISABLE_MODELS_FETCH", "1"},
                               {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
                               {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "1"}};
  auto server = start_opencode_server(programs, children, project, env, log);
  ASSERT_TRUE(server) << server.error().message();
  base::Clock& clock = base::Clock::system();
  auto base = opencode_server_base(*server, clock, clock.mono_now() + 60s, 20ms);
  // Without an address there is nothing to ask, so an error takes the place of the answer and the
  // checks below report the cause.
  auto sessions = base ? run_curl_json(programs, {"-s", "-f", *base + "/session"}) : Result<Json>(Error("no address"));
  // The server is stopped before the results are checked, because a failed ASSERT leaves the test
  // at once and would leave the server running.
  stop_opencode_server(children, *server);
  ASSERT_TRUE(base) << base.error().message();
  ASSERT_TRUE(sessions) << sessions.error().message();
  EXPECT_TRUE(sessions->is_array()) << sessions->dump();
}

}  // namespace
}  // namespace lumo::harness
