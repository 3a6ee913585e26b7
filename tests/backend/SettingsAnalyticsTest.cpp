// A changed setting reports its key, and its value only when it is a flag, a number or a short
// fixed choice; identities, times and the windows' own layout are never reported.
#include "backend/SettingsAnalytics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumo::backend {
namespace {

using Json = nlohmann::ordered_json;

TEST(SettingsAnalyticsTest, ReportsTheKeyAndOnlyValuesThatCarryNoFreeText) {
  struct Row {
    std::string key;
    Json value;
    std::optional<std::string> props;  // none: no event at all
  };
  const std::string forty(40, 'c');
  const std::string thirty_two(32, 'c');
  const Row rows[] = {
      {"default_agent", "codex", R"({"key":"default_agent","value":"codex"})"},
      {"default_agent", forty, R"({"key":"default_agent"})"},
      {"default_agent", thirty_two, R"({"key":"default_agent","value":")" + thirty_two + R"("})"},
      {"voice_mega", true, R"({"key":"voice_mega","value":true})"},
      {"talk_key_wait_ms", 350, R"({"key":"talk_key_wait_ms","value":350})"},
      {"prompt_outline", 2.5, R"({"key":"prompt_outline","value":2.5})"},
      {"voice_languages", Json::array({"de"}), R"({"key":"voice_languages"})"},
      {"hub_frame", Json::object({{"x", 1}}), R"({"key":"hub_frame"})"},
      {"chat_width", nullptr, R"({"key":"chat_width"})"},
      // A text is a fixed choice only for the keys whose values are fixed words.
      {"output_device", "Headset", R"({"key":"output_device"})"},
      {"install_id", "0b6f6a44-0000-4000-8000-000000000000", std::nullopt},
      {"recent_projects", Json::array(), std::nullopt},
      {"lumo_account", "someone@example.com", std::nullopt},
      {"analytics", false, std::nullopt},
      {"onboarding_step", 3, std::nullopt},
      {"ui_sidebar_width", 240, std::nullopt},
      {"ui_", true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " = " + row.value.dump());
    std::optional<Json> props = track_setting_changed(row.key, row.value);
    ASSERT_EQ(props.has_value(), row.props.has_value());
    if (props) {
      EXPECT_EQ(props->dump(), *row.props);
    }
  }
}

}  // namespace
}  // namespace lumo::backend
