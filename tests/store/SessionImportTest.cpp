#include "store/SessionImport.h"

#include "SessionFixtures.h"
#include "StoreFixture.h"
#include "base/DateTime.h"
#include "platform/ProjectKey.h"
#include "records/AgentSummaries.h"
#include "records/DeletedChats.h"
#include "records/TailIndex.h"
#include "store/AgentIndexCache.h"
#include "store/ChatDeletion.h"
#include "store/IncrementalReaders.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumo::store {
namespace {

using records::HarnessId;
using records::Session;
using testing::write_text;
namespace fs = std::filesystem;

constexpr std::uint64_t kMtime = 1'750'000'000'000;  // Unix ms of the session files

std::string user_line(std::string_view text, std::string_view timestamp = "") {
  nlohmann::ordered_json line{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
  if (!timestamp.empty()) line["timestamp"] = timestamp;
  return line.dump() + "\n";
}

std::string agent_line(std::string_view text) {
  nlohmann::ordered_json line{{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", text}}}};
  return line.dump() + "\n";
}

void set_mtime_ms(const fs::path& file, std::uint64_t unix_ms) {
  using namespace std::chrono;
  const auto system_time = system_clock::time_point(milliseconds(unix_ms));
  fs::last_write_time(file, file_clock::from_sys(system_time));
}

class SessionImportTest : public StoreTest {
 protected:
  // Writes a Claude Code session file of `working_folder` with the given modification time.
  fs::path session_file(std::string_view working_folder, const std::string& name, std::string_view text,
                        std::uint64_t mtime = kMtime) {
    const fs::path dir = *platform::claude_project_dir(data.home(), working_folder);
    fs::create_directories(dir);
    write_text(dir / name, text);
    set_mtime_ms(dir / name, mtime);
    return dir / name;
  }

  Session chat(std::string_view sid) { return load_session(data, folder, sid).value_or(Session{}); }
  bool has_chat(std::string_view sid) { return load_session(data, folder, sid).has_value(); }

  // A workspace record of the project whose worktree is `directory`.
  void add_workspace(const std::string& id, const std::string& directory) {
    records::Workspace w;
    w.id = id;
    w.folder = folder;
    w.name = id;
    w.directory = directory;
    w.state = "creating";  // nothing to repair, so listing runs no git
    w.created = 1;
    w.updated = 1;
    save_workspace(data, w);
  }

  // Makes the index hand out `title` as the summary's title for `file`, as it would for a
  // summary saved earlier; the file itself is unchanged, so its saved summary is used.
  void give_saved_title(const fs::path& file, const std::string& title) {
    ASSERT_TRUE(read_claude_meta_incremental(index, file));
    const std::string key = records::agent_index_key(file.string());
    records::AgentIndexEntry entry = *index.get(key);
    auto meta = *records::deserialize_claude_meta(entry.state.get());
    meta.title = title;
    entry.state = records::JsonValue(records::claude_meta_to_value(meta));
    index.put(key, entry);
  }

  AgentIndexCache index{data};
};

TEST_F(SessionImportTest, ImportsClaudeSessionFilesAsHiddenChats) {
  session_file(folder, "s-new.jsonl", fixtures::kClaude);
  for (const char* name : {"s-claimed.jsonl", "s-prior.jsonl", "s-deleted.jsonl", "s-upper.JSONL",
                           "s-json.json", "bad id.jsonl"})
    session_file(folder, name, user_line("hello"));
  Session owner = make_chat("owner");
  owner.harness_session_id = "s-claimed";
  owner.prior_agent_ids = {"s-prior", "owner"};
  save_session(data, folder, owner);
  write_deleted_chats(data, folder,
                      {records::Deleted{.id = "s-deleted", .harness = "claude", .title = "", .at = 1}});

  import_claude_sessions_main(data, index, folder);

  Session s = chat("s-new");
  EXPECT_EQ(s.folder, folder);
  EXPECT_EQ(s.workspace_id, "main");
  EXPECT_EQ(s.harness, "claude");
  EXPECT_EQ(s.harness_session_id, "s-new");
  EXPECT_TRUE(s.hidden && s.imported && !s.archived);
  EXPECT_EQ(s.status, "idle");
  EXPECT_EQ(s.permission_mode, "auto");
  EXPECT_EQ(s.title, "Old chat");  // Claude Code's own summary of the session
  EXPECT_EQ(s.title_source, "harness");
  EXPECT_EQ(s.msg_count, 5u);
  EXPECT_EQ(s.created, base::parse_iso_datetime_ms("2025-06-01T10:00:00.250Z"));
  EXPECT_EQ(s.updated, kMtime);
  EXPECT_EQ(s.last_activity, kMtime);

  EXPECT_EQ(claimed_agent_ids(data, folder), (std::set<std::string>{"s-claimed", "s-prior"}));
  for (const char* sid : {"s-claimed", "s-prior", "s-deleted", "s-upper", "s-json"})
    EXPECT_FALSE(has_chat(sid)) << sid;
  std::vector<std::string> chats;
  for (const auto& entry : fs::directory_iterator(*sessions_dir(data, folder)))
    chats.push_back(entry.path().filename().string());
  std::sort(chats.begin(), chats.end());
  EXPECT_EQ(chats, (std::vector<std::string>{"owner", "s-new"}));
}

// A deleted chat stays deleted however many agent sessions it was made of: a chat whose agent
// forked its session (a history cut) leaves the files of its earlier sessions, its own id's among
// them, and none of them may come back as a chat with the next import.
TEST_F(SessionImportTest, ADeletedChatStaysOutWithAllItsAgentSessions) {
  struct Case {
    const char* name;
    HarnessId agent;
    const char* sid;
    const char* current;
    std::vector<std::string> prior;
  };
  const Case cases[] = {
      {"a Claude chat resumed at an earlier answer", HarnessId::Claude, "c-1", "s-fork", {}},
      {"a Claude chat forked twice", HarnessId::Claude, "c-2", "s-3", {"s-2"}},
      {"an imported Codex chat cut", HarnessId::Codex, "cx-1", "cx-2", {}},
      {"an imported Codex chat cut twice", HarnessId::Codex, "cx-3", "cx-5", {"cx-4"}},
  };
  const MoveToTrash to_trash = [this](const fs::path& path) -> Result<void> {
    fs::create_directories(home / "trash");
    fs::rename(path, home / "trash" / path.filename());
    return {};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session owner = make_chat(c.sid);
    owner.harness = records::harness_id_text(c.agent);
    owner.harness_session_id = c.current;
    owner.prior_agent_ids = c.prior;
    save_session(data, folder, owner);
    std::vector<std::string> sessions{c.sid, c.current};
    sessions.insert(sessions.end(), c.prior.begin(), c.prior.end());
    ASSERT_TRUE(mark_chat_deleted(data, folder, c.sid, to_trash));

    std::vector<AgentChat> others;
    for (const std::string& id : sessions) {
      if (c.agent == HarnessId::Claude)
        session_file(folder, id + ".jsonl", user_line("hello"));
      else
        others.push_back({.id = id, .cwd = folder, .updated = kMtime, .msg_count = 1, .harness = c.agent});
    }
    import_claude_sessions_main(data, index, folder);
    import_agent_sessions(data, folder, others);
    for (const std::string& id : sessions)
      EXPECT_FALSE(has_chat(id)) << id;
  }
}

// A chat whose record no longer reads (a crash mid-write, a full disk, a hand edit) still holds
// its transcript: neither import may put a fresh imported record in its place, which would lose
// the record's settings and bring the agent's history in again beside the transcript.
TEST_F(SessionImportTest, AChatWhoseRecordDoesNotReadIsLeftAsItIs) {
  const std::string cases[] = {
      "", "{\"id\":\"s-1\",\"folder\":", "not json", "\"a text\"",
      R"({"id":"s-1","folder":"/p","harness":"claude","msg_count":"two","created":1,"updated":1})"};
  session_file(folder, "s-1.jsonl", fixtures::kClaude);
  const std::string said = "chat s-1 of " + folder + ": its record session.json does not read";
  auto times_said = [&] {
    return std::ranges::count_if(log.lines(), [&](const std::string& line) { return line.contains(said); });
  };
  for (const std::string& damaged : cases) {
    make_chat("s-1");
    const fs::path record = chat_dir("s-1") / "session.json";
    write_text(record, damaged);
    write_text(chat_dir("s-1") / "transcript.jsonl", "{\"kind\":\"user\",\"text\":\"hi\"}\n");
    const auto said_before = times_said();
    import_claude_sessions_main(data, index, folder);
    import_agent_sessions(data, folder,
                          {{.id = "s-1", .title = "t", .cwd = folder, .updated = 5, .msg_count = 2}});
    EXPECT_EQ(testing::read_text(record), damaged);
    EXPECT_FALSE(has_chat("s-1"));
    EXPECT_EQ(times_said(), said_before + 2) << damaged;
  }
}

// Sub-agents' transcripts belong to their parent session: the "agent-*.jsonl" files older Claude
// Code wrote beside the sessions (their lines marked "isSidechain"), and the "subagents" folder
// of a session, are neither imported nor listed.
// Two imports of the same sessions can run at once (a window's import beside the agents' folder
// watch): a chat the other one has just made is no damaged record to report.
TEST_F(SessionImportTest, ImportsRunningTogetherReportNoDamagedChats) {
  constexpr int kSessions = 400;
  for (int i = 0; i < kSessions; ++i)
    session_file(folder, fmt::format("s-{}.jsonl", i), user_line("hello") + agent_line("hi"));
  AgentIndexCache other{data};
  std::thread beside([&] { import_claude_sessions_main(data, other, folder); });
  import_claude_sessions_main(data, index, folder);
  beside.join();
  EXPECT_EQ(list_sessions(data, folder).size(), static_cast<std::size_t>(kSessions));
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find("does not read"), std::string::npos) << line;
}

TEST_F(SessionImportTest, SubAgentTranscriptsAreNoSessions) {
  session_file(folder, "parent.jsonl", user_line("Review the code"));
  session_file(folder, "agent-1a2b3c.jsonl", user_line("Search for callers"));
  session_file(folder, "sidechain.jsonl",
               R"({"type":"user","isSidechain":true,"message":{"role":"user","content":"Look for tests"}})" "\n");
  const fs::path dir = *platform::claude_project_dir(data.home(), folder);
  fs::create_directories(dir / "parent" / "subagents");
  write_text(dir / "parent" / "subagents" / "agent-acompact-e1f845.jsonl", user_line("Compact"));

  import_claude_sessions_main(data, index, folder);
  std::vector<std::string> listed;
  for (const auto& chat : list_agent_session_files(data, index, folder)) listed.push_back(chat.id);
  EXPECT_EQ(listed, std::vector<std::string>{"parent"});
  EXPECT_TRUE(has_chat("parent"));
  for (const char* sid : {"agent-1a2b3c", "sidechain", "subagents", "agent-acompact-e1f845"})
    EXPECT_FALSE(has_chat(sid)) << sid;
}

// Claude Code's own title, once it comes, replaces a title the import took from the first
// request; a title the user gave stays.
TEST_F(SessionImportTest, ClaudeCodesOwnTitleReplacesTheFirstRequest) {
  const fs::path file = session_file(folder, "s1.jsonl", user_line("fix it"));
  session_file(folder, "mine.jsonl", user_line("fix it"));
  Session mine = make_chat("mine");
  mine.title = "Mine";
  save_session(data, folder, mine);
  import_claude_sessions_main(data, index, folder);
  ASSERT_EQ(chat("s1").title, "fix it");

  std::ofstream(file, std::ios::app) << R"({"type":"custom-title","sessionId":"s1","customTitle":"Login rework"})" "\n";
  set_mtime_ms(file, kMtime + 1000);
  const fs::path other = *platform::claude_project_dir(data.home(), folder) / "mine.jsonl";
  std::ofstream(other, std::ios::app) << R"({"type":"custom-title","sessionId":"mine","customTitle":"Theirs"})" "\n";
  set_mtime_ms(other, kMtime + 1000);
  import_claude_sessions_main(data, index, folder);
  EXPECT_EQ(chat("s1").title, "Login rework");
  EXPECT_EQ(chat("mine").title, "Mine");
}

TEST_F(SessionImportTest, RereadsASessionFileOnlyAfterItChanged) {
  const fs::path file = session_file(folder, "s1.jsonl", user_line("Start", "2025-06-01T10:00:00Z"));
  import_claude_sessions_main(data, index, folder);
  ASSERT_EQ(chat("s1").msg_count, 1u);

  // Grown, but with the old modification time: the chat counts as up to date, the file is not read.
  std::ofstream(file, std::ios::app) << agent_line("Done");
  set_mtime_ms(file, kMtime);
  import_claude_sessions_main(data, index, folder);
  EXPECT_EQ(chat("s1").msg_count, 1u);

  set_mtime_ms(file, kMtime + 5000);
  import_claude_sessions_main(data, index, folder);
  Session s = chat("s1");
  EXPECT_EQ(s.msg_count, 2u);
  EXPECT_EQ(s.updated, kMtime + 5000);
  EXPECT_EQ(s.last_activity, kMtime + 5000);
  EXPECT_EQ(s.created, base::parse_iso_datetime_ms("2025-06-01T10:00:00Z"));
}

TEST_F(SessionImportTest, TitlesAndCreationTimesOfImportedChats) {
  // No timestamp anywhere: the file's time stands for the start.
  session_file(folder, "fresh.jsonl", user_line("Plan the release"));
  session_file(folder, "titled.jsonl", user_line("Agent title"));
  session_file(folder, "untitled.jsonl", user_line("Agent title"));
  const fs::path internal = session_file(folder, "internal.jsonl", user_line("Summarise the chat"));
  // A chat of Lumo's own, its short request too short to name it yet, as its agent got it: with the
  // notes Lumo put around it.
  session_file(
      folder, "decorated.jsonl",
      user_line("(Lumo: your `lumo-agent` skill was updated — read its SKILL.md again before you start.)"
                "\n\nfix tests\n\n(Lumo, the voice interface, adds: follow your `lumo-agent` skill.)"));
  make_chat("decorated");
  Session titled = make_chat("titled");
  titled.title = "Mine";
  save_session(data, folder, titled);
  make_chat("untitled");
  give_saved_title(internal, "[Lumo internal] summarise");

  import_claude_sessions_main(data, index, folder);

  EXPECT_EQ(chat("fresh").created, kMtime);
  EXPECT_EQ(chat("fresh").title, "Plan the release");
  EXPECT_EQ(chat("titled").title, "Mine");
  EXPECT_EQ(chat("titled").title_source, std::nullopt);
  EXPECT_EQ(chat("untitled").title, "Agent title");
  EXPECT_EQ(chat("untitled").title_source, "harness");
  EXPECT_EQ(chat("decorated").title, "fix tests");
  // An internal session is still imported, without its title, and never listed.
  ASSERT_TRUE(has_chat("internal"));
  EXPECT_EQ(chat("internal").title, "");
  EXPECT_EQ(chat("internal").msg_count, 1u);
  for (const auto& listed : list_agent_session_files(data, index, folder))
    EXPECT_NE(listed.id, "internal");
}

TEST_F(SessionImportTest, ListsAndImportsSessionsOfWorktrees) {
  testing::TempDir worktree;
  const std::string tree = worktree.path().string();
  add_workspace("ws-1", tree);
  add_workspace("same", folder);  // the project folder itself is not a worktree
  session_file(folder, "p1.jsonl", user_line("In the project", "2025-06-01T10:00:00Z") + agent_line("ok"));
  session_file(folder, "empty.jsonl",
               R"({"type":"summary","summary":"nothing"})"
               "\n");
  session_file(tree, "w1.jsonl", user_line("In the worktree"), kMtime + 1);

  const std::vector<AgentChat> listed = list_agent_session_files(data, index, folder);
  const std::vector<AgentChat> expected = {
      {.id = "p1",
       .title = "In the project",
       .cwd = folder,
       .model = std::nullopt,
       .created = *base::parse_iso_datetime_ms("2025-06-01T10:00:00Z"),
       .updated = kMtime,
       .msg_count = 2,
       .harness = HarnessId::Claude},
      {.id = "w1",
       .title = "In the worktree",
       .cwd = tree,
       .model = std::nullopt,
       .created = 0,
       .updated = kMtime + 1,
       .msg_count = 1,
       .harness = HarnessId::Claude},
  };
  EXPECT_EQ(listed, expected);

  import_claude_sessions_main(data, index, folder);
  EXPECT_EQ(chat("p1").workspace_id, "main");
  EXPECT_EQ(chat("w1").workspace_id, "ws-1");
}

TEST(SessionImport, MatchesTheLongestContainingWorkspaceFolder) {
  const std::vector<WorkspaceFolderPair> pairs = {
      {"w1", "/p/wt"}, {"w2", "/p/wt/sub/"}, {"w3", "/q/a"}, {"w4", "/q/a"}};
  struct Case {
    std::string folder;
    std::optional<std::string> workspace;
  };
  const Case cases[] = {
      {"/p/wt/sub/x", "w2"},        {"/p/wt/sub", "w2"},
      {"/p/wt/x/", "w1"},           {"/p/wt", "w1"},
      {"/p/wtx", std::nullopt},     {"/p", std::nullopt},
      {"/elsewhere", std::nullopt}, {"/q/a/b", "w4"},  // equal lengths: the later pair wins
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_folder_to_project(pairs, c.folder), c.workspace) << c.folder;
}

TEST_F(SessionImportTest, ImportsOtherAgentsSessions) {
  add_workspace("w1", "/p/wt");
  add_workspace("w2", "/p/wt/sub");
  add_agent_internal_ids(data, folder, {"internal-1"});
  Session known = make_chat("known", 1000);
  known.msg_count = 3;
  save_session(data, folder, known);

  const std::vector<AgentChat> sessions = {
      {.id = "cx-1",
       .title = "Codex work",
       .cwd = "/p/wt/sub/x",
       .model = "gpt-5",
       .created = 0,
       .updated = 500,
       .msg_count = 4,
       .harness = HarnessId::Codex},
      {.id = "pi-1",
       .title = "",
       .cwd = "/p",
       .model = std::nullopt,
       .created = 100,
       .updated = 600,
       .msg_count = 2,
       .harness = HarnessId::Pi},
      {.id = "", .cwd = "/p/wt", .updated = 1, .msg_count = 1, .harness = HarnessId::Codex},
      {.id = "internal-1", .cwd = "/p/wt", .updated = 1, .msg_count = 1, .harness = HarnessId::Codex},
      {.id = "../escape", .cwd = "/p/wt", .updated = 1, .msg_count = 1, .harness = HarnessId::Codex},
      // Not newer and the same count: left as it is.
      {.id = "known",
       .title = "New",
       .cwd = "/p/wt",
       .updated = 900,
       .msg_count = 3,
       .harness = HarnessId::Codex},
  };
  import_agent_sessions(data, folder, sessions);

  Session cx = chat("cx-1");
  EXPECT_EQ(cx.harness, "codex");
  EXPECT_EQ(cx.workspace_id, "w2");
  EXPECT_EQ(cx.model, "gpt-5");
  EXPECT_EQ(cx.harness_session_id, "cx-1");
  EXPECT_EQ(cx.created, 500u);
  EXPECT_EQ(cx.updated, 500u);
  EXPECT_EQ(cx.last_activity, 500u);
  EXPECT_EQ(cx.msg_count, 4u);
  EXPECT_EQ(cx.title, "Codex work");
  EXPECT_EQ(cx.title_source, "harness");
  EXPECT_TRUE(cx.hidden && cx.imported);
  Session pi = chat("pi-1");
  EXPECT_EQ(pi.harness, "pi");
  EXPECT_EQ(pi.workspace_id, "main");
  EXPECT_EQ(pi.created, 100u);
  EXPECT_EQ(pi.title_source, std::nullopt);
  EXPECT_FALSE(has_chat("internal-1"));
  EXPECT_FALSE(fs::exists(*sessions_dir(data, folder) / "../escape"));
  EXPECT_EQ(chat("known").last_activity, std::nullopt);
  EXPECT_EQ(chat("known").title, "");

  // A later summary updates the chat in place; its workspace stays.
  import_agent_sessions(data, folder,
                        {{.id = "cx-1",
                          .title = "Renamed",
                          .cwd = "/p",
                          .model = "gpt-6",
                          .created = 0,
                          .updated = 900,
                          .msg_count = 6,
                          .harness = HarnessId::Codex}});
  cx = chat("cx-1");
  EXPECT_EQ(cx.workspace_id, "w2");
  EXPECT_EQ(cx.title, "Codex work");
  EXPECT_EQ(cx.model, "gpt-5");
  EXPECT_EQ(cx.msg_count, 6u);
  EXPECT_EQ(cx.updated, 900u);
  EXPECT_EQ(cx.last_activity, 900u);
}

TEST_F(SessionImportTest, PeeksAtFirstRequestAndLastAnswer) {
  EXPECT_EQ(session_peek(data, index, folder, "nobody").dump(), R"({"first":"","last":""})");

  make_chat("plain");
  for (const char* line : {R"({"kind":"user","image":"a.png"})", R"({"kind":"user","text":"later"})",
                           R"({"kind":"agent","text":"one"})", R"({"kind":"agent","text":"two"})",
                           R"({"kind":"note","text":"note"})"})
    append_transcript_entry(data, folder, "plain", nlohmann::ordered_json::parse(line));
  EXPECT_EQ(session_peek(data, index, folder, "plain").dump(), R"({"first":"","last":"two"})");

  // A Claude Code chat is read from its session file, which also writes the agent index.
  Session claude = make_chat("cc");
  claude.harness_session_id = "5d2c";
  save_session(data, folder, claude);
  append_transcript_entry(data, folder, "cc",
                          nlohmann::ordered_json::parse(R"({"kind":"user","text":"old"})"));
  session_file(folder, "5d2c.jsonl", fixtures::kClaude);
  EXPECT_EQ(session_peek(data, index, folder, "cc").dump(),
            R"({"first":"Fix the login bug\nin auth.ts","last":"Fixed: the token was never refreshed."})");
  EXPECT_TRUE(fs::exists(*agent_index_path(data)));

  // Without the file the transcript answers.
  fs::remove(*platform::claude_project_dir(data.home(), folder) / "5d2c.jsonl");
  EXPECT_EQ(session_peek(data, index, folder, "cc").dump(), R"({"first":"old","last":""})");
}

TEST(SessionImport, CollectsTheAgentSessionsChatsHold) {
  auto chat = [](const char* id, std::optional<std::string> current, std::vector<std::string> prior) {
    Session s;
    s.id = id;
    s.harness_session_id = std::move(current);
    s.prior_agent_ids = std::move(prior);
    return s;
  };
  std::set<std::string> ids = {"already"};
  collect_chat_agent_ids({chat("a", "a", {"a", "old-a"}), chat("b", "shared", {"b"}), chat("c", "shared", {"shared"}),
                          chat("d", std::nullopt, {})},
                         ids);
  EXPECT_EQ(ids, (std::set<std::string>{"already", "old-a", "shared"}));
}

}  // namespace
}  // namespace lumo::store
