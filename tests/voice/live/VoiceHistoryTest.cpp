// The chat voice's saved conversation: the 300-line cap with its screenshots, the lines appended
// after the first save, the rewrite once the file has grown, and reading back old and torn files.
#include "voice/live/VoiceHistory.h"

#include "LiveVoiceHome.h"
#include "store/ChatFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace lumo::voice::live {
namespace {

class VoiceHistoryTest : public ::testing::Test {
 protected:
  std::filesystem::path history_file() { return home.chat_folder("s1") / kVoiceHistoryFile; }
  // Adds lines "line <first>" to "line <last>" (odd numbers the user's) and screenshots at the
  // given positions.
  void fill(const VoiceContext& context, std::size_t first, std::size_t last, std::vector<std::uint64_t> shots) {
    std::lock_guard lines(context.cells->conversation_lines.lock);
    for (std::size_t i = first; i <= last; ++i)
      context.cells->conversation_lines.value.push_back({i % 2 ? kRoleUser : kRoleModel, "line " + std::to_string(i)});
    std::lock_guard held(context.cells->screenshots.lock);
    for (std::uint64_t at : shots)
      context.cells->screenshots.value.push_back({at, "/shots/" + std::to_string(at) + ".png"});
  }
  // Saves and waits for the writer, as a connection's end does.
  void save(const VoiceContext& context) {
    save_voice_history(context, home.data);
    sync_voice_history(context, SyncWait::Yes);
  }
  std::vector<std::string> file_lines() {
    std::istringstream in(testing::read_text(history_file()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> loaded_texts() {
    std::vector<std::string> texts;
    for (const ConversationLine& line : load_voice_history(home.data, home.project(), "s1").lines)
      texts.push_back(line.text);
    return texts;
  }

  testing::LiveVoiceHome home;
};

TEST_F(VoiceHistoryTest, TheFirstSaveKeepsTheLast300LinesAndTheScreenshotsAmongThem) {
  VoiceContext chat = home.context("s1");
  fill(chat, 1, 301, {0, 1, 150});
  save(chat);
  const std::vector<std::string> written = file_lines();
  ASSERT_EQ(written.size(), 1u);
  const auto saved = nlohmann::ordered_json::parse(written[0]);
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

TEST_F(VoiceHistoryTest, LaterLinesAndScreenshotsAreAppendedNotRewritten) {
  VoiceContext chat = home.context("s1");
  fill(chat, 1, 301, {});
  save(chat);
  const std::string first = file_lines().at(0);

  fill(chat, 302, 303, {});
  save_voice_history(chat, home.data);
  fill(chat, 304, 304, {302});
  save(chat);
  // Saving with nothing new writes nothing.
  save(chat);
  const std::vector<std::string> written = file_lines();
  EXPECT_EQ(written, (std::vector<std::string>{first, R"(["model","line 302"])", R"(["user","line 303"])",
                                               R"(["model","line 304"])", R"({"images":[[301,"/shots/302.png"]]})"}));

  // A load keeps the last 300 of the 304 lines, and the screenshot moves down by the 4 left out.
  const StoredVoiceHistory loaded = load_voice_history(home.data, home.project(), "s1");
  ASSERT_EQ(loaded.lines.size(), 300u);
  EXPECT_EQ(loaded.lines.front().text, "line 5");
  EXPECT_EQ(loaded.lines.back(), (ConversationLine{kRoleModel, "line 304"}));
  ASSERT_EQ(loaded.screenshots.size(), 1u);
  EXPECT_EQ(loaded.screenshots[0].position, 298u);
  EXPECT_EQ(loaded.lines[298].text, "line 303");
}

TEST_F(VoiceHistoryTest, AFileGrownWellPastTheCapIsWrittenWholeAgain) {
  VoiceContext chat = home.context("s1");
  fill(chat, 1, 10, {5});
  save(chat);
  for (std::size_t i = 11; i <= 700; ++i) {
    fill(chat, i, i, {});
    save_voice_history(chat, home.data);
  }
  sync_voice_history(chat, SyncWait::Yes);
  const std::vector<std::string> written = file_lines();
  // Rewritten when 601 lines had gathered (the last 300 of them), then 99 appended.
  ASSERT_EQ(written.size(), 100u);
  EXPECT_EQ(nlohmann::ordered_json::parse(written[0])["lines"].size(), 300u);
  const std::vector<std::string> texts = loaded_texts();
  ASSERT_EQ(texts.size(), 300u);
  EXPECT_EQ(texts.front(), "line 401");
  EXPECT_EQ(texts.back(), "line 700");
  EXPECT_TRUE(load_voice_history(home.data, home.project(), "s1").screenshots.empty());
}

TEST_F(VoiceHistoryTest, ATornLineIsSkippedAndANewVoiceStartsTheFileOver) {
  // A crash in the middle of an append leaves half a line at the end (or, after more appends by
  // another writer, in the middle); the lines around it load.
  testing::write_text(history_file(), "{\"lines\":[[\"user\",\"one\"]],\"images\":[[1,\"/a.png\"]]}\n"
                                      "[\"model\",\"two\"]\n"
                                      "[\"user\",\"thr\n"
                                      "[\"model\",\"four\"]\n"
                                      "[\"user\",\"fi");
  EXPECT_EQ(loaded_texts(), (std::vector<std::string>{"one", "two", "four"}));
  StoredVoiceHistory loaded = load_voice_history(home.data, home.project(), "s1");
  ASSERT_EQ(loaded.screenshots.size(), 1u);
  EXPECT_EQ(loaded.screenshots[0].position, 1u);

  // The voice that starts next writes what it restored whole, so no torn bytes stay in the file.
  VoiceContext chat = home.context("s1");
  chat.cells->conversation_lines.value = std::move(loaded.lines);
  chat.cells->screenshots.value = std::move(loaded.screenshots);
  fill(chat, 5, 5, {});
  save(chat);
  EXPECT_EQ(file_lines(), (std::vector<std::string>{
                              R"({"lines":[["user","one"],["model","two"],["model","four"],["user","line 5"]],)"
                              R"("images":[[1,"/a.png"]]})"}));
}

TEST_F(VoiceHistoryTest, AFailedAppendWritesTheFileWholeOnTheNextSave) {
  VoiceContext chat = home.context("s1");
  fill(chat, 1, 2, {});
  save(chat);
  // The file cannot be opened for the append: a folder stands in its place.
  std::filesystem::remove(history_file());
  std::filesystem::create_directory(history_file());
  fill(chat, 3, 3, {});
  save(chat);
  std::filesystem::remove(history_file());
  fill(chat, 4, 4, {});
  save(chat);
  EXPECT_EQ(loaded_texts(), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4"}));
  EXPECT_EQ(file_lines().size(), 1u);
}

TEST_F(VoiceHistoryTest, TheCrossChatVoiceSavesNothingAndAnOldFileLoadsAsBefore) {
  VoiceContext router = home.context(std::nullopt);
  fill(router, 1, 3, {});
  save(router);
  EXPECT_FALSE(std::filesystem::exists(history_file()));

  // The whole-object file of earlier versions, with elements of other shapes among its pairs.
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

TEST(VoiceHistoryPairs, AnArrayOfTwoStringsIsATurnAndAnythingElseIsNone) {
  struct Pair {
    const char* value;
    std::optional<VoiceTurn> turn;
  };
  const Pair pairs[] = {
      {R"(["model","hello"])", VoiceTurn{"model", "hello"}},
      {R"(["assistant","hello","x"])", VoiceTurn{"user", "hello"}},
      {R"(["Model","hi"])", VoiceTurn{"user", "hi"}},
      {R"(["model"])", std::nullopt},
      {R"({"role":"model","text":"hi"})", std::nullopt},
      {R"(["model",5])", std::nullopt},
      {R"([1,"hi"])", std::nullopt},
  };
  for (const Pair& c : pairs)
    EXPECT_EQ(history_pair_to_turn(nlohmann::ordered_json::parse(c.value)), c.turn) << c.value;
}

}  // namespace
}  // namespace lumo::voice::live
