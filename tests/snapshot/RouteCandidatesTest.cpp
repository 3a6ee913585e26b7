// The chats a request can be routed to, from real chat records of two recent projects.
#include "snapshot/RouteCandidates.h"

#include "TwoProjectChats.h"
#include "snapshot/RoutableChats.h"
#include "store/ChatTasks.h"
#include "store/ProjectNoteFile.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace lumo::snapshot {
namespace {

class RouteCandidatesTest : public ::testing::Test, protected testing::TwoProjectChats {
 protected:
  RouteCandidatesTest() : TwoProjectChats(1'000'000) {}
  void SetUp() override { write_recent_projects(std::nullopt); }
  void chat(const std::filesystem::path& folder, std::string id, std::uint64_t updated, bool hidden,
            std::string status = "idle", bool archived = false) {
    save_chat(folder, std::move(id), updated, std::move(status), hidden, archived);
  }
  static std::vector<std::string> sids(const std::vector<RouteCandidate>& list) {
    std::vector<std::string> ids;
    for (const auto& candidate : list) ids.push_back(candidate.sid);
    return ids;
  }
};

TEST_F(RouteCandidatesTest, OpenRunningAndCurrentChatsAreActiveTheRestRecent) {
  // Ten open chats: the eight newest are active, the other two recent.
  for (int i = 0; i < 10; ++i) chat(shop, "open-" + std::to_string(i), 1000 + static_cast<std::uint64_t>(i), false);
  chat(blog, "closed-running", 5000, true, "running");
  chat(blog, "closed-current", 4000, true);
  chat(blog, "closed", 3000, true);
  chat(blog, "archived-current", 6000, false, "running", true);

  const RouteCandidates candidates = route_candidates(data, std::string("closed-current"));
  EXPECT_EQ(sids(candidates.active), (std::vector<std::string>{"closed-running", "closed-current", "open-9", "open-8",
                                                               "open-7", "open-6", "open-5", "open-4", "open-3", "open-2"}));
  EXPECT_EQ(sids(candidates.recent), (std::vector<std::string>{"closed", "open-1", "open-0"}));
  ASSERT_EQ(candidates.projects.size(), 2u);
  EXPECT_EQ(candidates.projects[1].name, "blog");
  const RouteCandidate& first = candidates.active.front();
  EXPECT_EQ(first.project, "blog");
  EXPECT_EQ(first.project_folder, blog.string());
  EXPECT_EQ(first.title, "New session");
  EXPECT_EQ(first.workspace, "root");
  EXPECT_EQ(first.status, "running");
}

TEST_F(RouteCandidatesTest, RecentHoldsFifteenInAll) {
  for (int i = 0; i < 15; ++i) chat(shop, "shop-" + std::to_string(i), 100 + static_cast<std::uint64_t>(i), true);
  // Newer, but the earlier project filled the places first.
  chat(blog, "newer", 9000, true);
  const RouteCandidates candidates = route_candidates(data, std::nullopt);
  EXPECT_TRUE(candidates.active.empty());
  EXPECT_EQ(candidates.recent.size(), 15u);
  for (const RouteCandidate& candidate : candidates.recent) EXPECT_NE(candidate.sid, "newer");
}

TEST_F(RouteCandidatesTest, TheAboutTextIsTheChatsOwnElseItsMessagesAndTasks) {
  using Json = nlohmann::ordered_json;
  auto open_chat = [&](std::string id, std::optional<std::string> about, std::vector<Json> messages,
                       std::vector<Json> tasks) {
    records::Session record;
    record.id = id;
    record.folder = shop.string();
    record.harness = "claude";
    record.status = "idle";
    record.about = std::move(about);
    record.updated = 100;
    store::save_session(data, record.folder, record);
    for (Json& message : messages)
      store::append_transcript_entry(data, shop.string(), id, std::move(message));
    if (!tasks.empty()) store::save_chat_tasks(data, shop.string(), id, std::move(tasks));
  };
  auto said = [](const char* kind, std::string text) { return Json{{"kind", kind}, {"text", std::move(text)}}; };
  auto task = [](const char* status) { return Json{{"content", "step"}, {"status", status}}; };
  open_chat("own", " Fixing the login ", {said("user", "ignored")}, {task("done")});
  open_chat("bracketed", std::nullopt, {said("user", "[Lumo internal] set up"), said("agent", "Done it.\nAll good")},
            {task("done"), task("pending"), task("in_progress")});
  open_chat("tasks-only", "   ", {}, {task("pending"), task("pending")});
  open_chat("long", std::nullopt, {said("user", std::string(300, 'a')), said("agent", "  ok  ")}, {});
  open_chat("nothing", std::nullopt, {}, {});
  store::add_project_note_version(data, shop.string(), "\n  Ship the login  \nthen the rest", std::nullopt, "user");

  const RouteCandidates candidates = route_candidates(data, std::nullopt);
  std::map<std::string, std::string> about;
  for (const RouteCandidate& candidate : candidates.active) about[candidate.sid] = candidate.about;
  EXPECT_EQ(about["own"], " Fixing the login ");
  EXPECT_EQ(about["bracketed"], "Done it. All good [tasks 1/3]");
  EXPECT_EQ(about["tasks-only"], " [tasks 0/2]");
  EXPECT_EQ(about["long"], std::string(109, 'a') + "\u2026 \u2014 last: ok");
  EXPECT_EQ(about["nothing"], "");
  ASSERT_EQ(candidates.projects.size(), 2u);
  EXPECT_EQ(candidates.projects[0].note, "Ship the login");
  EXPECT_EQ(candidates.projects[1].note, "");
  EXPECT_EQ(candidates.active.front().work_folder, shop.string());
  EXPECT_EQ(candidates.active.front().updated, 100u);
}

RouteCandidate listed_chat(std::string project, std::string workspace, std::string agent, std::string status,
                           std::string title, std::string about, std::string sid) {
  RouteCandidate chat;
  chat.project = std::move(project);
  chat.project_folder = "/" + chat.project;
  chat.workspace = std::move(workspace);
  chat.agent = std::move(agent);
  chat.status = std::move(status);
  chat.title = std::move(title);
  chat.about = std::move(about);
  chat.sid = std::move(sid);
  return chat;
}

TEST(RoutableChatsTest, TheListNamesEachChatItsStateGithubItemsProjectsAndTheCurrentChat) {
  RouteCandidates candidates;
  candidates.active = {listed_chat("shop", "root", "claude", "running", "Login", "", "s1"),
                       listed_chat("blog", "nile", "codex", "error", "Styles", "css", "s2")};
  candidates.recent = {listed_chat("shop", "root", "claude", "idle", "Old", "was here", "s3")};
  candidates.projects = {{"shop", "/shop", "Ship it"}, {"blog", "/blog", ""}};
  candidates.current = "s3";
  const GithubItemsList github = [](const std::string& folder) {
    std::vector<records::GhItem> items;
    if (folder != "/shop") return items;
    items.push_back({.kind = "pr", .number = 4, .title = "Fix login"});
    items.push_back({.kind = "branch", .title = "main"});
    items.push_back({.kind = "issue", .number = 7, .title = "Crash"});
    return items;
  };
  EXPECT_EQ(routable_chats_text(candidates, github),
            "ACTIVE (can be talked to now \u2014 route here):\n"
            "  \u2022 shop/root [claude \u00b7 RUNNING] \"Login\" \u2014 no turns yet (id s1)\n"
            "  \u2022 blog/nile [codex \u00b7 error] \"Styles\" \u2014 css (id s2)\n"
            "RECENT (closed; can be reopened with switch_session):\n"
            "  \u2022 shop/root [claude] \"Old\" (id s3)\n"
            "OPEN ON GITHUB (start a session from one with start_from, after the user confirms):\n"
            "  \u2022 shop pr #4 \"Fix login\"\n"
            "  \u2022 shop issue #7 \"Crash\"\n"
            "PROJECTS:\n"
            "  \u2022 shop \u2014 Ship it\n"
            "  \u2022 blog\n"
            "CURRENT: shop/root \"Old\" (id s3)\n");
  const auto current = current_target_json(candidates);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->dump(), R"({"id":"s3","name":"shop/root","title":"Old"})");
}

