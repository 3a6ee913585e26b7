/*
 * Runs the sync of imported chats against hand-written agent histories in a temporary home: Claude
 * and Gemini session files of one JSON object per line, and an OpenCode SQLite database. The tests
 * save a chat, write or change the agent's history, call the sync or the mark, then compare the
 * transcript, the stored read position and the log. The position ties one call to the next: a sync
 * takes in what lies behind it and moves it on, while a mark moves it without adding entries. Much
 * of the checking concerns a history that changed before that position, or a position that was
 * lost, where nothing may appear twice and entries Lumo recorded itself must stay.
 */
#include "harness/histories/AgentHistorySync.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/JsonTree.h"
#include "harness/histories/HistoryPosition.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/ProjectKey.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds one complete session line, ending in the newline that makes it count as finished. The
// text is pasted in unescaped, so a quote or backslash in it would break the JSON.
std::string claude_line(std::string_view type, std::string_view text, std::string_view time) {
  return R"({"type":")" + std::string(type) + R"(","timestamp":")" + std::string(time) +
         R"(","message":{"content":")" + std::string(text) + "\"}}\n";
}

// Appends without touching the bytes already there, as an agent carrying on its session would; the
// stored offset and fingerprint therefore still fit the file. The stream is a temporary, so the
// text is flushed and the file closed before the call returns.
void append_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Holds one project folder, one agent home and the chat "c1" that the helpers read. Each test gets
// a new fixture, so no history, position or log line carries over between tests.
class AgentHistorySyncTest : public ::testing::Test {
 protected:
  AgentHistorySyncTest() { std::filesystem::create_directories(project); }

  // Saves the chat under test. The agent session id "agent-1" is what links it to a history, so
  // file names and database rows in the tests must carry the same id. The helpers below read "c1",
  // so a chat saved under another sid would not show up in them.
  void make_chat(std::string_view harness, bool imported = true, std::string sid = "c1") {
    records::Session chat;
    chat.id = sid;
    chat.folder = folder;
    chat.harness = std::string(harness);
    chat.harness_session_id = "agent-1";
    chat.imported = imported;
    store::save_session(data, folder, chat);
  }
  // Creates the folder but not the file, so a test can write the history straight away, even after
  // the whole home was removed. The file name is the chat's agent session id.
  std::filesystem::path claude_file() {
    const std::filesystem::path dir = *platform::claude_project_dir(data.home(), folder);
    std::filesystem::create_directories(dir);
    return dir / "agent-1.jsonl";
  }
  // The transcript as "<kind>:<text>@<ts>" lines.
  std::vector<std::string> transcript() {
    std::vector<std::string> rows;
    // Missing fields fall back to an empty text or a time of 0, so an incomplete entry shows up as
    // a mismatching row instead of throwing.
    for (const ordered_json& entry : store::read_transcript(data, folder, "c1"))
      rows.push_back(entry.value("kind", "") + ":" + entry.value("text", "") + "@" +
                     std::to_string(entry.value("ts", std::uint64_t{0})));
    return rows;
  }
  std::filesystem::path chat_file(std::string_view name) { return *store::chat_folder_path(data, folder, "c1") / name; }
  ordered_json position() { return history_cache_read(data, folder, "c1"); }

