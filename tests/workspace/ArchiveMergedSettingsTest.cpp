/*
 * Covers the stored answers on archiving merged work: one per project under "archive_merged", one
 * for all projects under "archive_merged_all", and a follow-up flag. The tests write through the
 * two setters or put raw text in the config file, then read back through the list, the policy, the
 * choice and the config itself. Everything goes through one settings file in a temporary folder,
 * so a later step in a test sees what the earlier ones stored. A project's own boolean goes before
 * the answer for all.
 */
#include "workspace/ArchiveMergedSettings.h"

#include "WorkspaceFixture.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace lumo::workspace {
namespace {

using nlohmann::ordered_json;

class ArchiveMergedSettingsTest : public ::testing::Test {
 protected:
  // Bypasses the setters, so a test can store values they would never write. A failed ASSERT_TRUE
  // leaves just this helper, and the calling test runs on.
  void write_settings(const std::string& text) {
    auto path = data.config_file_path();
    ASSERT_TRUE(path);
    testing::write_text(*path, text);
  }
  // Compares type and content at once through the JSON text: an empty object gives "{}", while a
  // missing key gives "absent", which no dumped value can equal because a JSON string keeps its
  // quotes.
  std::string stored(std::string_view key) {
    const ordered_json settings = data.read_config();
    return settings.contains(key) ? settings[std::string(key)].dump() : "absent";
  }

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  // Must stay below home, clock and log: members are initialized in the order of declaration, and
  // this one takes all three.
  platform::DataFolder data{home.path(), clock, log};
  testing::RecordingAnalytics analytics;
};

TEST_F(ArchiveMergedSettingsTest, FreshSettings) {
  EXPECT_EQ(archive_merged_list(data).dump(), R"({"all":false,"projects":{}})");
  // A null "project" means no answer was given, which differs from a stored false.
  EXPECT_EQ(archive_merged_policy(data, "/p").dump(), R"({"project":null,"all":false,"followup":false})");
}

TEST_F(ArchiveMergedSettingsTest, ProjectChoiceIsSetReplacedAndRemoved) {
  struct Step {
    std::optional<bool> on;
    std::string stored;     // "archive_merged" afterwards
    std::string analytics;  // the event recorded
  };
  // The steps build on each other in one file. Removing an answer that was never given still
  // stores an empty object and still records the event.
  const std::vector<Step> steps = {
      {std::nullopt, "{}", R"({"event":"setting_changed","key":"archive_merged_project","value":"default"})"},
      {true, R"({"/p":true})", R"({"event":"setting_changed","key":"archive_merged_project","value":"on"})"},
      {false, R"({"/p":false})", R"({"event":"setting_changed","key":"archive_merged_project","value":"off"})"},
      {std::nullopt, "{}", R"({"event":"setting_changed","key":"archive_merged_project","value":"default"})"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(archive_merged_set(data, &analytics, "/p", step.on));
    EXPECT_EQ(stored("archive_merged"), step.stored);
    EXPECT_EQ(analytics.events.back(), step.analytics);
  }
  // Folders are compared as texts.
  ASSERT_TRUE(archive_merged_set(data, nullptr, "/p", true));
  EXPECT_EQ(archive_merged_policy(data, "/P").dump(), R"({"project":null,"all":false,"followup":false})");
  EXPECT_EQ(archive_merged_policy(data, "/p/").dump(), R"({"project":null,"all":false,"followup":false})");
  EXPECT_EQ(archive_merged_policy(data, "/p").dump(), R"({"project":true,"all":false,"followup":false})");
}

TEST_F(ArchiveMergedSettingsTest, ValuesOfOtherTypesCountAsAbsent) {
  write_settings(R"({"archive_merged": ["/p"], "archive_merged_all": "yes", "archive_merged_followup": 1})");
  EXPECT_EQ(archive_merged_list(data).dump(), R"({"all":false,"projects":{}})");
  EXPECT_EQ(archive_merged_policy(data, "/p").dump(), R"({"project":null,"all":false,"followup":false})");
  // The array under "archive_merged" is replaced by a new object, so "/q" is its single entry.
  ASSERT_TRUE(archive_merged_set(data, nullptr, "/q", false));
  EXPECT_EQ(stored("archive_merged"), R"({"/q":false})");

  write_settings(R"({"archive_merged": {"/p": "on", "/q": true}})");
  // The list passes "/p" on as stored, while the policy and the choice take the text "on" for no
  // answer.
  EXPECT_EQ(archive_merged_list(data).dump(), R"({"all":false,"projects":{"/p":"on","/q":true}})");
  EXPECT_EQ(archive_merged_policy(data, "/p").dump(), R"({"project":null,"all":false,"followup":false})");
  EXPECT_EQ(archive_merged_choice(platform::read_settings(data), "/p"), std::nullopt);
}

TEST_F(ArchiveMergedSettingsTest, ChoiceForAllSetsTheFollowup) {
  ASSERT_TRUE(archive_merged_all_set(data, &analytics, false));
  EXPECT_EQ(analytics.events,
            std::vector<std::string>{R"({"event":"setting_changed","key":"archive_merged_all","value":false})"});
  // Saying no for all projects is an answer too, so the follow-up flag turns true.
  EXPECT_EQ(archive_merged_policy(data, "/p").dump(), R"({"project":null,"all":false,"followup":true})");
  ASSERT_TRUE(archive_merged_all_set(data, nullptr, true));
  ASSERT_TRUE(archive_merged_set(data, nullptr, "/p", false));
  EXPECT_EQ(archive_merged_list(data).dump(), R"({"all":true,"projects":{"/p":false}})");
  // "/p" has its own false and keeps it; "/q" has no entry and takes the true given for all.
  EXPECT_EQ(archive_merged_choice(platform::read_settings(data), "/p"), false);
  EXPECT_EQ(archive_merged_choice(platform::read_settings(data), "/q"), true);
}

TEST_F(ArchiveMergedSettingsTest, AnswersForProjectsGivenAtOnceAreAllKept) {
  write_settings(R"({"archive_merged": {"/kept": true}, "theme": "dark"})");
  constexpr int kProjects = 16;
  std::vector<std::thread> threads;
  std::atomic<int> failed = 0;
  for (int i = 0; i < kProjects; ++i)
    threads.emplace_back([&, i] {
      // Each call reads, changes and writes the same file; two that overlapped without exclusion
      // would lose one entry. Even numbers store true and odd ones false, so a mixed-up answer
      // would show as well.
      if (!archive_merged_set(data, nullptr, "/p" + std::to_string(i), i % 2 == 0)) ++failed;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failed, 0);
  const ordered_json projects = data.read_config()["archive_merged"];
  // The 16 new answers and "/kept" make 17.
  EXPECT_EQ(projects.size(), kProjects + 1u) << projects.dump();
  EXPECT_EQ(projects["/kept"], true);
  for (int i = 0; i < kProjects; ++i)
    EXPECT_EQ(projects["/p" + std::to_string(i)], i % 2 == 0) << i;
  EXPECT_EQ(stored("theme"), R"("dark")");
}

TEST_F(ArchiveMergedSettingsTest, AnAnswerThatCouldNotBeSavedIsAnError) {
  write_settings(R"({"archive_merged": {"/p": true}})");
  const std::string before = testing::read_text(*data.config_file_path());
  // The file's lock can't be taken, as a write can't be made, whoever runs the test.
  std::filesystem::create_directories(data.config_file_path()->string() + ".lock/x");
  auto one = archive_merged_set(data, nullptr, "/q", false);
  ASSERT_FALSE(one);
  // Just the start is compared, since the cause that follows depends on the system.
  EXPECT_TRUE(one.error().message().starts_with("The setting archive_merged could not be saved: "))
      << one.error().message();
  auto all = archive_merged_all_set(data, nullptr, true);
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().message().starts_with("The setting archive_merged_all could not be saved: "))
      << all.error().message();
  EXPECT_EQ(testing::read_text(*data.config_file_path()), before);
}

}  // namespace
}  // namespace lumo::workspace
