/*
 * Checks how chats held by other coding agents are found for a project's folders and turned into
 * one list. Each test lays out an agent's own files or SQLite database under a temporary home,
 * calls that agent's reader, and compares ids, titles, times and counts; the last test merges
 * several agents through foreign_agent_chats. The fixture shares the home, the project path and
 * the index between the helpers and the readers. File times are set by hand, since some readers
 * take a chat's time from them. Databases must be closed or left open on purpose before reading,
 * because that decides what a reader can see.
 */
#include "harness/histories/AgentChatLists.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Digest.h"
#include "harness/histories/CodexSessions.h"
#include "harness/histories/GeminiSessions.h"
#include "harness/histories/OpencodeDb.h"
#include "harness/histories/PiSessions.h"
#include "store/AgentIndexCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using records::HarnessId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A file with its folders, and its last-write time at `seconds` after 2025-06-01T10:00:00Z.
void put_file(const fs::path& path, std::string_view text, int seconds = 0) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, text);
  // 1748772000 is 10:00:00 UTC on 1 June 2025 in Unix seconds. The file clock may count from
  // another epoch, so the value is converted rather than used as it is.
  const auto at = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1748772000 + seconds)));
  // Set after the text is written, because writing would move the time to now.
  fs::last_write_time(path, at);
}

// The same base moment in the milliseconds that chats carry: 30 gives 1748772030000.
std::uint64_t june1_ms_at(int seconds) {
  return (1748772000ull + static_cast<std::uint64_t>(seconds)) * 1000;
}

// Runs SQL on a database made by the test; the test fails on an SQL error.
class SqlDb {
 public:
  // SQLite creates the file when it is missing, but not its folder, which must exist already.
  explicit SqlDb(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK); }
  // Closing has effects that tests rely on: it ends an open transaction with its lock, and the
  // last connection to a WAL database normally folds the log into the main file. How long an SqlDb
  // lives is therefore part of a test's setup.
  ~SqlDb() { sqlite3_close(m_db); }
  // Takes several statements in one string; they run in turn and stop at the first error.
  void run(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    // The message stays null on success, and a null char pointer must not be streamed.
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // SQLite allocated the message, so SQLite's own free must release it; null is allowed.
    sqlite3_free(error);
  }

 private:
  sqlite3* m_db = nullptr;
};

// Keeps the list's order, so comparing with ElementsAre checks the sorting too.
std::vector<std::string> chat_ids(const std::vector<store::AgentChat>& chats) {
  std::vector<std::string> out;
  for (const auto& chat : chats) out.push_back(chat.id);
  return out;
}

std::vector<std::string> chat_titles(const std::vector<store::AgentChat>& chats) {
  std::vector<std::string> out;
  for (const auto& chat : chats) out.push_back(chat.title);
  return out;
}

class AgentChatListsTest : public ::testing::Test {
 protected:
  // The members are ready by the time this body runs, so project can be used here.
  AgentChatListsTest() { fs::create_directories(project / "src"); }

  // The extra text is pasted in after cwd as it is, so it must begin with a comma and keep the
  // object valid. The id and folder aren't escaped either. The line break at the end is what
  // separates records.
  std::string codex_session(std::string_view id, const fs::path& cwd, std::string_view extra = "") {
    return std::string(R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":")") +
           std::string(id) + R"(","cwd":")" + cwd.string() + "\"" + std::string(extra) + "}}\n";
  }
  // The text lands inside a JSON string unescaped. Callers write a line break as a backslash and
  // n, since a real one would cut the record in two.
  static std::string codex_user(std::string_view text) {
    return R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
           std::string(text) + "\"}]}}\n";
  }

  testing::TempDir dir;
  fs::path home = dir / "home";
  // Symbolic links in the temporary path are resolved, because folders are compared by their path.
  // canonical needs an existing path, so it is applied to the temporary folder and not to app,
  // which the constructor makes later.
  fs::path project = fs::canonical(dir.path()) / "app";
  testing::FakeClock clock{1'750'000'000'000};
  testing::CaptureLogger log;
  store::AgentIndexCache index{std::nullopt, clock, log};
  // Given index and home, so both must be declared above it.
  AgentStores stores{index, home,
                     AgentSessionDirs{home / ".claude" / "projects", home / ".codex" / "sessions",
                                      home / ".gemini" / "tmp", home / ".pi" / "agent" / "sessions",
                                      home / ".local" / "share" / "opencode", home / ".gemini"}};
};

