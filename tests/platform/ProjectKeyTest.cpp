#include "platform/ProjectKey.h"

#include "TempDir.h"
#include "base/Digest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumo::platform {
namespace {

TEST(ProjectKey, FolderKeys) {
  std::string letters201(201, 'a');
  std::string letters200(200, 'b');
  struct Case {
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\proj", "C--Users-me-proj"},
      {"\\\\?\\C:\\x", "C--x"},
      {"\\\\?\\UNC\\srv\\share", "--srv-share"},
      {"C:\\\xC3\x9Cn\xC3\xAF"
       "code",
       "C---n-code"},
      {"/home/me/my.app", "-home-me-my-app"},
      {"/tmp/\xff\xfe", "-tmp---"},  // not UTF-8: one "-" per byte
      {letters200, letters200},
      {letters201, letters201.substr(0, 200) + "-" + base::sha256_hex(letters201).substr(0, 16)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(project_folder_key(c.path), c.key) << c.path;
  EXPECT_EQ(project_folder_key(letters201).size(), 217u);
}

TEST(ProjectKey, DataKeysOfLookAlikePathsDiffer) {
  EXPECT_EQ(project_folder_key("/a/my.app"), project_folder_key("/a/my-app"));
  EXPECT_NE(project_data_key("/a/my.app"), project_data_key("/a/my-app"));
  EXPECT_EQ(project_data_key("/a/my.app"), "-a-my-app-" + base::sha256_hex("/a/my.app").substr(0, 8));
}

// Claude Code's folder follows the real folder: a link leads to its target's key, and a folder
// that is gone has none.
TEST(ProjectKey, ClaudeProjectFolders) {
  testing::TempDir dir;
  const std::filesystem::path real = dir / "my.proj";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, dir / "link");
  const std::filesystem::path canonical = std::filesystem::canonical(real);
  const std::string key = project_folder_key(canonical.string());

  EXPECT_EQ(claude_project_key(real.string()), key);
  EXPECT_EQ(claude_project_key((dir / "link").string()), key);
  EXPECT_EQ(claude_project_dir(std::filesystem::path("/home/u"), (dir / "link").string()),
            std::filesystem::path("/home/u/.claude/projects/" + key));
  EXPECT_EQ(key.find('.'), std::string::npos);

  EXPECT_EQ(claude_project_dir(std::nullopt, real.string()), std::nullopt);
  std::filesystem::remove_all(real);
  EXPECT_EQ(claude_project_key(real.string()), std::nullopt);
  EXPECT_EQ(claude_project_dir(std::filesystem::path("/home/u"), real.string()), std::nullopt);
}

}  // namespace
}  // namespace lumo::platform
