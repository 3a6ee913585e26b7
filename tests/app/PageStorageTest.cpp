/*
 * Runs PageStorage against a real data folder in a temporary home. `keep` writes the text a page
 * hands over, and a second PageStorage made on the same folder plays the next run, which reads it
 * back with `saved`. The tests also read and write the file directly, so they can tell what is on
 * disk from what an object answers.
 */
#include "app/PageStorage.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumo::app {
namespace {

class PageStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home / ".lumo"); }
  std::filesystem::path file() const { return home / ".lumo" / "page-storage.json"; }

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  // Declared last because it is built from the three members above, and members are made in the
  // order of their declaration.
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(PageStorageTest, WhatAPageKeepsIsWhatTheNextRunStartsFrom) {
  PageStorage first(data);
  EXPECT_EQ(first.saved(), "{}");
  first.keep(R"({"lumo.hubView":"hub","lumo.panes":"{\"left\":true,\"right\":false}"})");
  EXPECT_EQ(PageStorage(data).saved(), R"({"lumo.hubView":"hub","lumo.panes":"{\"left\":true,\"right\":false}"})");
  // The user cleared it all: nothing comes back.
  first.keep("{}");
  EXPECT_EQ(PageStorage(data).saved(), "{}");
}

TEST_F(PageStorageTest, AStorageThatIsNoListOfTextsLeavesTheFileAsItWas) {
  PageStorage storage(data);
  storage.keep(R"({"lumo.hubView":"hub"})");
  const std::string kept = testing::read_text(file());
  // In turn: a value that is a number, a list instead of an object, JSON cut off after the colon,
  // and valid JSON whose padding of kMaxBytes spaces takes it over the size limit.
  for (const std::string& wrong : {std::string(R"({"lumo.hubView":1})"), std::string(R"(["hub"])"),
                                   std::string("{\"lumo.hubView\":"), std::string(R"({"lumo.x":"hub")") +
                                       std::string(PageStorage::kMaxBytes, ' ') + "}"}) {
    storage.keep(wrong);
    EXPECT_EQ(testing::read_text(file()), kept) << wrong.substr(0, 40);
  }
}

TEST_F(PageStorageTest, AFileThatDoesNotReadIsSetAsideAndNothingComesBack) {
  testing::write_text(file(), "{not json");
  EXPECT_EQ(PageStorage(data).saved(), "{}");
  EXPECT_FALSE(std::filesystem::exists(file()));
  bool aside = false;
  // The rest of the name after ".bad-" is left open, so the folder is searched by prefix.
  for (const auto& entry : std::filesystem::directory_iterator(home / ".lumo"))
    aside = aside || entry.path().filename().string().starts_with("page-storage.json.bad-");
  EXPECT_TRUE(aside);
  // A file of another shape is left alone and read as nothing.
  testing::write_text(file(), R"({"lumo.hubView":["hub"]})");
  EXPECT_EQ(PageStorage(data).saved(), "{}");
}

}  // namespace
}  // namespace lumo::app