TEST_F(AgentChatListsTest, CodexSessionsOfTheProjectsFolders) {
  const fs::path day = home / ".codex" / "sessions" / "2025" / "06" / "01";
  // The title has to come from the fourth line after the header: the AGENTS.md text, the broken
  // line and the environment block are passed over, and reading goes on despite the invalid bytes.
  put_file(day / "rollout-2025-06-01-c-main.jsonl",
      codex_session("c-main", project) + codex_user("# AGENTS.md instructions for /app\\n\\nBe brief") +
          "not json, and bytes that are not UTF-8: \xff\xfe\n" +
          codex_user("<environment_context>\\n</environment_context>") + codex_user("Add the tests"),
      10);
  put_file(day / "rollout-2025-06-01-c-sub.jsonl", codex_session("c-sub", project / "src") + codex_user("In src"), 20);
  put_file(day / "rollout-2025-06-01-c-titled.jsonl", codex_session("c-titled", project) + codex_user("Hello"), 30);
  // The folder app2 starts with the same letters as app, so a plain prefix comparison would
  // wrongly take it in.
  put_file(day / "rollout-2025-06-01-c-sibling.jsonl", codex_session("c-sibling", dir / "app2") + codex_user("x"), 40);
  // A guardian session in the right folder is left out of the chats and shows up through
  // codex_guardian_session_ids instead.
  put_file(day / "rollout-2025-06-01-c-guard.jsonl",
      codex_session("c-guard", project, R"(,"source":{"subagent":"guardian"})") + codex_user("check"), 50);
  // The header breaks off in the middle of the id, as when a file is read during writing; such a
  // file gives no chat.
  put_file(day / "rollout-2025-06-01-c-unwritten.jsonl", R"({"type":"session_meta","payload":{"id":"c-unw)", 60);
  // c-titled is named both here and in the database, and the name from here wins. c-sub is named
  // just in the database and gets its title there. The broken last line doesn't spoil the first.
  put_file(home / ".codex" / "session_index.jsonl",
      R"({"id":"c-titled","thread_name":"From the index"})"
      "\n"
      "not json\n");
  {
    SqlDb db(home / ".codex" / "state_5.sqlite");
    db.run("CREATE TABLE threads (id TEXT, title TEXT);"
           "INSERT INTO threads VALUES ('c-titled', 'From the database'), ('c-sub', 'Sub title');");
  }

  // A trailing "/" on the folder changes nothing.
  const auto chats = codex_sessions_for_folders(index, home, {project.string() + "/"});
  std::vector<std::string> listed = chat_ids(chats);
  // Sorted first, so this test says nothing about the order of the list.
  std::ranges::sort(listed);
  EXPECT_THAT(listed, ElementsAre("c-main", "c-sub", "c-titled"));
  std::map<std::string, std::string> title_of;
  for (const auto& chat : chats) title_of[chat.id] = chat.title;
  EXPECT_EQ(title_of["c-main"], "Add the tests");  // not the injected AGENTS.md
  EXPECT_EQ(title_of["c-sub"], "Sub title");
  EXPECT_EQ(title_of["c-titled"], "From the index");
  EXPECT_THAT(codex_guardian_session_ids(index, home, {project.string()}), ElementsAre("c-guard"));
  EXPECT_EQ(codex_session_file(home, "c-sub"), day / "rollout-2025-06-01-c-sub.jsonl");
  EXPECT_EQ(codex_session_file(home, "nope"), std::nullopt);
  // No folders means no chats, rather than no filter.
  EXPECT_THAT(codex_sessions_for_folders(index, home, {}), IsEmpty());
}

