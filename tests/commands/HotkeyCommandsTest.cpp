// The hotkey settings' commands, with global shortcuts that record what is taken, and the
// next- and previous-chat shortcuts' walk over the chats of a project.
#include "commands/HotkeyCommands.h"

#include "CommandFixture.h"
#include "commands/ChatCommands.h"
#include "commands/HotkeyChatCycle.h"
#include "platform/DataFolder.h"
#include "platform/GlobalHotkeys.h"
#include "records/Session.h"
#include "snapshot/RouteCandidates.h"
#include "store/ChatStore.h"
#include "turn/TurnNeighbours.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using Json = nlohmann::ordered_json;

// Keeps the labels of the shortcuts held now, in the order they were asked for, so a test can
// compare both the set and its order.
class RecordingHotkeys final : public platform::GlobalHotkeys {
 public:
  Result<void> register_shortcut(const platform::Accelerator& accelerator) override {
    // Both the refusal and the record use the label, not the text that was given: "ctrl+shift+p"
    // becomes "Ctrl+Shift+P". A test must write held and its expected lists in that form.
    const std::string label = platform::accelerator_label(accelerator);
    // Returning before the push keeps a refused shortcut out of taken.
    if (label == held) return Error("another program holds " + label);
    taken.push_back(label);
    return {};
  }
  std::string held;  // a shortcut another program holds
  // Emptying the list makes taken show what is held now, not each registration since the start.
  void unregister_all() override { taken.clear(); }
  std::vector<std::string> taken;
};

class HotkeyCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.hotkeys = &hotkeys;
    add_hotkey_commands(*registry);
  }
  // set_hotkey needs a key beside the accelerator, while set_screenshot_hotkey takes the
  // accelerator alone.
  testing::Reply set(const Json& args, const char* command = "set_hotkey") { return call(command, args.dump()); }

  RecordingHotkeys hotkeys;
};

TEST_F(HotkeyCommandsTest, AHotkeyIsStoredAsGivenAndEveryHotkeyTakenAgain) {
  ASSERT_TRUE(set({{"key", "progress_hotkey"}, {"accelerator", "ctrl+shift+p"}}).ok);
  // The settings keep the text as it was typed; only the registration sees the normalised label.
  EXPECT_EQ(data.read_config()["progress_hotkey"], "ctrl+shift+p");
  // One hotkey was set, yet four are registered: the other three come along with the shortcuts
  // they have without being set here. The comparison is exact, so it also pins the order.
  EXPECT_EQ(hotkeys.taken,
            (std::vector<std::string>{"Ctrl+Alt+Shift+9", "Ctrl+Alt+Shift+]", "Ctrl+Alt+Shift+[",
                                      "Ctrl+Shift+P"}));
  ASSERT_TRUE(set({{"accelerator", "Alt+F5"}}, "set_screenshot_hotkey").ok);
  EXPECT_EQ(data.read_config()["screenshot_hotkey"], "Alt+F5");
  // This holds only if the old shortcuts were dropped first. Appended to the earlier list, Alt+F5
  // would come after Ctrl+Alt+Shift+9.
  EXPECT_EQ(hotkeys.taken.front(), "Alt+F5");
}

TEST_F(HotkeyCommandsTest, AShortcutAnotherProgramHoldsIsSavedAndTheRefusalIsTheAnswer) {
  hotkeys.held = "Ctrl+Shift+P";
  const testing::Reply reply = set({{"key", "progress_hotkey"}, {"accelerator", "ctrl+shift+p"}});
  EXPECT_FALSE(reply.ok);
  // The text after the colon is the error from register_shortcut, passed on with a full stop
  // added.
  EXPECT_EQ(reply.body, "Saved, but it won't work yet: another program holds Ctrl+Shift+P.");
  // A failed reply does not mean unchanged settings: the new shortcut is stored even though it was
  // refused.
  EXPECT_EQ(data.read_config()["progress_hotkey"], "ctrl+shift+p");
  EXPECT_EQ(hotkeys.taken, (std::vector<std::string>{"Ctrl+Alt+Shift+9", "Ctrl+Alt+Shift+]", "Ctrl+Alt+Shift+["}));
  // Another hotkey's refusal is only logged: the one being set was taken.
  EXPECT_TRUE(set({{"key", "screenshot_hotkey"}, {"accelerator", "Alt+F5"}}).ok);
}

