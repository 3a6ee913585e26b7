// The state brought back after start: the chat chosen from the saved one, and the restore over the
// real bridge, once per process, only after onboarding, with a start at login keeping the hub
// closed and the microphone muted.
#include "commands/LastStateRestore.h"

#include "BridgeCommandFixture.h"
#include "TempDir.h"
#include "commands/AppWindows.h"
#include "store/ChatStore.h"
#include "turn/TurnNeighbours.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace lumo::commands {
namespace {

using RestoreJson = nlohmann::json;

records::Session restore_chat(std::string id, std::uint64_t updated, bool hidden = false, bool imported = false) {
  records::Session chat;
  chat.id = std::move(id);
  chat.updated = updated;
  chat.hidden = hidden;
  chat.imported = imported;
  return chat;
}

TEST(PickChatToRestoreTest, SavedChatOrTheNewestVisibleOne) {
  const auto exists = [](std::string_view folder) { return folder == "/p"; };
  const records::LastState saved{"/p", "b", true, true, true, false};
  struct Case {
    records::LastState saved;
    std::vector<records::Session> chats;
    records::LastState picked;
  };
  const Case cases[] = {
      {saved, {restore_chat("a", 5), restore_chat("b", 1)}, {"/p", "b", true, true, true, false}},
      // Hidden since: the newest chat neither hidden nor imported; equal times: the later one.
      {saved,
       {restore_chat("a", 5), restore_chat("b", 9, true), restore_chat("c", 7, false, true), restore_chat("d", 5)},
       {"/p", "d", true, true, true, false}},
      // An imported chat that is not hidden is still the saved one.
      {saved, {restore_chat("a", 5), restore_chat("b", 1, false, true)}, {"/p", "b", true, true, true, false}},
      {{"/p", std::nullopt, false, false, false, true}, {restore_chat("a", 5, false, true)},
       {"/p", std::nullopt, false, false, false, true}},
      // A folder deleted since: nothing of it, and the voice stays off.
      {{"/gone", "b", true, true, true, true}, {}, {std::nullopt, std::nullopt, true, false, true, true}},
      {{std::nullopt, "b", false, true, false, false}, {}, {std::nullopt, std::nullopt, false, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_chat_to_restore(c.saved, exists, c.chats), c.picked);
}

class RecordedRestoreNeeds final : public RestoreNeeds {
 public:
  void set_mic_muted(bool muted) override { calls.push_back(muted ? "muted" : "unmuted"); }
  void set_silent(CommandContext&, bool silent) override { calls.push_back(silent ? "silent" : "spoken"); }
  void restore_pending_review(CommandContext&) override { calls.push_back("review"); }
  void remove_empty_chats_at_start(commands::CommandContext&) override { calls.push_back("clean-up"); }
  bool quitting() override { return quitting_now; }
  std::vector<std::string> calls;
  bool quitting_now = false;
};

class RecordedWindows final : public AppWindows {
 public:
  Result<void> on_window_thread(std::string_view, Job job) override { return job(); }
  Result<void> show_aux_window(std::string_view kind, bool) override {
    shown.push_back(std::string(kind));
    return {};
  }
  std::vector<std::string> shown;
};

class LastStateRestoreTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    std::filesystem::create_directories(project);
    add_last_state_commands(*registry);
    stand_ins.windows = &windows;
    stand_ins.active_chat = &active;
    start_bridge();
  }
  void save_settings(bool onboarded, const std::string& sid) {
    RestoreJson settings = {{"onboarded", onboarded},
                            {"last_state",
                             {{"folder", project.string()},
                              {"sid", sid},
                              {"hub_open", true},
                              {"voice_on", true},
                              {"muted", false},
                              {"silent", true}}}};
    std::filesystem::create_directories(data.config_file_path()->parent_path());
    std::ofstream(*data.config_file_path()) << settings.dump();
  }

  testing::TempDir projects;
  std::filesystem::path project = projects.path() / "shop";
  RecordedRestoreNeeds needs;
  RecordedWindows windows;
  turn::PlainActiveChat active;
};

TEST_F(LastStateRestoreTest, RestoresOnceAndOnlyAfterOnboarding) {
  const std::string sid = store::create_session(data, project.string(), "claude").id;
  save_settings(false, sid);
  LastStateRestore restore(needs, std::nullopt, false, data);
  stand_ins.last_state = &restore;
  EXPECT_EQ(value("last_state_restore", RestoreJson::object()), nullptr);
  // The first call used the process's one restore, even before onboarding.
  save_settings(true, sid);
  EXPECT_EQ(value("last_state_restore", RestoreJson::object()), nullptr);
  EXPECT_TRUE(needs.calls.empty());
  EXPECT_EQ(active.active_chat_id(), std::nullopt);
}

TEST_F(LastStateRestoreTest, BringsBackTheProjectChatAndHub) {
  const std::string sid = store::create_session(data, project.string(), "claude").id;
  save_settings(true, sid);
  LastStateRestore restore(needs, std::nullopt, false, data);
  stand_ins.last_state = &restore;
  EXPECT_EQ(value("last_state_restore", RestoreJson::object()),
            (RestoreJson{{"folder", project.string()},
                         {"sid", sid},
                         {"hub", true},
                         {"voice", true},
                         {"muted", false},
                         {"silent", true}}));
  EXPECT_EQ(active.active_chat_id(), sid);
  EXPECT_EQ(windows.shown, std::vector<std::string>{"hub"});
  EXPECT_EQ(needs.calls, (std::vector<std::string>{"unmuted", "silent", "review", "clean-up"}));
  EXPECT_EQ(value("last_state_restore", RestoreJson::object()), nullptr);
}

// The hub opened (or closed) by the user before the notch bar's page asked: shown again, it would
// take the focus from whatever window the user went on to.
TEST_F(LastStateRestoreTest, AHubTheUserAlreadyOpenedOrClosedIsLeftAsItIs) {
  const std::string sid = store::create_session(data, project.string(), "claude").id;
  for (bool opened : {true, false}) {
    save_settings(true, sid);
    windows.shown.clear();
    LastStateRestore restore(needs, std::nullopt, false, data);
    stand_ins.last_state = &restore;
    if (opened)
      restore.save_last_state_hub_open();
    else
      restore.save_last_state_hub_closed();
    const RestoreJson restored = value("last_state_restore", RestoreJson::object());
    EXPECT_EQ(restored["hub"], opened) << opened;
    EXPECT_EQ(restored["sid"], sid);
    EXPECT_TRUE(windows.shown.empty()) << opened;
  }
}

TEST_F(LastStateRestoreTest, AStartAtLoginKeepsTheHubClosedAndTheMicrophoneMuted) {
  const std::string sid = store::create_session(data, project.string(), "claude").id;
  save_settings(true, sid);
  LastStateRestore restore(needs, std::nullopt, true, data);
  stand_ins.last_state = &restore;
  const RestoreJson restored = value("last_state_restore", RestoreJson::object());
  EXPECT_EQ(restored["hub"], false);
  EXPECT_EQ(restored["muted"], true);
  EXPECT_EQ(restored["sid"], sid);
  EXPECT_TRUE(windows.shown.empty());
  EXPECT_EQ(needs.calls.front(), "muted");
}

records::Session saved_chat(const std::string& folder, std::string id) {
  records::Session chat;
  chat.folder = folder;
  chat.id = std::move(id);
  return chat;
}

TEST_F(LastStateRestoreTest, SavesWhatChangesAndNothingWhileQuitting) {
  LastStateRestore saves(needs, std::nullopt, false, data);
  const auto stored = [&] { return RestoreJson::parse(testing::read_text(*data.config_file_path()))["last_state"]; };
  const auto expected = [](RestoreJson folder, RestoreJson sid, bool hub, bool muted = false) {
    return RestoreJson{{"folder", folder}, {"sid", sid},     {"hub_open", hub},
                       {"voice_on", false}, {"muted", muted}, {"silent", false}};
  };
  // A fresh installation: a save that changes nothing writes nothing, not even the file.
  saves.save_last_state_muted(false);
  saves.save_last_state_hub_closed();
  EXPECT_FALSE(std::filesystem::exists(*data.config_file_path()));
  // Showing the hub writes the whole record, in its order.
  saves.save_last_state_hub_open();
  EXPECT_EQ(testing::read_text(*data.config_file_path()),
            "{\n  \"last_state\": {\n    \"folder\": null,\n    \"sid\": null,\n    \"hub_open\": true,\n"
            "    \"voice_on\": false,\n    \"muted\": false,\n    \"silent\": false\n  }\n}");
  // Muting twice writes once: the file is replaced by each write, so its inode tells.
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(data.config_file_path()->c_str(), &info), 0);
    return info.st_ino;
  };
  const auto before_mute = inode();
  saves.save_last_state_muted(true);
  const auto after_mute = inode();
  saves.save_last_state_muted(true);
  EXPECT_NE(after_mute, before_mute);
  EXPECT_EQ(inode(), after_mute);
  EXPECT_EQ(stored(), expected(nullptr, nullptr, true, true));
  saves.save_last_state_muted(false);

  saves.save_last_state_chat(saved_chat(project.string(), "c1"));
  EXPECT_EQ(stored(), expected(project.string(), "c1", true));
  // The same folder keeps its chat; another folder drops it.
  saves.save_last_state_folder(project.string());
  EXPECT_EQ(stored(), expected(project.string(), "c1", true));
  saves.save_last_state_clear_chat();
  EXPECT_EQ(stored(), expected(project.string(), nullptr, true));
  saves.save_last_state_chat(saved_chat(project.string(), "c1"));
  saves.save_last_state_folder("/elsewhere");
  EXPECT_EQ(stored(), expected("/elsewhere", nullptr, true));

  // A save that changes nothing leaves the file as it is, byte for byte.
  const std::string spaced = R"({"theme": "dark", "last_state": {"folder": "/elsewhere", "sid": null, "hub_open": true}})";
  testing::write_text(*data.config_file_path(), spaced);
  saves.save_last_state_hub_open();
  saves.save_last_state_folder("/elsewhere");
  EXPECT_EQ(testing::read_text(*data.config_file_path()), spaced);

  // From the quit on, closing the hub and stopping the voice leave them recorded as they were.
  saves.save_last_state_voice_on();
  needs.quitting_now = true;
  saves.save_last_state_hub_closed();
  saves.save_last_state_voice_off();
  saves.save_last_state_chat(saved_chat(project.string(), "c2"));
  const RestoreJson kept = RestoreJson::parse(testing::read_text(*data.config_file_path()));
  EXPECT_EQ(kept["theme"], "dark");
  EXPECT_EQ(kept["last_state"]["hub_open"], true);
  EXPECT_EQ(kept["last_state"]["voice_on"], true);
  EXPECT_EQ(kept["last_state"]["sid"], nullptr);
}

// Saves on two threads at once each keep their change: the record is changed under the settings
// file's lock, never written back from a copy read before another save.
TEST_F(LastStateRestoreTest, SavesOnTwoThreadsKeepBothChanges) {
  LastStateRestore saves(needs, std::nullopt, false, data);
  for (int round = 0; round < 4; ++round) {
    std::thread mutes([&] {
      for (int i = 0; i < 10; ++i) saves.save_last_state_muted(i % 2 == round % 2);
    });
    std::thread silences([&] {
      for (int i = 0; i < 10; ++i) saves.save_last_state_silent(i % 2 == round % 2);
    });
    mutes.join();
    silences.join();
    const records::LastState state = records::read_last_state(data.read_config());
    EXPECT_EQ(state.muted, round % 2 == 1);
    EXPECT_EQ(state.silent, round % 2 == 1);
  }
}

}  // namespace
}  // namespace lumo::commands
