// The talk key's settings: the stored forms it reads and writes, the keys it refuses and why, the
// names it shows and the wait's limits.
#include "TalkKeyRig.h"

#include "voice/talkkey/TalkKeySetting.h"

#include "platform/Settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::talkkey {
namespace {

using Json = nlohmann::ordered_json;

TEST(TalkKeySettingTest, StoredFormsReadBackAsTheirKeyAndAnythingUnusableIsRightCtrl) {
  struct Case {
    Json talk_key;
    std::string stored;
    std::string label;
  };
  const Case cases[] = {
      {nullptr, "rctrl", "Right Ctrl"},
      {"rctrl", "rctrl", "Right Ctrl"},
      {"ralt", "ralt", "Right Alt"},
      {"ctrl_win", "ctrl_win", "Ctrl+Super"},
      {"x1", "x1", "Mouse button X1"},
      {"x2", "x2", "Mouse button X2"},
      {"keys:162", "keys:162", "Left Ctrl"},
      {"keys: 17 + 124 ", "keys:17+124", "Ctrl+F13"},
      {"keys:91+17", "keys:91+17", "Super+Ctrl"},
      {"keys:17++124", "rctrl", "Right Ctrl"},
      {"keys:", "rctrl", "Right Ctrl"},
      {"keys:abc", "rctrl", "Right Ctrl"},
      {"keys:112", "rctrl", "Right Ctrl"},  // F1 is refused
      {"keys:99999999999", "rctrl", "Right Ctrl"},
      {"lctrl", "rctrl", "Right Ctrl"},
      {17, "rctrl", "Right Ctrl"},
  };
  for (const Case& c : cases) {
    Json config = Json::object();
    if (!c.talk_key.is_null()) config["talk_key"] = c.talk_key;
    const TalkKeyChoice choice = read_talk_key(platform::settings_from(config)).choice;
    EXPECT_EQ(talk_key_setting_text(choice), c.stored) << c.talk_key.dump();
    EXPECT_EQ(talk_key_label(choice), c.label) << c.talk_key.dump();
  }
}

TEST(TalkKeySettingTest, TheWaitIsRoundedAndKeptWithinItsLimits) {
  const std::pair<Json, std::uint64_t> cases[] = {
      {nullptr, 500}, {150, 200},  {2600, 2000}, {333.5, 334},  {"700", 500}, {-40, 200},
      {1999.4, 1999}, {1999.5, 2000}, {800, 800}, {true, 500}, {18446744073709551615ull, 2000},
  };
  for (const auto& [wait, expected] : cases) {
    Json config = {{"talk_key", "rctrl"}};
    if (!wait.is_null()) config["talk_key_wait_ms"] = wait;
    EXPECT_EQ(read_talk_key(platform::settings_from(config)).wait_ms, expected) << wait.dump();
  }
  EXPECT_EQ(read_talk_key(platform::settings_from(Json::array())).wait_ms, 500u);
}

TEST(TalkKeySettingTest, TheCheckerAcceptsKeysThatCantTypeOrActAndSaysWhyForTheRest) {
  struct Case {
    std::vector<std::uint32_t> keys;
    std::string stored_or_refusal;
  };
  const Case cases[] = {
      {{}, "Press a key."},
      {{162, 124, 16}, "Two keys at most."},
      {{163}, "rctrl"},
      {{162}, "keys:162"},
      {{165}, "ralt"},
      {{19}, "keys:19"},
      {{135}, "keys:135"},
      {{65}, "That key types on its own. Pick one that doesn't, like Right Ctrl or F13."},
      {{160}, "Shift on its own turns on Sticky Keys when pressed five times, and some apps act on it. Pick another key."},
      {{164}, "Left Alt on its own opens an app's menu bar. Pick another key, like Right Alt or Right Ctrl."},
      {{20}, "That key switches something on and off (Caps Lock, Num Lock, Scroll Lock). Pick another key."},
      {{27}, "Esc closes things on its own. Pick another key."},
      {{46}, "That key moves the cursor or edits text on its own. Pick another key, like Right Ctrl or F13."},
      {{44}, "Print Screen takes a screenshot on its own. Pick another key."},
      {{92}, "The Super key alone opens the desktop's overview or menu. Use it with Ctrl, as Ctrl+Super."},
      {{93}, "The Menu key opens the right-click menu on its own. Pick another key."},
      {{112}, "F1 to F12 do something in most apps (F1 opens help, F5 reloads). Pick F13 to F24, or Right Ctrl."},
      {{175}, "Media, volume and browser keys act on their own. Pick another key."},
      {{17}, "Lumo can't use that key. Pick Right Ctrl, Left Ctrl, Right Alt, F13 to F24 or Pause."},
      {{163, 17}, "Those are the same key."},
      {{17, 67},
       "A combination with a letter, digit, Space, Enter or Tab is a shortcut or types. Use Ctrl+Super, or Ctrl, Shift or "
       "Alt with F13 to F24."},
      {{163, 91}, "ctrl_win"},
      {{92, 162}, "keys:91+17"},
      {{160, 124}, "keys:16+124"},
      {{165, 130}, "keys:18+130"},
      {{162, 165}, "Ctrl+Alt is AltGr on many keyboards and part of Ctrl+Alt+Del. Pick another combination."},
      {{163, 160}, "Alt+Shift and Ctrl+Shift switch the keyboard layout. Pick another combination, like Ctrl+Super."},
      {{91, 124}, "The desktop uses Super with that key itself. Pick Ctrl+Super, Shift+Super or Alt+Super."},
      {{164, 115}, "Alt+F4 closes the window. Pick another combination."},
      {{112, 113},
       "That combination is a shortcut or acts on its own. Use Ctrl+Super, Shift+Super, Alt+Super, or Ctrl, Shift or "
       "Alt with F13 to F24."},
  };
  for (const Case& c : cases) {
    const auto checked = check_talk_key(c.keys);
    const std::string got = std::holds_alternative<TalkKeyChoice>(checked)
                                ? talk_key_setting_text(std::get<TalkKeyChoice>(checked))
                                : std::get<std::string>(checked);
    EXPECT_EQ(got, c.stored_or_refusal) << ::testing::PrintToString(c.keys);
  }
}

TEST(TalkKeySettingTest, KeyNames) {
  const std::pair<TalkKeyChoice, std::string> cases[] = {
      {{{160, 124}, 0}, "Left Shift+F13"}, {{{16, 124}, 0}, "Shift+F13"},   {{{92}, 0}, "Super"},
      {{{7}, 0}, "Key 0x07"},              {{{0x1AB}, 0}, "Key 0x1AB"},    {{{135}, 0}, "F24"},
      {{{179}, 0}, "Play/Pause"},          {{{33, 34}, 0}, "Page Up+Page Down"},
  };
  for (const auto& [choice, label] : cases) EXPECT_EQ(talk_key_label(choice), label);
}

TEST(TalkKeySettingTest, RecordingStoresTheFoldedPairAndARefusalChangesNothing) {
  testing::TalkKeyRig rig(nlohmann::ordered_json{{"fn_key", false}});
  rig.start();
  auto refused = rig.talk_key->record({163, 160});
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "Alt+Shift and Ctrl+Shift switch the keyboard layout. Pick another combination, like Ctrl+Super.");
  EXPECT_EQ(rig.talk_key->status().key, "rctrl");

  auto saved = rig.talk_key->record({160, 124});
  ASSERT_TRUE(std::holds_alternative<TalkKeyStatus>(saved));
  EXPECT_EQ(talk_key_json(std::get<TalkKeyStatus>(saved)), R"({"key":"keys:16+124","label":"Shift+F13","wait_ms":500})");
  EXPECT_EQ(rig.data.read_config()["talk_key"], "keys:16+124");
  EXPECT_EQ(std::get<std::string>(rig.talk_key->record({92})),
            "The Super key alone opens the desktop's overview or menu. Use it with Ctrl, as Ctrl+Super.");
  auto ctrl_win = rig.talk_key->record({162, 91});
  EXPECT_EQ(std::get<TalkKeyStatus>(ctrl_win).label, "Ctrl+Super");
  EXPECT_EQ(std::get<TalkKeyStatus>(rig.talk_key->record({91, 17})).key, "keys:91+17");
}

}  // namespace
}  // namespace lumo::voice::talkkey
