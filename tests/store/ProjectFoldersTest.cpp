/*
 * Runs read marks, the list of known projects, the match of a folder to its project and the agent
 * ids held by chats against the data folder of the shared fixture. Each test first writes files,
 * settings or chats there, then compares the file text or the returned strings. The fixture's
 * clock is set by hand, since its value ends up in the marks and in the name of a file set aside.
 */
#include "store/ProjectFolders.h"

#include "StoreFixture.h"
#include "store/ReadMarks.h"
#include "store/SessionImport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

using records::HarnessId;
using ::testing::ElementsAre;
using testing::read_text;
using testing::write_text;

TEST_F(StoreTest, ReadMarksKeepOtherMembers) {
  const auto file = project_dir() / "read.json";
  write_text(file, R"({"claude":5,"other":"x"})");
  mark_project_read(data, folder, HarnessId::Codex);
  // Codex is marked twice: the later time replaces the earlier, and the members already in the
  // file keep their place before it.
  clock.set_wall(2'000'000);
  mark_project_read(data, folder, HarnessId::Codex);
  EXPECT_EQ(read_text(file), R"({"claude":5,"other":"x","codex":2000000})");

  write_text(file, "[1]");  // not an object: kept aside, replaced by the one mark
  mark_project_read(data, folder, HarnessId::Pi);
  EXPECT_EQ(read_text(file), R"({"pi":2000000})");
  EXPECT_EQ(read_text(project_dir() / "read.json.bad-2000000"), "[1]");
}

TEST_F(StoreTest, KnownProjectFoldersAreTheRecentOnesThatExist) {
  testing::TempDir other;
  nlohmann::ordered_json recent = nlohmann::ordered_json::array();
  recent.push_back({{"folder", folder}, {"name", "a"}});
  // This entry and the next two drop out: a folder not on disk, an object without a folder, and
  // plain text. The remaining two keep their order.
  recent.push_back({{"folder", (project / "gone").string()}});
  recent.push_back({{"name", "no folder"}});
  recent.push_back("just text");
  recent.push_back({{"folder", other.path().string()}});
  ASSERT_TRUE(data.write_config_value("recent_projects", recent));
  EXPECT_THAT(known_project_folders(data), ElementsAre(folder, other.path().string()));
}

TEST_F(StoreTest, AFolderBelongsToTheInnermostProject) {
  // Canonical, as a temp folder's path may pass through a symbolic link and the expected strings
  // are compared exactly.
  const std::string root = std::filesystem::canonical(project.path()).string();
  std::filesystem::create_directories(project / "inner" / "src");
  const std::string inner = root + "/inner";
  EXPECT_EQ(match_folder_to_project({root, inner}, inner + "/src"), inner);
  EXPECT_EQ(match_folder_to_project({inner, root + "/"}, inner + "/src"), inner);
  // The answer is the entry as it was given, so its trailing slash stays.
  EXPECT_EQ(match_folder_to_project({root, root + "/"}, root), root + "/");
  EXPECT_EQ(match_folder_to_project({inner}, root), std::nullopt);
  // "/in" is a prefix of "/inner" as text, but not a folder above it.
  EXPECT_EQ(match_folder_to_project({root + "/in"}, inner), std::nullopt);
}

TEST_F(StoreTest, AgentSessionIdsOfAProject) {
  records::Session a = make_chat("a");
  a.harness_session_id = "h-a";
  // Ids equal to the chat's own are left out: "a" here, and chat b's only id below.
  a.prior_agent_ids = {"old-1", "a"};
  save_session(data, folder, a);
  records::Session b = make_chat("b");
  b.harness_session_id = "b";
  save_session(data, folder, b);
  EXPECT_THAT(claimed_agent_ids(data, folder), ElementsAre("h-a", "old-1"));
}

}  // namespace
}  // namespace lumo::store