TEST(RoutableChatsTest, AnEmptyListStillHasItsHeadersAndShowsEightGithubItems) {
  RouteCandidates candidates;
  candidates.projects = {{"shop", "/shop", ""}};
  candidates.current = "gone";
  const GithubItemsList twelve = [](const std::string&) {
    std::vector<records::GhItem> items;
    for (std::uint64_t n = 1; n <= 12; ++n) items.push_back({.kind = "issue", .number = n, .title = "T"});
    return items;
  };
  std::string expected =
      "ACTIVE (can be talked to now \u2014 route here):\n  (none)\n"
      "OPEN ON GITHUB (start a session from one with start_from, after the user confirms):\n";
  for (int n = 1; n <= 8; ++n) expected += "  \u2022 shop issue #" + std::to_string(n) + " \"T\"\n";
  expected += "PROJECTS:\n  \u2022 shop\n";
  EXPECT_EQ(routable_chats_text(candidates, twelve), expected);
  EXPECT_EQ(routable_chats_text(candidates, {}), "ACTIVE (can be talked to now \u2014 route here):\n  (none)\n"
                                                  "PROJECTS:\n  \u2022 shop\n");
  EXPECT_FALSE(current_target_json(candidates));
  candidates.current.reset();
  EXPECT_FALSE(current_target_json(candidates));
}

}  // namespace
}  // namespace lumo::snapshot