// OpenCode's database, made here in WAL mode with its rows still in the log (the writer stays
// open and never checkpoints), as it is while OpenCode runs.
TEST_F(AgentChatListsTest, OpencodeSessionsFromALiveDatabase) {
  const fs::path db_path = home / ".local" / "share" / "opencode" / "opencode.db";
  fs::create_directories(db_path.parent_path());
  const fs::path odd = fs::canonical(dir.path()) / "a_b%c";  // LIKE would match "aXbYc" with it
  SqlDb writer(db_path);
  // With automatic checkpoints off, the rows stay in the log file for as long as the writer is
  // open.
  writer.run(R"(
    PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;
    CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT NOT NULL, title TEXT NOT NULL,
                          model TEXT, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,
                          data TEXT NOT NULL);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL,
                       time_created INTEGER NOT NULL, data TEXT NOT NULL);)");
  // By update time ses_sibling (500) and ses_child (400) would lead, but one lies in a folder that
  // merely begins like the project and the other has a parent. That leaves 300, 200 and the
  // negative one, in that order.
  writer.run("INSERT INTO session VALUES "
             "('ses_main', NULL, '" + project.string() + "', 'New session - 2026-01-01', "
             "'{\"id\":\"m\",\"providerID\":\"p\"}', 1, 300),"
             "('ses_sub', NULL, '" + (project / "src").string() + "', 'Stored title', NULL, 2, 200),"
             "('ses_child', 'ses_main', '" + project.string() + "', 'Child', NULL, 3, 400),"
             "('ses_sibling', NULL, '" + project.string() + "2', 'Sibling', NULL, 4, 500),"
             "('ses_neg', NULL, '" + project.string() + "', '', NULL, -5, -1),"
             "('ses_odd', NULL, '" + odd.string() + "', 'Odd', NULL, 1, 1),"
             "('ses_like', NULL, '" + (odd.parent_path() / "aXbYc" / "x").string() + "', 'Like', NULL, 1, 1);"
             "INSERT INTO message VALUES ('m1', 'ses_main', 1, '{\"role\":\"user\"}'), ('m2', 'ses_main', 2, 'bad'),"
             " ('m3', 'ses_main', 3, '{\"role\":\"assistant\"}');"
             "INSERT INTO part VALUES ('p0', 'm2', 'ses_main', 1, 'not json'),"
             " ('p1', 'm1', 'ses_main', 2, '{\"type\":\"text\",\"text\":\"Explain the build\\nplease\"}');");
  // Shows that the setup holds: with an empty log the test would pass even for a reader that
  // ignores it.
  ASSERT_GT(fs::file_size(fs::path(db_path.string() + "-wal")), 0u);

  const auto chats = opencode_sessions_for_project(db_path, project.string());
  EXPECT_THAT(chat_ids(chats), ElementsAre("ses_main", "ses_sub", "ses_neg"));
  ASSERT_EQ(chats.size(), 3u);
  // A stored title beginning with "New session" gives way to the first line of the user's first
  // text; the part that isn't JSON is passed over.
  EXPECT_EQ(chats[0].title, "Explain the build");
  EXPECT_EQ(chats[0].model, "p/m");
  // The message whose data is bad still counts, since m1, m2 and m3 make 3.
  EXPECT_EQ(chats[0].msg_count, 3u);
  EXPECT_EQ(chats[1].title, "Stored title");
  // With an empty title and no messages to take one from, a fixed name is used.
  EXPECT_EQ(chats[2].title, "OpenCode session");
  // The stored times are -1 and -5; they become 0 instead of wrapping round to huge unsigned
  // values.
  EXPECT_EQ(chats[2].updated, 0u);
  EXPECT_EQ(chats[2].created, 0u);
  // The underscore and percent sign are matched as plain characters, so the chat under aXbYc stays
  // out.
  EXPECT_THAT(chat_ids(opencode_sessions_for_project(db_path, odd.string())), ElementsAre("ses_odd"));
}

