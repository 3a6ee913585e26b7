/*
 * Checks the lines that tell what still waits for the user, an agent's question card or a request
 * in the Review window, and the hotkey settings read from the same config file. Cards and the
 * review request are put straight into their state objects, while chat titles come from a store in
 * temporary folders. Much of it is about values of the wrong type, which must give a fallback and
 * not an error.
 */
#include "turn/WaitingItems.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "turn/AskState.h"
#include "turn/HotkeySettings.h"
#include "turn/ReviewState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;

class WaitingItemsTest : public ::testing::Test {
 protected:
  void add_card(std::optional<std::string> sid, Json request) {
    // The id is taken first because the request and the card must carry the same one.
    std::uint64_t id = cards.next_card_id();
    request["ask_id"] = id;
    // No answer channel is given, as no test here answers a card. A failed assertion ends only
    // this helper, not the test that called it.
    ASSERT_TRUE(cards.add_card(id, std::move(sid), records::JsonValue(std::move(request)), nullptr));
  }
  void write_config(const Json& config) {
    lumo::testing::write_text(*data.config_file_path(), config.dump());
  }

  lumo::testing::TempDir home;
  lumo::testing::TempDir project;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  AskState cards;
  ReviewState review;
};

TEST_F(WaitingItemsTest, NothingWaitingGivesNoLinesAndNoInstruction) {
  EXPECT_TRUE(waiting_items_text(cards, review, data).empty());
  // No value means that no request waits; a request whose instruction is unusable gives an empty
  // text instead.
  EXPECT_EQ(review.instruction(), std::nullopt);
  EXPECT_TRUE(review.get().get().is_null());
}

TEST_F(WaitingItemsTest, TheQuestionWithItsChatAndTheReviewRequest) {
  auto chat = store::create_session(data, project.path().string(), "claude");
  store::update_session(data, project.path().string(), chat.id, [](records::Session& s) {
    s.title = "Fix the login";
    return store::Save::Yes;
  });
  // A folder that is not the chat's comes first, so the title must still be found through the
  // second entry.
  write_config(Json{{"recent_projects", Json::array({Json{{"folder", "/gone"}}, Json{{"folder", project.path().string()}}})}});
  add_card(chat.id, Json{{"questions", Json::array({Json{{"question", std::string(250, 'q')}}})}});
  review.set(records::JsonValue(Json{{"instruction", "Run the tests"}, {"sid", chat.id}}));

  auto lines = waiting_items_text(cards, review, data);
  ASSERT_EQ(lines.size(), 2u);
  // The 250 letters are cut to 199 plus the ellipsis, 200 characters in all.
  EXPECT_EQ(lines[0], "• an agent's question in \"Fix the login\": " + std::string(199, 'q') + "…");
  EXPECT_EQ(lines[1], "• a request in the Review window: Run the tests");
  EXPECT_EQ(review.instruction(), "Run the tests");
}

TEST_F(WaitingItemsTest, ACardWithoutChatOrTextAndAReviewWithoutInstruction) {
  // The number 7 is no question text, so the line falls back to "a question"; without a chat it
  // names none.
  add_card(std::nullopt, Json{{"questions", Json::array({Json{{"question", 7}}})}});
  review.set(records::JsonValue(Json{{"instruction", 3}}));
  EXPECT_EQ(waiting_items_text(cards, review, data),
            (std::vector<std::string>{"• an agent's question: a question", "• a request in the Review window: "}));
  EXPECT_EQ(review.instruction(), "");
  // Taking the request hands over its JSON unchanged, the 3 included, and leaves nothing waiting.
  EXPECT_EQ(review.take().get()["instruction"], 3);
  EXPECT_EQ(review.instruction(), std::nullopt);
}

TEST_F(WaitingItemsTest, HotkeySettingsKeepStoredTextsAndDefaultTheRest) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // There is no config file yet, so all four are defaults, in a fixed order.
  EXPECT_EQ(hotkey_settings(data), (Pairs{{"screenshot_hotkey", "CmdOrCtrl+Alt+Shift+9"},
                                          {"next_session_hotkey", "CmdOrCtrl+Alt+Shift+]"},
                                          {"prev_session_hotkey", "CmdOrCtrl+Alt+Shift+["},
                                          {"progress_hotkey", "CmdOrCtrl+Alt+Shift+T"}}));
  // The empty text is kept because it is a stored text, the 5 is replaced by the default because
  // it is not, and the missing prev_session_hotkey gets its default too.
  write_config(Json{{"progress_hotkey", ""}, {"screenshot_hotkey", 5}, {"next_session_hotkey", "Alt+N"}});
  EXPECT_EQ(hotkey_settings(data), (Pairs{{"screenshot_hotkey", "CmdOrCtrl+Alt+Shift+9"},
                                          {"next_session_hotkey", "Alt+N"},
                                          {"prev_session_hotkey", "CmdOrCtrl+Alt+Shift+["},
                                          {"progress_hotkey", ""}}));
}

}  // namespace
}  // namespace lumo::turn
