// The chat voice's saved conversation: the 300-line cap with its screenshots, and reading it back.
#include "voice/live/VoiceHistory.h"

#include "LiveVoiceHome.h"
#include "store/ChatFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

class VoiceHistoryTest : public ::testing::Test {
 protected:
  std::filesystem::path history_file() { return home.chat_folder("s1") / kVoiceHistoryFile; }
  void fill(const VoiceContext& context, std::size_t count, std::vector<std::uint64_t> shots) {
    std::lock_guard lines(context.cells->conversation_lines.lock);
    for (std::size_t i = 1; i <= count; ++i)
      context.cells->conversation_lines.value.push_back({i % 2 ? kRoleUser : kRoleModel, "line " + std::to_string(i)});
    std::lock_guard held(context.cells->screenshots.lock);
    for (std::uint64_t at : shots)
      context.cells->screenshots.value.push_back({at, "/shots/" + std::to_string(at) + ".png"});
  }

  testing::LiveVoiceHome home;
};

TEST_F(VoiceHistoryTest, KeepsTheLast300LinesAndTheScreenshotsAmongThem) {
  VoiceContext chat = home.context("s1");
  fill(chat, 301, {0, 1, 150});
  save_voice_history(chat, home.data);
  const auto saved = nlohmann::ordered_json::parse(testing::read_text(history_file()));
  ASSERT_EQ(saved["lines"].size(), 300u);
  EXPECT_EQ(saved["lines"][0].dump(), R"(["model","line 2"])");
  EXPECT_EQ(saved["lines"][299].dump(), R"(["user","line 301"])");
  EXPECT_EQ(saved["images"].dump(), R"([[0,"/shots/1.png"],[149,"/shots/150.png"]])");
  // Memory keeps everything.
  EXPECT_EQ(chat.cells->conversation_lines.value.size(), 301u);
  EXPECT_EQ(chat.cells->screenshots.value.size(), 3u);

  const StoredVoiceHistory loaded = load_voice_history(home.data, home.project(), "s1");
  ASSERT_EQ(loaded.lines.size(), 300u);
  EXPECT_EQ(loaded.lines.front(), (ConversationLine{kRoleModel, "line 2"}));
  ASSERT_EQ(loaded.screenshots.size(), 2u);
  EXPECT_EQ(loaded.screenshots[1].position, 149u);
  EXPECT_EQ(loaded.screenshots[1].path, "/shots/150.png");
}

TEST_F(VoiceHistoryTest, ExactlyThreeHundredLinesKeepTheirPositions) {
  VoiceContext chat = home.context("s1");
  fill(chat, 300, {0, 299});
  save_voice_history(chat, home.data);
  const auto saved = nlohmann::ordered_json::parse(testing::read_text(history_file()));
  EXPECT_EQ(saved["lines"].size(), 300u);
  EXPECT_EQ(saved["images"].dump(), R"([[0,"/shots/0.png"],[299,"/shots/299.png"]])");
}

TEST_F(VoiceHistoryTest, TheCrossChatVoiceSavesNothingAndOddEntriesAreSkippedOnLoad) {
  VoiceContext router = home.context(std::nullopt);
  fill(router, 3, {});
  save_voice_history(router, home.data);
  EXPECT_FALSE(std::filesystem::exists(history_file()));

  testing::write_text(history_file(),
                      R"({"lines":[["model"," hi "],["assistant","yo"],["user"],"x",["user","  "],[1,"n"]],)"
                      R"("images":[[2,"/a.png"],[-1,"/b.png"],["3","/c.png"],[4]]})");
  const StoredVoiceHistory loaded = load_voice_history(home.data, home.project(), "s1");
  EXPECT_EQ(loaded.lines, (std::vector<ConversationLine>{{kRoleModel, "hi"}, {kRoleUser, "yo"}}));
  ASSERT_EQ(loaded.screenshots.size(), 1u);
  EXPECT_EQ(loaded.screenshots[0].path, "/a.png");

  testing::write_text(history_file(), "{not json");
  EXPECT_TRUE(load_voice_history(home.data, home.project(), "s1").lines.empty());
  EXPECT_TRUE(load_voice_history(home.data, home.project(), "nobody").lines.empty());
}

}  // namespace
}  // namespace lumo::voice::live
