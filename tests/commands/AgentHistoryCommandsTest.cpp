/*
 * Drives the list and import commands for agents' own sessions through the command registry,
 * against session files the tests write into the fixture's home folder. The helpers write Claude
 * Code and Gemini CLI files, the list command reports each session with a state, and the import
 * command turns the chosen ones into stored chats. The tests check the replies, then look at the
 * store and the recorded events for the effects. The commands and the checks work on the same data
 * and folder.
 */
#include "commands/AgentHistoryCommands.h"

#include "CommandFixture.h"
#include "base/Digest.h"
#include "harness/histories/SessionsSync.h"
#include "platform/ProjectKey.h"
#include "store/AgentIndexCache.h"
#include "store/ChatDeletion.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/FolderMatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The windows' events: the names sent, in order.
class SyncedEvents final : public store::EventSink {
 public:
  // Name and payload are joined by one space, so a test can match an event by its prefix alone.
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_sent.push_back(std::string(event) + " " + payload);
  }
  // Returns a copy made under the lock, so the caller can go through it while more events arrive.
  std::vector<std::string> sent() const {
    std::lock_guard guard(m_mutex);
    return m_sent;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_sent;
};

// A Claude Code session of the project with one request and one answer.
std::string claude_session(std::string_view request) {
  // The sessionId is "x" in every file, yet the tests find the rows by the file's name: the listed
  // id doesn't come from this field.
  ordered_json user{{"type", "user"},
                    {"sessionId", "x"},
                    {"message", {{"role", "user"}, {"content", std::string(request)}}},
                    {"uuid", "u1"},
                    {"timestamp", "2025-06-01T10:00:05.000Z"}};
  // The answer's content is a list of typed blocks, here one, while the request's is a plain
  // string.
  ordered_json agent{{"type", "assistant"},
                     {"message", {{"role", "assistant"}, {"content", ordered_json::array({{{"type", "text"}, {"text", "Done."}}})}}},
                     {"uuid", "a1"},
                     {"timestamp", "2025-06-01T10:00:07.000Z"}};
  // One JSON object to a line, each line ended, the last one too.
  return user.dump() + "\n" + agent.dump() + "\n";
}

class AgentHistoryCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    fs::create_directories(project);
    stand_ins.agent_index = &index;
    stand_ins.sessions_sync = &sync;
    add_agent_history_commands(*registry);
  }

  // The file's stem is the session id that the list and the import go by.
  void session_file(const std::string& id, std::string_view request) {
    const fs::path dir = *platform::claude_project_dir(data.home(), folder);
    fs::create_directories(dir);
    testing::write_text(dir / (id + ".jsonl"), claude_session(request));
  }
  // A failed call is reported with its body but doesn't stop the test here: ASSERT can't be used
  // in a function that returns a value.
  ordered_json rows() {
    auto reply = call("agent_chats_list", ordered_json{{"folder", folder}}.dump());
    EXPECT_TRUE(reply.ok) << reply.body;
    return ordered_json::parse(reply.body);
  }
  // Gives null when no row has the id. Indexing that null by a key gives null again, so a missing
  // row fails the comparison instead of ending the run.
  static ordered_json row_of(const ordered_json& rows, std::string_view id) {
    for (const ordered_json& row : rows)
      if (row.value("id", "") == id) return row;
    return nullptr;
  }

  // The order of these members matters: folder is made from project, and sync from index, events
  // and listing, so sync is built last and destroyed first.
  fs::path project = home.path() / "proj";
  std::string folder = project.string();
  store::AgentIndexCache index{data};
  SyncedEvents events;
  store::FolderChatListing listing;
  harness::StoreSessionsSync sync{data, index, events, listing};
};

// The two ids differ only in the last digit, so a comparison of anything less than the whole id
// would mix them up.
const char* const kOne = "0b8f5a52-1c1e-4c1a-9f1e-000000000001";
const char* const kTwo = "0b8f5a52-1c1e-4c1a-9f1e-000000000002";

