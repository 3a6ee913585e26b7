// The rows of what goes on in the chats: the Quit window's agents and background commands, the
// texts of waiting requests, and the notch menu's chat states.
#include "turn/StatusRows.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "turn/RequestSending.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;

// Fills in just the id, title and harness. Tests that store the chat add the folder, workspace id
// or times themselves, and every other field keeps its default.
records::Session chat_named(std::string id, std::string title, std::string harness) {
  records::Session chat;
  chat.id = std::move(id);
  chat.title = std::move(title);
  chat.harness = std::move(harness);
  return chat;
}

TEST(StatusRows, WorkingChatsAreNamedAndTheirAgentShown) {
  // The third value is the workspace's name, which comes before the title. "c" is therefore shown
  // as "feature-x" and not "Title", "b" has no workspace and falls back to "Fix login", and "a"
  // has both texts empty and ends at "New session".
  const std::vector<ChatInProject> chats = {
      {chat_named("a", "", "claude"), "/p", std::string()},
      {chat_named("b", "Fix login", "mystery"), "/p", std::nullopt},
      {chat_named("c", "Title", "codex"), "/q", std::string("feature-x")},
      {chat_named("idle", "Idle", "claude"), "/p", std::nullopt},
  };
  // The callback decides which chats count as running. It refuses only "idle", so three of the
  // four remain, in the order they were given.
  const auto working = running_work_entries(chats, [](std::string_view sid) { return sid != "idle"; });
  ASSERT_EQ(working.size(), 3u);
  EXPECT_EQ(working[0], (records::Working{"/p", "a", "New session", "Claude Code", "claude"}));
  // A harness id without a display name of its own is shown as it stands, so "mystery" fills both
  // the agent's name and its id.
  EXPECT_EQ(working[1], (records::Working{"/p", "b", "Fix login", "mystery", "mystery"}));
  EXPECT_EQ(working[2], (records::Working{"/q", "c", "feature-x", "Codex", "codex"}));

  // Chat "a" gets no row although it has a command, because the working list already names it. The
  // two commands of "d" are joined with a comma, and "lost", with no command text, gets the
  // general words "a background command".
  const std::vector<harness::ClaudeChatActivity> background = {
      {"/p", "a", {"npm test"}},  // already listed as working
      {"/p", "d", {"npm run dev", "node server.js"}},
      {"", "lost", {}},
  };
  // The callback turns a chat id into its folder and name. For an unknown chat it gives an empty
  // folder and the id as the name, and the row is still written.
  const Json rows = background_command_rows(background, working, [](std::string_view sid) {
    return sid == "d" ? std::pair<std::string, std::string>{"/p", "Dev server"}
                      : std::pair<std::string, std::string>{"", std::string(sid)};
  });
  // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as they
  // were inserted.
  EXPECT_EQ(rows.dump(), R"([{"folder":"/p","sid":"d","name":"Dev server","cmd":"npm run dev, node server.js"},)"
                         R"({"folder":"","sid":"lost","name":"lost","cmd":"a background command"}])");
}

TEST(StatusRows, WaitingRequestsSplitBySourceAndEmptyTextsLeftOut) {
  // One request for each path: text to be trimmed, text that is only spaces and must vanish, a
  // spoken request, and a plain one after it to show that the typed ones keep their order.
  std::vector<platform::QueuedRequest> queue(4);
  queue[0].text = "  fix the tests ";
  queue[1].text = "   ";
  queue[2].text = "spoken one";
  // The origin alone makes a request a sourced one. It moves "spoken one" out of the typed texts
  // and into the sourced texts and sources.
  queue[2].origin = platform::VoiceOrigin{"said", "request", 3};
  queue[3].text = "then commit";
  EXPECT_EQ(trimmed_request_texts(unsourced_queue_requests(queue)),
            (std::vector<std::string>{"fix the tests", "then commit"}));
  EXPECT_EQ(sourced_queue_texts(queue), (std::vector<std::string>{"spoken one"}));
  EXPECT_EQ(queue_sources(queue), (std::vector<platform::VoiceOrigin>{{"said", "request", 3}}));
  // The merged text holds only the typed requests, trimmed and parted by a blank line, and the
  // spoken one stays out of it.
  EXPECT_EQ(merge_queued(queue).first, "fix the tests\n\nthen commit");
}

