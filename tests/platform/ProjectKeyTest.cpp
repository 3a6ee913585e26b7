#include "platform/ProjectKey.h"

#include "base/Digest.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumo::platform