TEST_F(AgentChatListsTest, ADatabaseThatCannotBeReadGivesNothingAndIsLeftAlone) {
  const fs::path db_path = dir / "opencode.db";
  // The two inputs fail differently: text has no valid database header, while SQLite accepts an
  // empty file as a database without tables.
  for (const std::string_view bytes : {std::string_view("not a database at all, just text"), std::string_view()}) {
    put_file(db_path, bytes);
    EXPECT_THAT(opencode_sessions_for_project(db_path, project.string()), IsEmpty());
    // Reading must not write to the file, not even to turn the empty one into a real database.
    EXPECT_EQ(testing::read_text(db_path), bytes);
  }
  {  // A schema of another version: the columns asked for are not there.
    // The file left by the loop has to go, so that the new schema starts in a fresh database.
    fs::remove(db_path);
    SqlDb db(db_path);
    db.run("CREATE TABLE session (id TEXT, path TEXT);");
  }
  EXPECT_THAT(opencode_sessions_for_project(db_path, project.string()), IsEmpty());
  EXPECT_THAT(opencode_sessions_for_project(dir / "missing.db", project.string()), IsEmpty());
  {  // Locked by a writer beyond the wait: nothing, after the busy timeout.
    fs::remove(db_path);
    SqlDb writer(db_path);
    // The transaction is left open, so the exclusive lock lasts until writer is destroyed. The
    // read below must therefore stay inside this block.
    writer.run("CREATE TABLE session (id TEXT, parent_id TEXT, directory TEXT, title TEXT, model TEXT,"
               " time_created INTEGER, time_updated INTEGER); BEGIN EXCLUSIVE;"
               " INSERT INTO session VALUES ('s', NULL, '" + project.string() + "', 'T', NULL, 1, 1);");
    EXPECT_THAT(opencode_sessions_for_project(db_path, project.string()), IsEmpty());
  }
  // SQLite's default way of opening would have created this file.
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

TEST_F(AgentChatListsTest, GeminiChatsInBothLayouts) {
  const std::string key = project.string();
  // Maps project paths to folder names under tmp. The second name climbs out of that folder and
  // serves the last check of this test.
  put_file(home / ".gemini" / "projects.json",
      R"({"projects":{")" + key + R"(":"app","/elsewhere":"../../escape"}})");
  // Builds a header line and one user message with the id u1; tests add further lines after it.
  const auto chat = [](std::string_view id, std::string_view request) {
    return std::string(R"({"sessionId":")") + std::string(id) +
           R"(","projectHash":"h","startTime":"2025-06-01T10:00:00.000Z","lastUpdated":"2025-06-01T10:00:00.000Z"})"
           "\n"
           R"({"id":"u1","timestamp":"2025-06-01T10:00:05.000Z","type":"user","content":[{"text":")" +
           std::string(request) + R"("}]})" "\n";
  };
  const fs::path named = home / ".gemini" / "tmp" / "app" / "chats";
  const fs::path hashed = home / ".gemini" / "tmp" / base::sha256_hex(key) / "chats";
  // The second u1 replaces the first, which changes the title to the edited request. Then g1 is
  // added and rewound away, leaving one message.
  put_file(named / "session-2025-06-01T10-00-new1.jsonl",
      chat("g-new", "Old request") + R"({"id":"u1","timestamp":"2025-06-01T10:00:05.000Z","type":"user","content":"Edited request"})"
      "\n" R"({"id":"g1","timestamp":"2025-06-01T10:00:06.000Z","type":"gemini","content":"a"})" "\n"
      R"({"$rewindTo":"g1"})" "\n",
      5);
  put_file(named / "g-new" / "session-sub.jsonl", chat("g-subagent", "Sub-agent task"), 5);  // a sub-agent's
  // Has a session id but the older .json ending, and doesn't appear in the list.
  put_file(named / "session-2025-06-01T09-00-legacy.json", R"({"sessionId":"g-legacy"})", 5);
  // A message of 2 MiB in the middle costs nothing of what follows it.
  put_file(hashed / "session-2025-05-01T10-00-old1.jsonl",
      chat("g-old", "From the old layout") + R"({"id":"g1","type":"gemini","content":")" +
          std::string(2 << 20, 'x') + "\"}\n" + R"({"id":"u2","type":"user","content":"More"})" "\n",
      1);

  const auto chats = gemini_sessions_for_project(index, home, key);
  EXPECT_THAT(chat_ids(chats), ElementsAre("g-new", "g-old"));
  EXPECT_THAT(chat_titles(chats), ElementsAre("Edited request", "From the old layout"));
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0].msg_count, 1u);  // counted by id; the rewound answer is gone
  // u1, g1 and u2: the huge message is counted, and so is the one after it.
  EXPECT_EQ(chats[1].msg_count, 3u);
  EXPECT_EQ(chats[0].cwd, key);
  EXPECT_EQ(gemini_session_file(home, key, "g-old", clock), hashed / "session-2025-05-01T10-00-old1.jsonl");
  // A sub-agent's file can't be reached by its id either, although it lies below the chats folder.
  EXPECT_EQ(gemini_session_file(home, key, "g-subagent", clock), std::nullopt);
  // A name that is not a plain folder name is never followed.
  EXPECT_THAT(gemini_chat_folders(home, "/elsewhere", clock),
              ElementsAre(home / ".gemini" / "tmp" / base::sha256_hex("/elsewhere") / "chats"));
}