TEST(StatusRows, NotchStatesInTheirOrderOfPrecedence) {
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  const std::string project = (home.path() / "proj").string();
  std::filesystem::create_directories(project);
  // The candidates carry no times, so the chats are saved to disk, where notch_chat_rows can find
  // when each one ended and was last seen through the data folder.
  auto saved = [&](std::string id, std::optional<std::uint64_t> ended, std::optional<std::uint64_t> seen) {
    records::Session chat = chat_named(id, "", "claude");
    chat.ended_at = ended;
    chat.seen_at = seen;
    store::save_session(data, project, chat);
  };
  // A chat is ready when it ended after it was last seen: 2000 against 1000 is ready, 2000 against
  // 2000 is idle, and one never seen is ready.
  saved("ready1", 2000, 1000);
  saved("seen1", 2000, 2000);
  saved("ready2", 2000, std::nullopt);
  // This chat would also count as ready by its times and has the status "error" below, so its
  // "needs" state shows that attention outranks both.
  saved("needs1", 2000, 1000);

  struct Row {
    const char* sid;
    const char* status;
    const char* state;
  };
  // The table is both the input and the expected result. "nofile", "x8" and "x9" have no saved
  // chat and an empty status, which gives idle.
  const Row table[] = {{"needs1", "error", "needs"}, {"err", "error", "error"},    {"run", "running", "running"},
                       {"ready1", "", "ready"},      {"seen1", "", "idle"},         {"ready2", "", "ready"},
                       {"nofile", "", "idle"},       {"x8", "", "idle"},            {"x9", "", "idle"}};
  std::vector<snapshot::RouteCandidate> candidates;
  for (const Row& row : table)
    candidates.push_back({.project_folder = project, .project = "proj", .sid = row.sid, .status = row.status});
  const std::set<std::string, std::less<>> attention = {"needs1"};

  // Nine candidates against a limit of 8: the last one, "x9", is cut off.
  const Json rows = notch_chat_rows(data, candidates, 8, attention, std::string("run"));
  ASSERT_EQ(rows.size(), 8u);
  // Rows are matched to the table by index, so this also checks that the candidates' order is
  // kept.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["state"], table[i].state) << table[i].sid;
    EXPECT_EQ(rows[i]["current"], std::string_view(table[i].sid) == "run") << table[i].sid;
  }
  // Without a current chat no row may be marked, and the limit of 20 leaves room for all the
  // candidates.
  for (const Json& row : notch_chat_rows(data, candidates, 20, attention, std::nullopt)) EXPECT_FALSE(row["current"].get<bool>());
  EXPECT_EQ(route_candidate_values({candidates[0]}).dump(),
            R"([{"sid":"needs1","project":"proj","workspace":"","title":"","agent":"","about":""}])");
}

// The running agents come from the recent projects, in their order, named by their workspace
// ("new chat" while it is being named, the title when its name is still empty), their title, or
// "New session"; a running chat of a project that is not recent comes last, and one of a project
// listed twice is listed once.
TEST(StatusRows, RunningWorkListsTheRunningChatsRecentProjectsFirst) {
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  lumo::testing::FakeClock clock;
  platform::DataFolder data{home.path(), clock, log};
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  platform::NoKeptClaudeProcesses kept;
  // The registry is built from the objects above it, so they are declared first and destroyed
  // after it.
  platform::TurnRegistry turns(clock, log, agent_processes, kept);

  const std::string p = (home.path() / "p").string();
  const std::string q = (home.path() / "q").string();
  const std::string other = (home.path() / "other").string();
  for (const std::string& folder : {p, q, other}) std::filesystem::create_directories(folder);
  // "q" stands first and again last, which tests both the order and the single listing. "other" is
  // left out on purpose, so its running chat has to be found another way.
  ASSERT_TRUE(data.write_config_value("recent_projects",
                                      Json::array({{{"folder", q}}, {{"folder", p}}, {{"folder", q}}})));
  struct Chat {
    std::string folder, sid, title, harness;
    std::optional<records::Workspace> workspace;
    bool running;
  };
  // The naming flag gives "new chat" even though the chat that uses this workspace has the title
  // "Title".
  records::Workspace naming;
  naming.id = "w-naming";
  naming.folder = p;
  naming.naming = true;
  records::Workspace unnamed;
  unnamed.id = "w-unnamed";
  unnamed.folder = p;
  // The implicit workspace has the name "q", yet its chat is expected as "New session": that name
  // isn't used, and the title is empty.
  records::Workspace root;
  root.id = "main";
  root.folder = q;
  root.name = "q";
  root.implicit = true;
  const std::vector<Chat> chats = {
      {p, "p-naming", "Title", "codex", naming, true},
      {p, "p-unnamed", "Fix login", "claude", unnamed, true},
      {p, "p-idle", "Idle", "claude", std::nullopt, false},
      {q, "q-root", "", "gemini", root, true},
      {other, "elsewhere", "Away", "claude", std::nullopt, true},
  };
  for (const Chat& c : chats) {
    records::Session chat = chat_named(c.sid, c.title, c.harness);
    chat.folder = c.folder;
    if (c.workspace) {
      chat.workspace_id = c.workspace->id;
      store::save_workspace(data, *c.workspace);
    }
    store::save_session(data, c.folder, chat);
    if (c.running) {
      // The lock is held until this block ends, so it is free again before running_work is given
      // the registry.
      auto held = turns.lock();
      (void)turns.put(held, c.sid, turns.new_running_turn());
    }
  }

  const std::vector<records::Working> expected = {
      {q, "q-root", "New session", "Antigravity", "gemini"},
      {p, "p-naming", "new chat", "Codex", "codex"},
      {p, "p-unnamed", "Fix login", "Claude Code", "claude"},
      {other, "elsewhere", "Away", "Claude Code", "claude"},
  };
  // The projects in the settings' order; within one, the chat list's own order; last the running
  // chats of projects no longer on the list (one taken off while its agent works).
  const std::vector<records::Working> found = running_work(data, turns);
  // An assertion that stops the test here, since the iterator steps below need the four entries to
  // exist.
  ASSERT_EQ(found.size(), expected.size());
  EXPECT_EQ(found[0], expected[0]);
  // The two middle rows are the chats of "p", and either order between them is accepted.
  EXPECT_TRUE(std::is_permutation(found.begin() + 1, found.end() - 1, expected.begin() + 1));
  EXPECT_EQ(found.back(), expected.back());

  // A turn that ends drops out.
  {
    // The inner scope releases the lock before the list is read again, now with three running
    // chats instead of four.
    auto held = turns.lock();
    (void)turns.erase(held, "p-naming");
  }
  EXPECT_EQ(running_work(data, turns).size(), 3u);
}

}  // namespace
}  // namespace lumo::turn
