#include "voice/live/VoiceCollections.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

TEST(VoiceCollectionsTest, RecentVoiceNamesOfTheTenNewestOtherChats) {
  std::vector<RecentChatVoice> chats;
  for (int i = 0; i < 12; ++i) chats.push_back({"c" + std::to_string(i), "v" + std::to_string(i), 1000u + i});
  chats.push_back({"own", "mine", 5000});
  const auto names = recent_voice_names(chats, std::string("own"));
  EXPECT_EQ(names, (std::vector<std::string>{"v11", "v10", "v9", "v8", "v7", "v6", "v5", "v4", "v3", "v2"}));
  chats[9].voice.reset();  // the third newest
  EXPECT_EQ(recent_voice_names(chats, std::string("own")).size(), 9u);
  // Equal times keep the caller's order; without an own chat nothing is left out.
  EXPECT_EQ(recent_voice_names({{"a", "x", 1}, {"b", "y", 1}, {"own", "z", 0}}, std::nullopt),
            (std::vector<std::string>{"x", "y", "z"}));
}

TEST(VoiceCollectionsTest, StoredHistoryPairs) {
  const auto history = nlohmann::ordered_json::parse(R"({
    "lines": [["model", "hi"], ["Model", "a"], ["system", "b"], ["user"], [1, "c"], ["user", 2], ["user", "d", "extra"]],
    "images": [[3, "p.jpg"], [-1, "n"], [3.5, "f"], ["3", "s"], [0, "q.jpg"], [4]]
  })");
  EXPECT_EQ(stored_history_turns(history),
            (std::vector<ConversationLine>{{kRoleModel, "hi"}, {kRoleUser, "a"}, {kRoleUser, "b"}, {kRoleUser, "d"}}));
  EXPECT_EQ(stored_history_images(history),
            (std::vector<std::pair<std::uint64_t, std::string>>{{3, "p.jpg"}, {0, "q.jpg"}}));
  EXPECT_TRUE(stored_history_turns(nlohmann::ordered_json::parse(R"({"lines": {}})")).empty());
  EXPECT_TRUE(stored_history_images(nlohmann::ordered_json::array()).empty());
}

TEST(VoiceCollectionsTest, ProjectNamesNote) {
  const std::string tail =
      ". Speech mangles code names — when the user's request mentions a file, function, class or anything that "
      "sounds like code ('count dot pie', 'the get user handler'), call find_name with their words BEFORE "
      "send_claude and use the exact name it returns in the instruction. If it returns nothing, keep their "
      "wording. Never ask them to spell a name.";
  EXPECT_EQ(project_names_note("api", {}), "\n\nProject names: the workspace is \"api\"" + tail);
  EXPECT_EQ(project_names_note("api", {"a", "b"}),
            "\n\nProject names: the workspace is \"api\"; recently changed files: a, b" + tail);
}

}  // namespace
}  // namespace lumo::voice::live
