#include "store/ChatFolders.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::store {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::list_names;
using lumo::testing::TempDir;
using ::testing::ElementsAre;

TEST(ChatFolders, InvalidIdsNameNoFolderAndCreateNothing) {
  TempDir home, project;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  const std::string ids[] = {"",
                             ".",
                             "..",
                             "a/b",
                             "../x",
                             "a\\b",
                             std::string("a\0b", 3),
                             "a\nb",
                             "a\tb",
                             "\x7f",
                             std::string(129, 'x'),
                             "caf\xc3\xa9",
                             "a b"};
  for (const auto& id : ids)
    EXPECT_EQ(session_dir(data, project.path().string(), id), std::nullopt) << id;
  EXPECT_TRUE(list_names(home.path()).empty());
}

TEST(ChatFolders, AChatFolderOfANewProjectCreatesItsFolders) {
  TempDir home, project;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  std::string sid = "2f0c6a3e-9b1d-4c52-8f6e-1a2b3c4d5e6f";
  auto folder = session_dir(data, project.path().string(), sid);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->filename(), sid);
  EXPECT_THAT(list_names(folder->parent_path().parent_path()), ElementsAre("req", "screenshots", "sessions"));
  EXPECT_EQ(session_dir(data, project.path().string(), sid), folder);
  EXPECT_TRUE(session_dir(data, project.path().string(), std::string(128, 'x')));
  EXPECT_EQ(sessions_dir(data, (project.path() / "missing").string()), std::nullopt);
}

}  // namespace
}  // namespace lumo::store