TEST_F(HotkeyCommandsTest, AnUnknownKeyOrABadShortcutChangesNothing) {
  struct Row {
    Json args;
    const char* command;
    std::string error;
  };
  // The first two rows fail on the key, which is matched by case, so Progress_hotkey is not
  // progress_hotkey. The others fail on the shortcut itself: Ctrl+Shift, for one, names modifiers
  // only.
  const Row rows[] = {
      {{{"key", "Progress_hotkey"}, {"accelerator", "Ctrl+P"}}, "set_hotkey", "unknown hotkey Progress_hotkey"},
      {{{"key", "voice_hotkey"}, {"accelerator", "Ctrl+P"}}, "set_hotkey", "unknown hotkey voice_hotkey"},
      {{{"key", "screenshot_hotkey"}, {"accelerator", "Ctrl+Shift"}}, "set_hotkey", "bad shortcut: the shortcut has no key"},
      {{{"accelerator", ""}}, "set_screenshot_hotkey", "bad shortcut: the shortcut is empty"},
      {{{"accelerator", "Ctrl+Hyper+P"}}, "set_screenshot_hotkey",
       "bad shortcut: \"Hyper\" is not a key or a modifier"},
  };
  for (const Row& row : rows) {
    testing::Reply reply = set(row.args, row.command);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, row.error);
  }
  // The rows share one fixture, so a single row that got as far as registering would leave its
  // labels here.
  EXPECT_TRUE(hotkeys.taken.empty());
  EXPECT_FALSE(data.read_config().contains("screenshot_hotkey"));
  EXPECT_FALSE(data.read_config().contains("Progress_hotkey"));
}

class HotkeyChatCycleTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.active_chat = &active;
    stand_ins.rewire();
    // Neither route_candidates nor cycle_session_by_hotkey is given a folder, so the settings have
    // to name the project. A failed assertion in SetUp keeps the test body from running.
    ASSERT_TRUE(data.write_config_value("recent_projects", Json::array({{{"folder", folder()}, {"name", "One"}}})));
  }
  std::string folder() const { return project.path().string(); }
  void save_chat(const std::string& id, std::uint64_t updated) {
    records::Session chat;
    chat.id = id;
    chat.title = "Chat " + id;
    chat.harness = "claude";
    chat.updated = updated;
    store::save_session(data, folder(), chat);
  }
  // Asks the same candidate list the application builds, so the test need not assume how a1, a2
  // and a3 are ranked. The answer depends on the active chat and has to be read again once that
  // changes.
  std::vector<std::string> candidate_order() {
    std::vector<std::string> ids;
    const snapshot::RouteCandidates candidates = snapshot::route_candidates(data, active.active_chat_id());
    for (const snapshot::RouteCandidate* chat : snapshot::all_route_candidates(candidates))
      ids.push_back(chat->sid);
    return ids;
  }
  // The step is +1 for next and -1 for previous. The result is read back from the active chat, and
  // is empty while none has been chosen.
  std::optional<std::string> cycled(int step) {
    cycle_session_by_hotkey(*context, step);
    return active.active_chat_id();
  }

  testing::TempDir project;
  turn::PlainActiveChat active;
};

TEST_F(HotkeyChatCycleTest, TheShortcutsWalkTheChatsRoundTheList) {
  // No chats: nothing happens.
  EXPECT_EQ(cycled(+1), std::nullopt);

  save_chat("a1", 10);
  save_chat("a2", 20);
  save_chat("a3", 30);
  // Without an active chat the first chat is taken, whichever way.
  const std::string first = candidate_order().front();
  EXPECT_EQ(cycled(-1), first);
  // The order read with the active chat, which may put it among the chats talked to now.
  const std::vector<std::string> order = candidate_order();
  // Fatal on purpose: the lambda below wraps by 3 and would read past the end of a shorter list.
  ASSERT_EQ(order.size(), 3u);
  // The remainder of a negative number is negative in C++, so 3 is added before the second
  // remainder: -1 gives -1, then 2, the last chat.
  const auto at = [&](long index) { return order[std::size_t((index % 3 + 3) % 3)]; };
  const long start = std::find(order.begin(), order.end(), first) - order.begin();
  EXPECT_EQ(cycled(+1), at(start + 1));
  EXPECT_EQ(cycled(-1), at(start));
  // From a start of 0 these three steps reach 2, 1 and 0, a full round backwards past the front of
  // the list.
  EXPECT_EQ(cycled(-1), at(start - 1));
  EXPECT_EQ(cycled(-1), at(start - 2));
  EXPECT_EQ(cycled(-1), at(start));
}

}  // namespace
}  // namespace lumo::commands
