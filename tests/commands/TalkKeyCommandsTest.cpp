// The talk key's commands over the program's real talk key (its microphone side made as the
// application makes it, a desktop that reports no keys and has no key watch to give), and the
// same commands in a program without a talk key.
#include "commands/TalkKeyCommands.h"

#include "CommandFixture.h"
#include "QuietVoice.h"
#include "commands/AppSettingsCommands.h"
#include "platform/DataFolder.h"
#include "platform/KeyInput.h"
#include "voice/audio/MicState.h"
#include "voice/audio/TalkSlot.h"
#include "voice/audio/MicBlock.h"
#include "voice/talkkey/TalkKey.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <optional>

namespace lumo::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class TalkKeyCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_talk_key_commands(*registry);
    add_app_settings_commands(*registry);
    shell->listen("lumo://fn-key-changed", [this](const shell::Event&) { key_changes.fetch_add(1); });
  }
  // The base is torn down while the talk key still exists, because stand_ins.talk_key points into
  // the optional that reset empties.
  void TearDown() override {
    CommandFixture::TearDown();
    talk_key.reset();
  }

  // The key watch factory fails whenever it is called, so a talk key made here can be enabled but
  // not armed. emplace has to come before the pointer is taken, since the pointer refers to the
  // value held in the optional.
  void make_talk_key() {
    talk_key.emplace(voice::TalkKeyParts{.data = data,
                                         .slot = slot,
                                         .devices = *stand_ins.voice_devices,
                                         .release_ms = release_ms,
                                         .input = input,
                                         .clock = clock,
                                         .log = log},
                     platform::KeyInputOptions{},
                     [](platform::KeyInputHandler&, platform::KeyInputOptions) -> Result<std::unique_ptr<platform::KeyWatch>> {
                       return Error("no key watch in this test");
                     });
    stand_ins.talk_key = &*talk_key;
  }

  // A refused command marks the test failed but doesn't stop it: the caller gets a null Json. A
  // later comparison with nullptr would then still match, so the EXPECT_TRUE here is what catches
  // the refusal.
  Json value(const std::string& command, const Json& args = Json::object()) {
    testing::Reply reply = call(command, args.dump());
    EXPECT_TRUE(reply.ok) << command << ": " << reply.body;
    return reply.ok ? Json::parse(reply.body) : Json();
  }
  // The body comes back unparsed, so callers compare the exact error text.
  std::string error(const std::string& command, const Json& args) {
    testing::Reply reply = call(command, args.dump());
    EXPECT_FALSE(reply.ok) << command << " answered " << reply.body;
    return reply.body;
  }

  voice::audio::TalkEpoch epoch;
  voice::live::VoiceActivityFlags flags;
  std::atomic<bool> held{false};
  voice::audio::MicWake wake;
  // The slot is built from the members above it, so they must be declared first. talk_key comes
  // after slot, release_ms and input for the same reason.
  voice::TalkSlot slot{clock, epoch, flags, held, wake};
  std::atomic<std::uint64_t> release_ms{0};
  testing::stand_in::NoKeysDown input;
  std::optional<voice::TalkKey> talk_key;
  std::atomic<int> key_changes{0};
};

TEST_F(TalkKeyCommandsTest, TheStatusReadsTheSettingsWithOrWithoutATalkKey) {
  const Json defaults = {{"enabled", false}, {"trusted", true}, {"armed", false}, {"system_conflict", false},
                         {"key_label", "Right Ctrl"}};
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(value("fn_key_status").dump(), defaults.dump());
  EXPECT_EQ(value("talk_key_get"), (Json{{"key", "rctrl"}, {"label", "Right Ctrl"}, {"wait_ms", 500}}));
  make_talk_key();
  EXPECT_EQ(value("fn_key_status").dump(), defaults.dump());

  // Switched on, the key that can't be watched is still not armed; asking again re-arms and
  // answers true whatever came of it.
  ASSERT_TRUE(data.write_config_value("fn_key", true));
  EXPECT_EQ(value("fn_key_request_trust"), true);
  EXPECT_EQ(value("fn_key_status")["enabled"], true);
  EXPECT_EQ(value("fn_key_status")["armed"], false);
  // A setting that is not a boolean is off.
  ASSERT_TRUE(data.write_config_value("fn_key", "true"));
  EXPECT_EQ(value("fn_key_status")["enabled"], false);
}