  // Members are initialised in the order they are declared: the paths derive from dir, and data
  // takes clock and log, so this order must be kept.
  testing::TempDir dir;
  std::filesystem::path project = dir / "app";
  std::string folder = project.string();
  testing::FakeClock clock{1'750'000'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{dir / "home", clock, log};
};

// Two separate reasons to do nothing: a Claude chat with a usable session file that was not
// imported, and an imported chat of a harness without a history reader. Neither call may leave a
// position or even an empty transcript behind.
TEST_F(AgentHistorySyncTest, ChatsThatAreNotImportedOrHaveNoReadableHistoryAreLeftAlone) {
  for (const auto& [harness, imported] : {std::pair{"claude", false}, std::pair{"cursor", true}}) {
    make_chat(harness, imported);
    testing::write_text(claude_file(), claude_line("user", "hello", "2026-01-01T00:00:00Z"));
    EXPECT_EQ(sync_agent_history(data, folder, "c1"), 0u) << harness;
    mark_agent_history_read(data, folder, "c1");
    EXPECT_FALSE(std::filesystem::exists(chat_file(kHistoryPositionFile))) << harness;
    EXPECT_FALSE(std::filesystem::exists(chat_file(store::kTranscriptFile))) << harness;
  }
}

TEST_F(AgentHistorySyncTest, EachSyncAppendsWhatFollowsTheLastCompleteLine) {
  make_chat("claude");
  const std::string first = claude_line("user", "Fix the bug", "2026-01-01T00:00:01Z") +
                            claude_line("assistant", "Looking", "2026-01-01T00:00:02Z");
  // Cut off in the middle of the text and without a newline, like a line the agent is still
  // writing.
  const std::string unfinished = R"({"type":"assistant","timestamp":"2026-01-01T00:00:03Z","message":{"content":"Fou)";
  testing::write_text(claude_file(), first + unfinished);

  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 2u);
  EXPECT_THAT(transcript(), ElementsAre("user:Fix the bug@1767225601000", "agent:Looking@1767225602000"));
  // The transcript the sync made is the user's alone, as the chat's other files are.
  EXPECT_EQ(
      std::filesystem::status(chat_file(store::kTranscriptFile)).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const ordered_json record = position();
  // The offset equals the size of the two finished lines, so the partial third one stays ahead of
  // the position and is read whole later. The file's identity and a 64-character fingerprint are
  // kept beside it to notice a changed history.
  EXPECT_EQ(record["path"], claude_file().string());
  EXPECT_EQ(record["offset"], first.size());
  EXPECT_EQ(record["ino"], *platform::file_identity(claude_file()));
  EXPECT_EQ(record["head"].get<std::string>().size(), 64u);

  // Completes the cut line, "Fou" plus "nd it", and adds one more. The sync therefore counts two
  // entries, and "Found it" comes in once and whole.
  append_text(claude_file(), "nd it\"}}\n" + claude_line("user", "Thanks", "2026-01-01T00:00:04Z"));
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 2u);
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 0u);
  EXPECT_THAT(transcript(), ElementsAre("user:Fix the bug@1767225601000", "agent:Looking@1767225602000",
                                        "agent:Found it@1767225603000", "user:Thanks@1767225604000"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Each case alters something the position already covers, which forces a rebuild. The note was
// appended last but is expected between the two agent entries, because the rebuilt transcript is
// ordered by time: 1767225602000 lies between ...601000 and ...603000.
TEST_F(AgentHistorySyncTest, AHistoryChangedBehindTheReadPositionIsReadAgainAndLumosOwnEntriesStay) {
  const std::string one = claude_line("user", "Fix the bug", "2026-01-01T00:00:01Z");
  const std::string two = claude_line("assistant", "Looking", "2026-01-01T00:00:03Z");
  struct Change {
    const char* what;
    std::function<void(const std::filesystem::path&)> apply;
    std::vector<std::string> expected;
  };
  const std::vector<Change> changes = {
      {"a line rewritten in place",
       [&](const std::filesystem::path& file) {
         // "BUG" is as long as "bug", so the file size stays the same and only the content gives
         // the change away.
         testing::write_text(file, claude_line("user", "Fix the BUG", "2026-01-01T00:00:01Z") + two);
       },
       {"user:Fix the BUG@1767225601000", "note:kept@1767225602000", "agent:Looking@1767225603000"}},
      {"rewound to fewer lines",
       [&](const std::filesystem::path& file) { std::filesystem::resize_file(file, one.size()); },
       {"user:Fix the bug@1767225601000", "note:kept@1767225602000"}},
      {"replaced by another file of the same name",
       [&](const std::filesystem::path& file) {
         // The new file begins with the same two lines and is longer, so by content alone it would
         // look like a plain append. The rename brings in a file with another identity.
         const std::filesystem::path other = file.string() + ".new";
         testing::write_text(other, one + two + claude_line("assistant", "Again", "2026-01-01T00:00:05Z"));
         std::filesystem::rename(other, file);
       },
       // Agent texts that follow each other make one entry.
       {"user:Fix the bug@1767225601000", "note:kept@1767225602000", "agent:Looking\n\nAgain@1767225603000"}},
  };
  for (const Change& change : changes) {
    // Drops the chat, its transcript and the session file of the previous case. The log is not
    // reset by this, which is why its length is taken before each change.
    std::filesystem::remove_all(dir / "home");
    make_chat("claude");
    testing::write_text(claude_file(), one + two);
    ASSERT_EQ(sync_agent_history(data, folder, "c1"), 2u);
    // An entry Lumo recorded itself, between the two.
    store::append_transcript_note(data, folder, "c1", {ordered_json{{"kind", "note"}, {"text", "kept"}, {"ts", 1767225602000}}});
    const std::size_t logged = log.lines().size();

    change.apply(claude_file());
    sync_agent_history(data, folder, "c1");
    EXPECT_EQ(transcript(), change.expected) << change.what;
    ASSERT_EQ(log.lines().size(), logged + 1) << change.what;
    EXPECT_THAT(log.lines().back(), ::testing::StartsWith("[history] c1: the agent's history was edited \u2014 rebuilt ("))
        << change.what;
    // A rebuild must also store a position that fits the new file; otherwise this second sync
    // would rebuild or add entries again.
    EXPECT_EQ(sync_agent_history(data, folder, "c1"), 0u) << change.what;
  }
}

// The read position lost while the transcript holds what was read: the history is not added a
// second time, what the agent wrote since comes in, and Lumo's own entries stay.
TEST_F(AgentHistorySyncTest, ALostReadPositionAddsNothingTwice) {
  const std::string read = claude_line("user", "Fix the bug", "2026-01-01T00:00:01Z") +
                           claude_line("assistant", "Looking", "2026-01-01T00:00:03Z");
  const std::vector<std::pair<const char*, std::function<void()>>> losses = {
      {"removed", [&] { std::filesystem::remove(chat_file(kHistoryPositionFile)); }},
      {"not JSON", [&] { testing::write_text(chat_file(kHistoryPositionFile), "{\"path\":"); }},
      {"at the start",
       [&] {
         // A well-formed record for the right file that claims nothing was read yet. Unlike the
         // two cases above it can be parsed, so only the entries already in the transcript show
         // that the history was taken in before.
         history_cache_write(data, folder, "c1",
                             ordered_json{{"path", claude_file().string()}, {"offset", 0}});
       }},
  };
  for (const auto& [what, lose] : losses) {
    std::filesystem::remove_all(dir / "home");
    make_chat("claude");
    testing::write_text(claude_file(), read);
    ASSERT_EQ(sync_agent_history(data, folder, "c1"), 2u);
    store::append_transcript_note(data, folder, "c1",
                                  {ordered_json{{"kind", "note"}, {"text", "kept"}, {"ts", 1767225602000}}});

    lose();
    append_text(claude_file(), claude_line("user", "Thanks", "2026-01-01T00:00:04Z"));
    sync_agent_history(data, folder, "c1");
    EXPECT_THAT(transcript(), ElementsAre("user:Fix the bug@1767225601000", "note:kept@1767225602000",
                                          "agent:Looking@1767225603000", "user:Thanks@1767225604000"))
        << what;
    EXPECT_EQ(sync_agent_history(data, folder, "c1"), 0u) << what;
  }
}

// A record with just a path and an offset cannot prove that the file is unchanged, so its offset
// is trusted as long as it lies within the file.
TEST_F(AgentHistorySyncTest, ARecordWithoutFingerprintReadsOnUnlessTheFileShrank) {
  make_chat("claude");
  const std::string one = claude_line("user", "First", "2026-01-01T00:00:01Z");
  testing::write_text(claude_file(), one + claude_line("user", "Second", "2026-01-01T00:00:02Z"));
  // The offset points behind the first line while the transcript is still empty. "First" therefore
  // stays out, which shows that the sync reads on from here and does not start over.
  history_cache_write(data, folder, "c1", ordered_json{{"path", claude_file().string()}, {"offset", one.size()}});
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 1u);
  EXPECT_THAT(transcript(), ElementsAre("user:Second@1767225602000"));

  // An offset of 100000 lies far beyond the end of this small file, so the history is read from
  // the start. "First" now comes in, and "Second" is not doubled.
  history_cache_write(data, folder, "c1", ordered_json{{"path", claude_file().string()}, {"offset", 100000}});
  sync_agent_history(data, folder, "c1");
  EXPECT_THAT(transcript(), ElementsAre("user:First@1767225601000", "user:Second@1767225602000"));
}

TEST_F(AgentHistorySyncTest, AMarkAfterATurnKeepsTheTurnOutOfTheNextSyncAndTodosReachTheTaskList) {
  make_chat("claude");
  testing::write_text(claude_file(), claude_line("user", "Plan it", "2026-01-01T00:00:01Z"));
  ASSERT_EQ(sync_agent_history(data, folder, "c1"), 1u);
  // Stands for a turn run from Lumo, which the agent also writes to its own file. Without the mark
  // that follows, the next sync would add it as a new entry.
  append_text(claude_file(), claude_line("assistant", "Lumo recorded this turn itself", "2026-01-01T00:00:02Z"));
  mark_agent_history_read(data, folder, "c1");
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 0u);

  append_text(claude_file(),
              R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"TodoWrite","input":{"todos":[{"content":"Write it","status":"completed"},{"content":"Test it","status":"in_progress"}]}}]}})"
              "\n");
  // The tool call counts as one transcript entry, and its list also replaces the chat's tasks. Ids
  // come from the place in the list, "completed" becomes "done" and "in_progress" becomes
  // "ongoing".
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 1u);
  auto tasks = base::parse_json(testing::read_text(chat_file("tasks.json")));
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0]["id"], "ide-0");
  EXPECT_EQ((*tasks)[0]["title"], "Write it");
  EXPECT_EQ((*tasks)[0]["status"], "done");
  EXPECT_EQ((*tasks)[1].dump(), R"({"id":"ide-1","title":"Test it","status":"ongoing"})");
}

