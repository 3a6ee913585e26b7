// The agents' slash-command lists: saved per project and shared, read once and read again only
// after the file changed on disk.
#include "turn/SlashCommandCache.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lumo::turn {
namespace {

namespace fs = std::filesystem;
using records::Cmd;
using records::HarnessId;

std::string slurp_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SlashCommandCacheTest : public ::testing::Test {
 protected:
  SlashCommandCacheTest() { fs::create_directories(project); }
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  std::string project = (home.path() / "proj").string();
  SlashCommandCache cache{data};
};

TEST_F(SlashCommandCacheTest, AnnouncedListIsSavedTwiceAndReadFromMemoryUntilItsFileChanges) {
  const std::vector<Cmd> list = {{.name = "review", .desc = "Review"}, {.name = "cost", .aliases = {"usage"}}};
  EXPECT_TRUE(cache.remember(project, HarnessId::Claude, list));
  const auto project_file = *cache.project_file(project, HarnessId::Claude);
  const auto shared_file = *cache.shared_file(HarnessId::Claude);
  ASSERT_TRUE(fs::exists(project_file));
  ASSERT_TRUE(fs::exists(shared_file));
  // A command without aliases has no "aliases" key.
  const std::string text = slurp_file(project_file);
  EXPECT_NE(text.find(R"({"name":"review","desc":"Review","hint":"","builtin":false})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("aliases":["usage"])"), std::string::npos) << text;

  EXPECT_EQ(cache.agent_slash_commands(project, HarnessId::Claude), list);
  const auto reads = cache.disk_reads();
  EXPECT_EQ(cache.agent_slash_commands(project, HarnessId::Claude), list);
  EXPECT_EQ(cache.disk_reads(), reads);
  // The same list again rewrites neither file, and the windows hear nothing new.
  EXPECT_FALSE(cache.remember(project, HarnessId::Claude, list));
  EXPECT_EQ(slurp_file(project_file), text);

  // Another process replaces the project's file: the new list is read.
  std::ofstream(project_file, std::ios::binary) << records::write_slash_commands_json(1, {{.name = "other"}});
  EXPECT_EQ(cache.agent_slash_commands(project, HarnessId::Claude), (std::vector<Cmd>{{.name = "other"}}));
  EXPECT_GT(cache.disk_reads(), reads);
}

TEST_F(SlashCommandCacheTest, ProjectListFirstEvenEmptyThenSharedThenNothing) {
  EXPECT_TRUE(cache.agent_slash_commands(project, HarnessId::Codex).empty());
  const std::vector<Cmd> shared = {{.name = "init"}};
  cache.save(cache.shared_file(HarnessId::Codex), shared);
  EXPECT_EQ(cache.agent_slash_commands(project, HarnessId::Codex), shared);
  // A malformed project file reads as none: the shared list answers.
  const auto project_file = *cache.project_file(project, HarnessId::Codex);
  fs::create_directories(project_file.parent_path());
  std::ofstream(project_file, std::ios::binary) << "{not json";
  EXPECT_EQ(cache.agent_slash_commands(project, HarnessId::Codex), shared);
  // An empty project list is an answer of its own.
  cache.save(project_file, {});
  EXPECT_TRUE(cache.agent_slash_commands(project, HarnessId::Codex).empty());
  // Other agents' files are apart.
  EXPECT_TRUE(cache.agent_slash_commands(project, HarnessId::Pi).empty());
}

}  // namespace
}  // namespace lumo::turn