TEST_F(AgentChatListsTest, AntigravityConversations) {
  const fs::path g = home / ".gemini";
  fs::create_directories(g / "antigravity-cli");
  {
    SqlDb db(g / "antigravity-cli" / "conversation_summaries.db");
    db.run("CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, preview TEXT, step_count INTEGER,"
           " last_modified_time TEXT, workspace_uris TEXT, nesting_depth INTEGER);");
    // a-1 has no title, so its preview is used, and its second folder is the one inside the
    // project. a-2 has no readable folder list. a-3 is in the project but nested one level deep,
    // so it is left out.
    db.run("INSERT INTO conversation_summaries VALUES "
           "('a-1', '', 'Refactor the parser', 7, '2025-06-01 10:20:30.123456+00:00',"
           " '[\"file:///elsewhere\", \"file://" + (project / "src").string() + "\"]', 0),"
           "('a-2', 'T', '', 1, 'x', 'not an array', 0),"
           "('a-3', 'Nested', '', 1, 'x', '[\"file://" + project.string() + "\"]', 1);");
  }
  // This chat isn't in the database: its folder comes from the meta file, its time from that
  // file's last write, and its title from the transcript below.
  put_file(g / "antigravity-acp" / "conversations" / "a-4.meta", R"({"cwd":")" + project.string() + R"("})", 30);
  put_file(g / "antigravity-acp" / "brain" / "a-4" / ".system_generated" / "logs" / "transcript.jsonl",
      "garbage\n"
      R"({"type":"USER_INPUT","content":"<USER_REQUEST>\n  Add a cache\n</USER_REQUEST><ADDITIONAL_METADATA>x</ADDITIONAL_METADATA>"})"
      "\n");
  const auto chats = antigravity_sessions_for_folders(g, {project.string()}, clock);
  EXPECT_THAT(chat_ids(chats), ElementsAre("a-1", "a-4"));
  EXPECT_THAT(chat_titles(chats), ElementsAre("Refactor the parser", "Add a cache"));
  ASSERT_EQ(chats.size(), 2u);
  // The folder that matched is reported, not the first one in the list.
  EXPECT_EQ(chats[0].cwd, (project / "src").string());
  // 10:20:30 is 1230 seconds after 10:00:00; the fraction .123456 is dropped.
  EXPECT_EQ(chats[0].updated, june1_ms_at(20 * 60 + 30));
  EXPECT_EQ(chats[0].msg_count, 7u);
  EXPECT_EQ(chats[1].updated, june1_ms_at(30));
  // Without request tags, the text up to the metadata tag is taken and trimmed.
  EXPECT_EQ(antigravity_user_text("Just words <ADDITIONAL_METADATA>x"), "Just words");
  // The id becomes part of a path, so one that steps up a folder gives no path at all.
  EXPECT_EQ(antigravity_transcript_path(g, "../a-4"), std::nullopt);
}

