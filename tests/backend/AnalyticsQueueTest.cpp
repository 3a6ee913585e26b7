#include "backend/AnalyticsQueue.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
    queue.track_event("app_quit", nlohmann::ordered_json{{"running_s", i}});
  auto queued = queue.queued();
  ASSERT_EQ(queued.size(), AnalyticsQueue::kCapacity);
  EXPECT_EQ(queued.front().props, R"({"running_s":2})");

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

// The queued events as "name props".
std::vector<std::string> lines_of(const AnalyticsQueue& queue) {
  std::vector<std::string> lines;
  for (const AnalyticsEvent& event : queue.queued()) lines.push_back(event.name + " " + event.props);
  return lines;
}

TEST_F(AnalyticsQueueTest, ErrorsAreCleanedAndLimitedAndCountWhatWasHeld) {
  queue.track_error("Agent Turn", "model refused!", true, nlohmann::ordered_json{{"harness", "codex"}});
  queue.track_error("agent turn", "model_refused", true, {});  // another code
  queue.track_error("Agent Turn", "model refused!", true, {});  // held
  queue.track_error("Agent Turn", "model refused!", false, {});  // held
  // The command is part of the limit: another command's failure is its own.
  queue.track_error("session", "not_found", false, nlohmann::ordered_json{{"cmd", "session_open"}});
  queue.track_error("session", "not_found", false, nlohmann::ordered_json{{"cmd", "session_load"}});
  queue.track_error("session", "not_found", false, nlohmann::ordered_json{{"cmd", "session_open"}});  // held
  clock.advance(std::chrono::seconds(59));
  queue.track_error("Agent Turn", "model refused!", false, {});  // still within the minute
  clock.advance(std::chrono::seconds(1));
  queue.track_error("Agent Turn", "model refused!", false, nlohmann::ordered_json{{"code", "mine"}, {"held", 9}});
  queue.track_error("Agent Turn", "model refused!", false, {});  // a new minute began
  EXPECT_EQ(lines_of(queue), (std::vector<std::string>{
                                 R"(error {"area":"other","code":"other","fatal":true,"harness":"codex"})",
                                 R"(error {"area":"other","code":"model_refused","fatal":true})",
                                 R"(error {"area":"session","code":"not_found","fatal":false,"cmd":"session_open"})",
                                 R"(error {"area":"session","code":"not_found","fatal":false,"cmd":"session_load"})",
                                 R"(error {"area":"other","code":"other","fatal":false,"held":3})",
                             }));
}

TEST_F(AnalyticsQueueTest, StallsShownThingsActionsAndLongTexts) {
  queue.track_stall("agent", "Claim Takeover", 3600000, nlohmann::ordered_json{{"recovered", true}, {"area", "x"}});
  queue.track_shown("limit_wait", nlohmann::ordered_json{{"harness", "codex"}});
  queue.track_action("workspace", "create", nlohmann::ordered_json{{"action", "old"}, {"outcome", "ok"}});
  queue.track_action("chat_action", "undo", nlohmann::ordered_json("not an object"));
  queue.track_event("mystery", nlohmann::ordered_json{{"note", std::string(100, 'x')}});
  EXPECT_EQ(lines_of(queue),
            (std::vector<std::string>{
                R"(stall {"area":"agent","what":"other","after_ms":3600000,"recovered":true})",
                R"(shown {"what":"limit_wait","harness":"codex"})",
                R"(workspace {"action":"create","outcome":"ok"})",
                R"(chat_action {"action":"undo"})",
                R"(catalog_miss {"event":"mystery"})",
                "mystery {\"note\":\"" + std::string(80, 'x') + "\"}",
            }));

  EXPECT_EQ(queue.seconds_since_shown("question"), std::nullopt);
  clock.advance(std::chrono::milliseconds(2460));
  EXPECT_EQ(queue.seconds_since_shown("limit_wait"), 2.5);
}

TEST_F(AnalyticsQueueTest, TheCatalogueCleansEachKindAndDropsWhatItDoesNotKnow) {
  using Json = nlohmann::ordered_json;
  // A failure's own text never stays: the turn's event keeps its known properties alone.
  queue.track_event("agent_turn", Json{{"harness", "Claude Code"},
                                       {"detail", "Permission denied: /home/ann/secret"},
                                       {"model", std::string(90, 'm')},
                                       {"cli_version", "2.1.3"},
                                       {"stop", nullptr}});
  queue.track_event("chat_action", Json{{"action", "chain_start"}, {"agents", "claude, Codex ,"}, {"steps", 3},
                                        {"harness", 5}, {"effort", "high"}});
  queue.track_event("agent_update", Json{{"from", "1.2.3"}, {"to", "v1.2"}, {"ms", 1.5}});
  queue.track_event("setting_changed", Json{{"key", "chat_width"}, {"value", "Wide"}});
  queue.track_event("setting_changed", Json{{"key", "analytics"}, {"value", false}});
  queue.track_event("chat_action", Json{{"action", "dance"}, {"agents", Json::array({"pi", 3, "codex"})}});
  queue.track_event("chat_action", Json{{"action", "dance"}});  // a miss is told once
  queue.track_event("ui_action", Json{{"area", "board"}, {"action", "open"}});
  EXPECT_EQ(lines_of(queue),
            (std::vector<std::string>{
                R"(catalog_miss {"event":"agent_turn","prop":"detail"})",
                R"(agent_turn {"harness":"other","model":")" + std::string(80, 'm') + R"(","cli_version":"2.1.3"})",
                R"(catalog_miss {"event":"chat_action","prop":"harness","value":"wrong_type"})",
                R"(chat_action {"action":"chain_start","agents":"claude,other,other","steps":3,"effort":"high"})",
                R"(catalog_miss {"event":"agent_update","prop":"to","value":"wrong_type"})",
                R"(agent_update {"from":"1.2.3","ms":1.5})",
                R"(setting_changed {"key":"chat_width","value":"other"})",
                R"(setting_changed {"key":"analytics","value":false})",
                R"(catalog_miss {"event":"chat_action","prop":"action","value":"dance"})",
                R"(chat_action {"action":"dance","agents":"pi,codex"})",
                R"(chat_action {"action":"dance"})",
                R"(ui_action {"area":"board","action":"open"})",
            }));
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::ranges::count(lines, "[analytics] catalog miss: event chat_action prop action value dance"), 1);
}

TEST_F(AnalyticsQueueTest, SwitchedOffNothingIsQueuedAndWhatWaitedGoes) {
  queue.track_event("ui_action", {});
  testing::write_text(home.path() / ".lumo" / "config.json", R"({"analytics": false})");
  queue.track_error("agent", "limit", false, {});
  queue.track_stall("agent", "quiet", 1, {});
  queue.track_shown("question", {});
  queue.track_action("workspace", "create", {});
  EXPECT_TRUE(queue.queued().empty());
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
