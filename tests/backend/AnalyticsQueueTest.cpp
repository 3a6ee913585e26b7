#include "backend/AnalyticsQueue.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumo::backend {
namespace {

// Takes every batch, or none.
class TakingSender final : public AnalyticsSender {
 public:
  bool send(const std::vector<AnalyticsEvent>& batch) override {
    batches.push_back(batch);
    return taking;
  }
  bool taking = true;
  std::vector<std::vector<AnalyticsEvent>> batches;
};

class AnalyticsQueueTest : public ::testing::Test {
 protected:
  testing::CaptureLogger log;
  testing::FakeClock clock;
  testing::TempDir home;
  platform::DataFolder data{home.path(), clock, log};
  TakingSender sender;
  AnalyticsQueue queue{data, sender};
};

TEST_F(AnalyticsQueueTest, AFullQueueDropsItsOldestAndAFlushEmptiesItOnlyWhenTaken) {
  for (std::size_t i = 0; i < AnalyticsQueue::kCapacity + 2; ++i)
    queue.track_event("ui_action", nlohmann::ordered_json{{"n", i}});
  auto queued = queue.queued();
  ASSERT_EQ(queued.size(), AnalyticsQueue::kCapacity);
  EXPECT_EQ(queued.front().props, R"({"n":2})");

  sender.taking = false;
  queue.flush();
  EXPECT_EQ(queue.queued().size(), AnalyticsQueue::kCapacity);
  sender.taking = true;
  queue.flush();
  EXPECT_TRUE(queue.queued().empty());
  ASSERT_EQ(sender.batches.size(), 2u);
  queue.flush();  // nothing to send: the sender is not asked
  EXPECT_EQ(sender.batches.size(), 2u);
}

TEST_F(AnalyticsQueueTest, CleaningAndClassing) {
  const std::pair<std::string, std::string> values[] = {
      {"claude", "claude"}, {"open-chat_2", "open-chat_2"}, {"Claude", "other"}, {"2fast", "other"},
      {"", "other"},        {std::string(41, 'a'), "other"}, {std::string(40, 'a'), std::string(40, 'a')},
      {"a b", "other"},
  };
  for (const auto& [text, clean] : values) EXPECT_EQ(analytics_value(text), clean) << text;

  const std::pair<const char*, const char*> areas[] = {
      {"session_open", "session"}, {"pr", "app"}, {"git_check", "git"}, {"Bad_name", "app"}, {"transcript", "transcript"}};
  for (auto [command, area] : areas) EXPECT_EQ(command_area(command), area) << command;

  const std::pair<const char*, const char*> codes[] = {
      {"Could not resolve host: api.example.com", "network"},
      {"Operation timed out after 5000 ms", "timeout"},
      {"Please sign in again.", "signin"},
      {"fatal: not a git repository", "git"},
      {"GitHub CLI isn't signed in", "signin"},
      {"gh: pull request not found on GitHub", "github"},
      {"Permission denied", "permission"},
      {"no such session", "not_found"},
      {"something odd", "other"},
  };
  for (auto [message, code] : codes) EXPECT_EQ(classify_error_code(message), code) << message;
}

TEST(AnalyticsModelLabel, KeepsPlainIdsAndHidesTheRest) {
  struct Case {
    std::optional<std::string> model;
    bool api_account;
    std::string label;
  } cases[] = {
      {"claude-sonnet-4-5[1m]", false, "claude-sonnet-4-5[1m]"},
      {"gpt-oss:20b", false, "gpt-oss:20b"},
      {"  openai/gpt-5.1_mini \t", false, "openai/gpt-5.1_mini"},
      {"GPT-5", false, "custom"},
      {"my model", false, "custom"},
      {"modèle", false, "custom"},
      {std::string(48, 'a'), false, std::string(48, 'a')},
      {std::string(49, 'a'), false, "custom"},
      {"opus", true, "custom"},
      {"   ", true, ""},
      {std::nullopt, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(analytics_model_label(c.model ? std::optional<std::string_view>(*c.model) : std::nullopt, c.api_account),
              c.label)
        << c.model.value_or("(none)");
}

}  // namespace
}  // namespace lumo::backend
