// The chats a request can be routed to, from real chat records of two recent projects.
#include "snapshot/RouteCandidates.h"

#include "TwoProjectChats.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace lumo::snapshot
