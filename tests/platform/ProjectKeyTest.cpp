#include "platform/ProjectKey.h"

#include "TempDir.h"
#include "base/Digest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumo::platform {
namespace {

// Claude Code's own rule: one "-" per UTF-16 unit that is not an ASCII letter or digit, and a
// key over 200 characters cut there and suffixed with the base-36 Java hash of the path.
TEST(ProjectKey, FolderKeys) {
  const std::string long_positive = "/w/" + std::string(200, 'g');  // hash 150132615
  const std::string long_negative = "/w/" + std::string(250, 'a');  // hash -562287641
  const std::string long_emoji = "/w/\xF0\x9F\x93\x81" + std::string(250, 'a');
  struct Case {
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\proj", "C--Users-me-proj"},
      {"\\\\?\\C:\\x", "C--x"},
      {"\\\\?\\UNC\\srv\\share", "--srv-share"},
      {"/tmp/x/\xF0\x9F\x93\x81 notes", "-tmp-x----notes"},  // the emoji is two units
      {"/home/u/\xE9\xA1\xB9\xE7\x9B\xAE", "-home-u---"},     // CJK: one unit each
      {"/home/me/my.app", "-home-me-my-app"},
      {"/tmp/\xff\xfe", "-tmp---"},  // not UTF-8: each bad byte read as U+FFFD
      {std::string(200, 'b'), std::string(200, 'b')},
      {long_positive, "-w-" + std::string(197, 'g') + "-2hdv2f"},
      {long_negative, "-w-" + std::string(197, 'a') + "-9arrx5"},
      {long_emoji, "-w---" + std::string(195, 'a') + "-4zz9e3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(project_folder_key(c.path), c.key) << c.path;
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
