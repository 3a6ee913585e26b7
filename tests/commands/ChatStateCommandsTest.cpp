// The chat list's cache and the small chat commands over the real bridge: the list stays right
// when chat records change behind its back (another process rewrites one, a chat folder is
// deleted, a new one appears), the continuation after a usage limit is dropped or refused, what
// still runs for a chat is listed, and a table of bad arguments per command.
#include "BridgeCommandFixture.h"
#include "RecordedAnalytics.h"

#include "commands/AllCommands.h"
#include "store/AutoResumeList.h"
#include "store/ChatDeletion.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"
#include "store/Transcript.h"
#include "../workspace/WorkspaceFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using StateJson = nlohmann::json;

class ChatStateCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    fs::create_directories(project);
    // Every stamp is trusted at once, so the second call really answers from memory.
    stand_ins.chat_lists = &chat_lists;
    stand_ins.chat_activity = &activity;
    add_all_commands(*registry);
    start_bridge();
  }

  std::string folder() const { return project.string(); }
  records::Session make_chat(const std::string& title) {
    records::Session chat = store::create_session(data, folder(), "claude");
    chat.title = title;
    store::save_session(data, folder(), chat);
    return chat;
  }
  // The titles of the chat list as the command gives it, in its order. The reply, whether read
  // afresh, answered whole from memory, or made by a cache that has seen nothing yet, is the same
  // text; the window that keeps the list and takes only its changes holds the same chats.
  std::vector<std::string> listed_titles() {
    const std::string args = StateJson{{"folder", folder()}}.dump();
    const std::string first = call("sessions_list", args).body;
    const std::string again = call("sessions_list", args).body;
    store::SessionListCache fresh;
    stand_ins.chat_lists = &fresh;
    const std::string uncached = call("sessions_list", args).body;
    stand_ins.chat_lists = &chat_lists;
    EXPECT_EQ(first, uncached);
    EXPECT_EQ(again, uncached);
    std::vector<std::string> titles;
    std::map<std::string, std::string> listed;
    for (const StateJson& row : StateJson::parse(uncached)) {
      titles.push_back(row.value("title", ""));
      listed[row["id"]] = row.value("title", "");
    }
    const StateJson changes = value("sessions_changes", {{"folder", folder()}, {"gen", kept_gen}, {"since", kept_version}});
    if (changes["reset"] == true) kept.clear();
    for (const StateJson& id : changes["gone"]) kept.erase(id.get<std::string>());
    for (const StateJson& row : changes["rows"]) kept[row["id"]] = row.value("title", "");
    kept_gen = changes["gen"];
    kept_version = changes["version"];
    EXPECT_EQ(kept, listed);
    return titles;
  }
  fs::path record_file(const std::string& sid) { return *store::session_dir(data, folder(), sid) / "session.json"; }

  fs::path project = home.path() / "project";
  store::SessionListCache chat_lists{std::chrono::nanoseconds(0)};
  testing::FakeChatActivity activity;
  testing::RecordedAnalytics analytics;
  std::map<std::string, std::string> kept;
  std::uint64_t kept_gen = 0, kept_version = 0;
};

TEST_F(ChatStateCommandsTest, TheChatListFollowsChangesMadeBehindItsBack) {
  const records::Session first = make_chat("first");
  clock.advance(std::chrono::seconds(1));
  const records::Session second = make_chat("second");
  clock.advance(std::chrono::seconds(1));
  const records::Session third = make_chat("third");
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"third", "second", "first"}));

  // Another process rewrites a record in place, keeping its size: only the stamp tells.
  const fs::path file = record_file(second.id);
  const fs::path script = home.path() / "rename.py";
  std::ofstream(script) << "import sys\np = sys.argv[1]\nt = open(p).read()\n"
                           "open(p, 'w').write(t.replace('\"second\"', '\"SECOND\"'))\n";
  ASSERT_EQ(std::system(("python3 " + script.string() + " " + file.string()).c_str()), 0);
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"third", "SECOND", "first"}));

  // A chat deleted, one made by another window, and a record that stops parsing.
  fs::remove_all(record_file(first.id).parent_path());
  clock.advance(std::chrono::seconds(1));
  platform::DataFolder other_window(home.path(), clock, log);
  records::Session fourth = store::create_session(other_window, folder(), "codex");
  fourth.title = "fourth";
  store::save_session(other_window, folder(), fourth);
  std::ofstream(record_file(third.id), std::ios::trunc) << "{ not json";
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"fourth", "SECOND"}));

  // The broken record written whole again comes back.
  store::save_session(data, folder(), third);
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"fourth", "third", "SECOND"}));

  // A chat of the same time as another keeps its place in the folder's order; an imported chat
  // goes once its agent session is marked internal.
  records::Session twin = make_chat("twin");
  twin.updated = fourth.updated;
  twin.imported = true;
  twin.harness_session_id = "agent-twin";
  store::save_session(data, folder(), twin);
  EXPECT_EQ(listed_titles().size(), 4u);
  ASSERT_EQ(store::add_agent_internal_ids(data, folder(), {"agent-twin"}), 1u);
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"fourth", "third", "SECOND"}));
}