TEST_F(AgentHistoryCommandsTest, TheAgentsSessionsAreListedThenImportedAsChats) {
  session_file(kOne, "Fix the login bug");
  session_file(kTwo, "Write the release notes");
  // The entry carries the id of a session file that still exists, which is what makes its row
  // "deleted" and not "new".
  store::write_deleted_chats(data, folder, {{kTwo, "claude", "Release notes", 5}});

  ordered_json listed = rows();
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(row_of(listed, kOne)["state"], "new");
  EXPECT_EQ(row_of(listed, kOne)["harness"], "claude");
  EXPECT_EQ(row_of(listed, kTwo)["state"], "deleted");

  // Importing a deleted one takes it off the deleted list, so the sync brings it in.
  auto imported = call("agent_chats_import", ordered_json{{"folder", folder}, {"ids", {kTwo}}}.dump());
  ASSERT_TRUE(imported.ok) << imported.body;
  const ordered_json ids = ordered_json::parse(imported.body);
  ASSERT_EQ(ids.size(), 1u) << imported.body;
  auto chat = store::load_session(data, folder, ids[0].get<std::string>());
  ASSERT_TRUE(chat);
  // A chat may carry the agent's session id apart from its own, or have none apart; in both cases
  // the id must be the imported session's.
  EXPECT_EQ(chat->harness_session_id.value_or(chat->id), kTwo);
  EXPECT_EQ(store::deleted_chat_ids(data, folder).count(kTwo), 0u);
  // Contains allows other events around it; the sync only has to have announced itself at least
  // once.
  EXPECT_THAT(events.sent(), ::testing::Contains(::testing::StartsWith("lumo://sessions-synced")));

  listed = rows();
  EXPECT_EQ(row_of(listed, kTwo)["state"], "in_lumo");
}

TEST_F(AgentHistoryCommandsTest, AnIdThatMatchesNothingImportsNothing) {
  // An unknown id is no error: the call succeeds with an empty array.
  auto imported = call("agent_chats_import", ordered_json{{"folder", folder}, {"ids", {"no-such-session"}}}.dump());
  ASSERT_TRUE(imported.ok) << imported.body;
  EXPECT_EQ(imported.body, "[]");
  EXPECT_EQ(rows(), ordered_json::array());
}

// A Gemini CLI chat as the CLI writes it today: a header line, then one line per message.
std::string gemini_session(std::string_view id, std::string_view request) {
  // The third line is no message, it only sets a later lastUpdated. The request's content is a
  // list of text parts and the answer's a plain string, so both forms get read.
  const ordered_json lines[] = {
      {{"sessionId", std::string(id)}, {"startTime", "2026-04-29T21:39:22.319Z"}, {"lastUpdated", "2026-04-29T21:39:22.319Z"}, {"kind", "main"}},
      {{"id", "g-user-1"}, {"timestamp", "2026-04-29T21:39:33.155Z"}, {"type", "user"}, {"content", {{{"text", std::string(request)}}}}},
      {{"$set", {{"lastUpdated", "2026-04-29T21:39:33.156Z"}}}},
      {{"id", "g-assistant-1"}, {"timestamp", "2026-04-29T21:39:35.125Z"}, {"type", "gemini"}, {"content", "Done."}},
  };
  std::string text;
  for (const ordered_json& line : lines) text += line.dump() + "\n";
  return text;
}

TEST_F(AgentHistoryCommandsTest, ASessionFileThatDoesNotParseIsSkippedAndTheRestImported) {
  session_file(kOne, "Fix the login bug");
  // Claude Code's file and Gemini CLI's, each cut off in its first line.
  session_file(kTwo, "");
  // The path is the one the call before wrote to. The text breaks off inside a string, so it holds
  // no complete JSON value.
  testing::write_text(*platform::claude_project_dir(data.home(), folder) / (std::string(kTwo) + ".jsonl"),
                      "{\"type\":\"user\",\"message\":{\"role\":\"us");
  // The folder's name is the SHA-256 of the project's match text, not of the path as given, so the
  // test derives it with the store's own function.
  const fs::path chats = home.path() / ".gemini" / "tmp" / base::sha256_hex(store::folder_match_text(folder)) / "chats";
  fs::create_directories(chats);
  // The row is expected under the header's sessionId, "gemini-good", not under the file's name as
  // with Claude Code.
  testing::write_text(chats / "session-2026-04-29T21-39-good.jsonl", gemini_session("gemini-good", "Tidy the styles"));
  testing::write_text(chats / "session-2026-04-29T21-40-bad.jsonl", "{\"sessionId\":\"gemini-bad\",\"proj");

  const ordered_json listed = rows();
  std::vector<std::string> ids;
  for (const ordered_json& row : listed) ids.push_back(row["id"].get<std::string>());
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(kOne, "gemini-good")) << listed.dump();

  // The broken session is asked for although it isn't listed: of three ids two are imported, and
  // the third doesn't fail the call.
  ids.push_back(kTwo);
  auto imported = call("agent_chats_import", ordered_json{{"folder", folder}, {"ids", ids}}.dump());
  ASSERT_TRUE(imported.ok) << imported.body;
  EXPECT_EQ(ordered_json::parse(imported.body).size(), 2u) << imported.body;
  for (const ordered_json& row : rows()) EXPECT_EQ(row["state"], "in_lumo") << row.dump();
}

}  // namespace
}  // namespace lumo::commands