TEST_F(AgentChatListsTest, PiSessionsOfTheProject) {
  const fs::path folder = home / ".pi" / "agent" / "sessions" / pi_session_dir_name(project.string());
  put_file(folder / "2025-06-01_p1.jsonl",
      R"({"type":"session","id":"p-1","cwd":")" + project.string() +
          R"(","timestamp":"2025-06-01T10:00:00.000Z"})" "\n"
          R"({"type":"message","message":{"role":"user","content":"Write docs"}})" "\n",
      7);
  // Lacks the session header on its first line, so there is no id to list it by.
  put_file(folder / "2025-06-01_bad.jsonl", R"({"type":"message","message":{"role":"user","content":"x"}})" "\n", 8);
  const auto chats = pi_sessions_for_project(index, stores.dirs.pi_sessions, project.string());
  EXPECT_THAT(chat_ids(chats), ElementsAre("p-1"));
  EXPECT_THAT(chat_titles(chats), ElementsAre("Write docs"));
  // Found by the id in the header, p-1; the file name says p1.
  EXPECT_EQ(pi_session_file(stores.dirs.pi_sessions, project.string(), "p-1"), folder / "2025-06-01_p1.jsonl");
}

// The merged list: each (agent, id) once, newest first, entries without a time last in the
// agents' order.
TEST_F(AgentChatListsTest, ForeignAgentChatsMergeNewestFirst) {
  // Lies directly in the sessions folder, without the year, month and day folders, and is still
  // found.
  put_file(home / ".codex" / "sessions" / "rollout-c-1.jsonl", codex_session("c-1", project) + codex_user("One"), 50);
  const fs::path pi = home / ".pi" / "agent" / "sessions" / pi_session_dir_name(project.string());
  // Pi and Gemini share the id "same" on purpose: the id alone doesn't make two chats one. The cwd
  // isn't the project's either, so the folder's name is what ties this file to it.
  put_file(pi / "a.jsonl", R"({"type":"session","id":"same","cwd":"x"})" "\n", 90);
  put_file(home / ".gemini" / "tmp" / base::sha256_hex(project.string()) / "chats" / "session-1.jsonl",
      R"({"sessionId":"same","projectHash":"h"})" "\n", 70);
  const fs::path db_path = home / ".local" / "share" / "opencode" / "opencode.db";
  fs::create_directories(db_path.parent_path());
  {
    SqlDb db(db_path);
    db.run("CREATE TABLE session (id TEXT, parent_id TEXT, directory TEXT, title TEXT, model TEXT,"
           " time_created INTEGER, time_updated INTEGER); CREATE TABLE message (id TEXT, session_id TEXT,"
           " time_created INTEGER, data TEXT); CREATE TABLE part (id TEXT, message_id TEXT, time_created INTEGER,"
           " data TEXT);");
    // o-0 has the time 0, which stands for no known time, while o-1 is the newest at 100 seconds.
    db.run("INSERT INTO session VALUES ('o-0', NULL, '" + project.string() + "', 'No time', NULL, 0, 0),"
           " ('o-1', NULL, '" + project.string() + "', 'Newest', NULL, 0, " + std::to_string(june1_ms_at(100)) + ");");
  }
  // The folder given twice lists OpenCode's and pi's sessions twice per agent, once merged.
  const std::vector<std::string> folders = {project.string(), project.string()};
  // Two sessions read for two equal folders make 4; the repeats are dropped in the merge, not
  // here.
  EXPECT_EQ(agent_chats_of(stores, HarnessId::OpenCode, folders).size(), 4u);
  EXPECT_THAT(agent_chats_of(stores, HarnessId::Claude, folders), IsEmpty());
  EXPECT_THAT(agent_chats_of(stores, HarnessId::Cursor, folders), IsEmpty());
  const auto merged = foreign_agent_chats(stores, folders);
  // Newest first by seconds: 100, 90, 70, 50, then the one without a time.
  EXPECT_THAT(chat_ids(merged), ElementsAre("o-1", "same", "same", "c-1", "o-0"));
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[1].harness, HarnessId::Pi);
  EXPECT_EQ(merged[2].harness, HarnessId::Gemini);
  EXPECT_THAT(foreign_agent_chats(stores, {}), IsEmpty());
}

}  // namespace
}  // namespace lumo::harness