TEST_F(AgentHistorySyncTest, GeminiChatsAreFoundByTheProjectRegistryAndRewrittenMessagesRebuild) {
  make_chat("gemini");
  const std::filesystem::path gemini = dir / "home" / ".gemini";
  std::filesystem::create_directories(gemini);
  // The registry maps the project folder to the name "app", which is then the folder under tmp
  // where the session file is looked for.
  testing::write_text(gemini / "projects.json", R"({"projects":{")" + folder + R"(":"app"}})");
  const std::filesystem::path file = gemini / "tmp" / "app" / "chats" / "session-2026-01-01T00-00-agent-1.jsonl";
  std::filesystem::create_directories(file.parent_path());
  testing::write_text(file, R"({"sessionId":"agent-1","projectHash":"x","startTime":"2026-01-01T00:00:00Z"})" "\n"
                            R"({"id":"u1","timestamp":"2026-01-01T00:00:01Z","type":"user","content":[{"text":"Hi"}]})" "\n");
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 1u);

  // A new id at the end of the file is a plain append, so one entry is added and nothing is logged
  // as rebuilt.
  append_text(file, R"({"id":"g1","timestamp":"2026-01-01T00:00:02Z","type":"gemini","content":"Hel"})" "\n");
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 1u);
  EXPECT_THAT(log.lines(), IsEmpty());

  // The answer streamed on: the same message again under its id.
  append_text(file, R"({"id":"g1","timestamp":"2026-01-01T00:00:02Z","type":"gemini","content":"Hello there"})" "\n");
  // The repeated id replaces a message that was already taken in, so appending is not enough: the
  // transcript is rebuilt, logged once, and holds one answer instead of "Hel" followed by "Hello
  // there".
  sync_agent_history(data, folder, "c1");
  EXPECT_THAT(transcript(), ElementsAre("user:Hi@1767225601000", "agent:Hello there@1767225602000"));
  EXPECT_EQ(log.lines().size(), 1u);

  // A rewind drops the answer.
  append_text(file, R"({"$rewindTo":"g1"})" "\n");
  sync_agent_history(data, folder, "c1");
  EXPECT_THAT(transcript(), ElementsAre("user:Hi@1767225601000"));
}