TEST_F(ChatStateCommandsTest, ACancelledContinuationLeavesANoteOnce) {
  const records::Session chat = make_chat("limited");
  ASSERT_TRUE(store::add_auto_resume(data, records::Plan{folder(), chat.id, "claude", "default", 5, 0}).has_value());
  const StateJson args = {{"folder", folder()}, {"sid", chat.id}};
  EXPECT_EQ(value("resume_cancel", args), StateJson());
  EXPECT_TRUE(store::read_auto_resumes(data).empty());
  EXPECT_EQ(value("resume_cancel", args), StateJson());
  const auto entries = store::read_transcript(data, folder(), chat.id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["text"], "You chose not to continue automatically when the limit resets.");

  // A list that can't be rewritten is an error, and nothing is noted.
  ASSERT_TRUE(store::add_auto_resume(data, records::Plan{folder(), chat.id, "claude", "default", 5, 0}).has_value());
  const fs::path list = home.path() / ".lumo" / "resume.json";
  fs::remove(list);
  fs::create_directories(list);
  EXPECT_NE(error("resume_cancel", args), "");
  EXPECT_EQ(store::read_transcript(data, folder(), chat.id).size(), 1u);
}

TEST_F(ChatStateCommandsTest, ContinuingNowTakesThePlanAndAGoneChatChangesNothing) {
  const records::Session chat = make_chat("limited");
  ASSERT_TRUE(store::add_auto_resume(data, records::Plan{folder(), chat.id, "claude", "default", 5, 0}).has_value());
  ASSERT_TRUE(store::add_auto_resume(data, records::Plan{folder(), "deleted", "claude", "default", 5, 0}).has_value());
  stand_ins.analytics = &analytics;
  EXPECT_EQ(error("resume_now", {{"folder", folder()}, {"sid", "deleted"}}), "That chat isn't here any more.");
  EXPECT_EQ(analytics.event_actions(), std::vector<std::string>{"chat_action resume_now {}"}) << "counted before the checks";
  EXPECT_EQ(store::read_auto_resumes(data).size(), 2u);
  EXPECT_TRUE(store::read_transcript(data, folder(), "deleted").empty());

  EXPECT_EQ(value("resume_now", {{"folder", folder()}, {"sid", chat.id}}), StateJson());
  const auto left = store::read_auto_resumes(data);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].sid, "deleted");
  // The continuation is the chat's turn, on a thread of its own: the chat hears that Lumo went on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool resumed = false;
  while (!resumed && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : store::read_transcript(data, folder(), chat.id))
      resumed |= entry.value("kind", "") == "resumed";
    if (!resumed) std::this_thread::yield();
  }
  EXPECT_TRUE(resumed);
}

TEST_F(ChatStateCommandsTest, WhatRunsForAChatIsListed) {
  activity.terminals.insert("c1");
  activity.runs.insert("c1");
  EXPECT_EQ(value("chat_busy", {{"folder", folder()}, {"sid", "c1"}}), StateJson({"term-c1", "npm run dev"}));
  EXPECT_EQ(value("chat_busy", {{"folder", folder()}, {"sid", "c2"}}), StateJson::array());
}

TEST_F(ChatStateCommandsTest, BadArgumentsAreRefused) {
  const records::Session chat = make_chat("chat");
  ASSERT_TRUE(store::add_auto_resume(data, records::Plan{folder(), chat.id, "claude", "default", 5, 0}).has_value());
  const std::string f = folder();
  const std::string huge(1 << 20, 'h');
  struct Case {
    std::string command;
    StateJson args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"sessions_list", StateJson::object(),
       "invalid args `folder` for command `sessions_list`: command sessions_list missing required key "
       "folder"},
      {"sessions_list",
       {{"folder", 7}},
       "invalid args `folder` for command `sessions_list`: invalid type: integer `7`, expected a string"},
      {"sessions_changes",
       {{"gen", 1}},
       "invalid args `folder` for command `sessions_changes`: command sessions_changes missing required key "
       "folder"},
      {"sessions_changes",
       {{"folder", f}, {"since", -1}},
       "invalid args `since` for command `sessions_changes`: invalid value: integer `-1`, expected u64"},
      {"chat_busy",
       {{"folder", f}},
       "invalid args `sid` for command `chat_busy`: command chat_busy missing required key sid"},
      {"chat_busy", {{"folder", f}, {"sid", "../x"}}, "invalid chat id"},
      {"resume_cancel",
       {{"folder", f}, {"sid", true}},
       "invalid args `sid` for command `resume_cancel`: invalid type: boolean `true`, expected a string"},
      {"resume_cancel", {{"folder", f}, {"sid", huge}}, "invalid chat id"},
      {"resume_now", {{"folder", f}, {"sid", ".."}}, "invalid chat id"},
      {"chat_requeue",
       {{"folder", f}, {"sid", chat.id}, {"text", "x"}},
       "invalid args `at` for command `chat_requeue`: command chat_requeue missing required key at"},
      {"chat_requeue",
       {{"folder", f}, {"sid", chat.id}, {"text", "x"}, {"at", -1}},
       "invalid args `at` for command `chat_requeue`: invalid value: integer `-1`, expected u64"},
      {"chat_requeue", {{"folder", f}, {"sid", "a/b"}, {"text", "x"}, {"at", 0}}, "invalid chat id"},
      {"screenshot_now", StateJson::object(), "no active project"},
      {"setup_rerun", {{"folder", f}, {"sid", "nope"}}, "no such chat"},
      {"setup_rerun", {{"folder", f}, {"sid", "../x"}}, "no such chat"},
      {"setup_rerun", {{"folder", f}, {"sid", chat.id}}, "this chat has no workspace of its own"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 200);
  EXPECT_EQ(store::read_auto_resumes(data).size(), 1u);
  EXPECT_EQ(value("notch_pointer_inside", StateJson::object()), StateJson(true));
}

}  // namespace
}  // namespace lumo::commands