TEST_F(TalkKeyCommandsTest, RecordingChecksTheKeysAndAnnouncesOnlyANewKey) {
  make_talk_key();
  struct Refused {
    Json keys;
    std::string error;
  };
  // The rows cover both count limits (none, and three where two are allowed), then values that
  // don't fit an unsigned 32-bit integer. 4294967296 is 2^32, one past the largest that fits. The
  // last row passes a string in place of the array.
  const Refused refused[] = {
      {Json::array(), "Press a key."},
      {Json::array({65, 66, 67}), "Two keys at most."},
      {Json::array({-1}), "invalid args `keys` for command `talk_key_record`: invalid value: integer `-1`, expected u32"},
      {Json::array({1.5}), "invalid args `keys` for command `talk_key_record`: invalid type: floating point `1.5`, "
                           "expected u32"},
      {Json::array({4294967296}), "invalid args `keys` for command `talk_key_record`: invalid value: integer "
                                  "`4294967296`, expected u32"},
      {"124", "invalid args `keys` for command `talk_key_record`: invalid type: string \"124\", expected a sequence"},
  };
  for (const Refused& row : refused)
    EXPECT_EQ(error("talk_key_record", {{"keys", row.keys}}), row.error) << row.keys.dump();
  // Six refusals must leave no trace: no event was sent and the default key still stands.
  EXPECT_EQ(key_changes.load(), 0);
  EXPECT_EQ(value("talk_key_get")["key"], "rctrl");

  // The inner braces make a one-element array, so the command receives {"keys":[124]}.
  const Json recorded = value("talk_key_record", {{"keys", {124}}});
  EXPECT_EQ(recorded, value("talk_key_get"));
  // The stored name itself isn't pinned, only that it differs from the default and that the reply,
  // talk_key_get and the config agree on it.
  EXPECT_NE(recorded["key"], "rctrl");
  EXPECT_EQ(data.read_config()["talk_key"], recorded["key"]);
  EXPECT_EQ(key_changes.load(), 1);
}

TEST_F(TalkKeyCommandsTest, SavingATalkKeySettingReArmsAndAnnouncesIt) {
  make_talk_key();
  // These values equal the defaults the status test reads, so the three events counted below show
  // that saving announces the setting even when its value stays the same.
  const std::pair<const char*, Json> saved[] = {{"fn_key", false}, {"talk_key", "rctrl"}, {"talk_key_wait_ms", 500}};
  for (const auto& [key, setting] : saved)
    EXPECT_EQ(value("lumo_config_set", {{"key", key}, {"value", setting}}), nullptr);
  EXPECT_EQ(key_changes.load(), 3);
  // The name must match exactly: fn_keys is saved without an error but sends no event, so the
  // count stays at 3.
  EXPECT_EQ(value("lumo_config_set", {{"key", "fn_keys"}, {"value", true}}), nullptr);
  EXPECT_EQ(key_changes.load(), 3);
}

TEST_F(TalkKeyCommandsTest, EachPushToTalkReleaseStoresItsTime) {
  make_talk_key();
  // This is the flag of the same devices the talk key was built with, so it shows a press or
  // release as soon as the command returns.
  std::atomic<bool>& talking = stand_ins.voice_devices->mic_status().talk_key_active;
  EXPECT_EQ(value("voice_ptt", {{"down", true}}), nullptr);
  EXPECT_TRUE(talking.load());
  EXPECT_EQ(release_ms.load(), 0u);

  EXPECT_EQ(value("voice_ptt", {{"down", false}}), nullptr);
  EXPECT_FALSE(talking.load());
  const std::uint64_t first = release_ms.load();
  EXPECT_EQ(first, clock.now_unix_ms());
  // The second release has no press before it and still stores its time. The clock moves only by
  // the 250 ms given here, so the exact sum can be expected.
  clock.advance(250ms);
  EXPECT_EQ(value("voice_ptt", {{"down", false}}), nullptr);
  EXPECT_EQ(release_ms.load(), first + 250);

  // The windows' keys and the recording flag go to the talk key; none of them fails.
  EXPECT_EQ(value("talk_key_window", {{"vk", 163}, {"down", true}, {"at", 1.7e12}}), nullptr);
  EXPECT_EQ(value("talk_key_window_blur"), nullptr);
  EXPECT_EQ(value("talk_key_recording", {{"on", true}}), nullptr);
  EXPECT_EQ(value("talk_key_recording", {{"on", false}}), nullptr);
}

}  // namespace
}  // namespace lumo::commands