// Runs SQL on a connection the test holds; the test fails on an SQL error.
void exec_sql(sqlite3* db, const std::string& sql) {
  // SQLite allocates the error text, so it is copied and freed before the assertion, which returns
  // from this function at once on failure. Freeing null does nothing. Such a failure ends only
  // this helper; the calling test runs on.
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

TEST_F(AgentHistorySyncTest, OpenCodeMessagesStillInTheWriteAheadLogAreReadAfterTheWatermark) {
  make_chat("opencode");
  const std::filesystem::path db_path = dir / "home" / ".local/share/opencode/opencode.db";
  std::filesystem::create_directories(db_path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // Closes the connection on every way out of the test. It has to stay open during the first
  // syncs, since closing the last connection would move the log's rows into the main database
  // file.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> holder(db, sqlite3_close);
  // With automatic checkpoints off, the rows stay in the write-ahead log. Among them are parts
  // that must not come in: a synthetic one, one that is not JSON and one of another session.
  exec_sql(db, R"(
    PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,
                          time_updated INTEGER NOT NULL, data TEXT NOT NULL);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL,
                       time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);
    INSERT INTO message VALUES ('m1', 'agent-1', 100, 100, '{"role":"user"}'),
                               ('m2', 'agent-1', 200, 200, '{"role":"assistant"}'),
                               ('m9', 'other', 300, 300, '{"role":"user"}');
    INSERT INTO part VALUES ('p1', 'm1', 'agent-1', 100, 100, '{"type":"text","text":"Refactor it"}'),
                            ('p0', 'm1', 'agent-1', 100, 100, '{"type":"text","text":"injected","synthetic":true}'),
                            ('p2', 'm2', 'agent-1', 201, 201, '{"type":"reasoning","text":"hmm"}'),
                            ('p3', 'm2', 'agent-1', 202, 202, '{"type":"tool","tool":"bash","callID":"k1","state":{"status":"error","input":{"command":"make"},"title":"Build","error":"boom"}}'),
                            ('p4', 'm2', 'agent-1', 203, 203, '{"type":"tool","tool":"todowrite","callID":"k2","state":{"status":"completed","input":{"todos":[{"content":"Split","status":"pending"}]},"title":"1 todo","output":"ok"}}'),
                            ('p5', 'm2', 'agent-1', 204, 204, '{"type":"text","text":"Done"}'),
                            ('p6', 'm2', 'agent-1', 205, 205, 'not json'),
                            ('p9', 'm9', 'other', 300, 300, '{"type":"text","text":"elsewhere"}');
  )");
  ASSERT_GT(std::filesystem::file_size(db_path.string() + "-wal"), 0u);

  // Of the seven parts of this session, five become entries. They carry the time of their message,
  // 200, and not their own 201 to 204. The bash call is shown by its command "make", not by its
  // title "Build".
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 5u);
  EXPECT_THAT(transcript(), ElementsAre("user:Refactor it@100", "thought:hmm@200", "tool:make@200",
                                        "tool:1 todo@200", "agent:Done@200"));
  EXPECT_EQ(store::read_transcript(data, folder, "c1")[2]["status"], "failed");
  // For a database the position is a time instead of a file offset: that of the newest message of
  // this session. The other session's message at 300 does not move it.
  EXPECT_EQ(position(), ordered_json({{"after", 200}}));
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 0u);
  // With the watermark lost, the session's messages are not added a second time.
  std::filesystem::remove(chat_file(kHistoryPositionFile));
  // The transcript already holds these messages, so the sync adds nothing and only restores the
  // watermark to 200.
  sync_agent_history(data, folder, "c1");
  EXPECT_THAT(transcript(), ElementsAre("user:Refactor it@100", "thought:hmm@200", "tool:make@200",
                                        "tool:1 todo@200", "agent:Done@200"));
  EXPECT_EQ(position(), ordered_json({{"after", 200}}));

  // This message has no parts yet, but the mark goes by the message's time, so the watermark still
  // moves to 400.
  exec_sql(db, R"(INSERT INTO message VALUES ('m3', 'agent-1', 400, 400, '{"role":"assistant"}');)");
  mark_agent_history_read(data, folder, "c1");
  EXPECT_EQ(position(), ordered_json({{"after", 400}}));

  // A database of another schema: the mark keeps what it had.
  holder.reset();
  // The old connection is closed first, which also lets SQLite clear away its write-ahead log, so
  // the new database at the same path starts empty.
  std::filesystem::remove(db_path);
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  holder.reset(db);
  // The table is called "messages", so a query on "message" fails. That failure must not be taken
  // for an empty history, which would reset the watermark and lose the 400.
  exec_sql(db, "CREATE TABLE messages (id TEXT);");
  mark_agent_history_read(data, folder, "c1");
  EXPECT_EQ(sync_agent_history(data, folder, "c1"), 0u);
  EXPECT_EQ(position(), ordered_json({{"after", 400}}));
}

}  // namespace
}  // namespace lumo::harness
