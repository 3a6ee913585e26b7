// The hub's commands over the real bridge: the hand-overs answered once, the attention list and
// the cached link icons.
#include "commands/HubCommands.h"

#include "BridgeCommandFixture.h"
#include "commands/HubHandOver.h"
#include "records/LinkIcon.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "surfaces/Attention.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace lumo::commands {
namespace {

using HubJson = nlohmann::json;

class HubCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    // The commands and the hand-over are in place before the bridge starts, so no call can come in
    // ahead of them.
    add_hub_commands(*registry);
    stand_ins.hub = &hub;
    start_bridge();
  }

  // Tests queue on this object directly, and the commands take from it through the bridge.
  HubHandOver hub;
};

TEST_F(HubCommandsTest, EachHandOverIsAnsweredOnceThenNull) {
  // With nothing queued, the commands that hand over a value answer null. The report is a bare
  // flag, so its empty answer is false.
  EXPECT_EQ(value("hub_take_settings_page", HubJson::object()), nullptr);
  EXPECT_EQ(value("hub_take_report", HubJson::object()), false);

  // All four are queued before any is taken, which shows that each kind waits in a place of its
  // own and does not push out another.
  hub.queue_settings_page("voice");
  hub.queue_open_chat({"/p", "chat-1", "board"});
  hub.queue_new_project("/new");
  hub.queue_report();
  EXPECT_EQ(value("hub_take_settings_page", HubJson::object()), "voice");
  EXPECT_EQ(value("hub_take_open_chat", HubJson::object()), (HubJson{{"folder", "/p"}, {"sid", "chat-1"}, {"via", "board"}}));
  EXPECT_EQ(value("hub_take_new_project", HubJson::object()), "/new");
  EXPECT_EQ(value("hub_take_report", HubJson::object()), true);
  for (const char* command : {"hub_take_settings_page", "hub_take_open_chat", "hub_take_new_project"})
    EXPECT_EQ(value(command, HubJson::object()), nullptr) << command;
  EXPECT_EQ(value("hub_take_report", HubJson::object()), false);

  // A later hand-over replaces one not taken yet.
  hub.queue_new_project("/a");
  // There is one place per kind, not a line of them: "/a" is lost and only "/b" is handed over.
  hub.queue_new_project("/b");
  EXPECT_EQ(value("hub_take_new_project", HubJson::object()), "/b");
}

TEST_F(HubCommandsTest, AttentionListDecodesItsFolders) {
  // An empty list of folders is a valid question with an empty answer, unlike a missing one, which
  // is an error below.
  EXPECT_EQ(value("attention_list", {{"folders", HubJson::array()}}), HubJson::array());
  EXPECT_EQ(value("attention_list", {{"folders", {home.path().string()}}}), HubJson::array());
  struct Case {
    HubJson args;
    std::string error;
  };
  // The list is decoded strictly: one wrong element refuses the whole call, and a lone string is
  // not taken as a list of one.
  const Case cases[] = {
      {HubJson::object(), "invalid args `folders` for command `attention_list`: command attention_list missing required key folders"},
      {{{"folders", {"/a", 5}}}, "invalid args `folders` for command `attention_list`: invalid type: integer `5`, expected a string"},
      {{{"folders", "/a"}}, "invalid args `folders` for command `attention_list`: invalid type: string \"/a\", expected a sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("attention_list", c.args), c.error) << c.args.dump();
}

// The waiting chats of the named projects: the chats a card raised, and the blocked chats the
// project's first scan finds; the chats of other projects are left out.
TEST_F(HubCommandsTest, AttentionListGivesTheWaitingChatsOfTheFolders) {
  const std::filesystem::path a = home.path() / "a", b = home.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  // Nothing in this chat's transcript makes it wait; it is listed only because of the
  // notify_attention call below.
  const std::string carded = store::create_session(data, a.string(), "claude").id;
  const std::string blocked = store::create_session(data, a.string(), "claude").id;
  // Written before the first attention_list call, so that the scan of the project made then can
  // find it. No notify_attention call is made for this chat.
  store::append_transcript_entry(data, a.string(), blocked, HubJson{{"kind", "login_needed"}});
  store::create_session(data, a.string(), "claude");  // waits for nothing
  const std::string in_b = store::create_session(data, b.string(), "codex").id;
  surfaces::AttentionMap& attention = *stand_ins.attention;
  attention.notify_attention(a.string(), carded, turn::AttentionNeed::Permission);
  attention.notify_attention(b.string(), in_b, turn::AttentionNeed::Answer);

  // The ids are generated and the test relies on no order in the answer, so both sides are sorted
  // before they are compared. The list is taken by value, which leaves the caller's own untouched.
  auto sorted = [](HubJson list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(sorted(value("attention_list", {{"folders", {a.string()}}})), sorted(HubJson{carded, blocked}));
  EXPECT_EQ(sorted(value("attention_list", {{"folders", {a.string(), b.string()}}})),
            sorted(HubJson{carded, blocked, in_b}));
  // This folder was never created: an unknown project gives an empty list, not an error.
  EXPECT_EQ(value("attention_list", {{"folders", {(home.path() / "c").string()}}}), HubJson::array());
  // Clearing goes by chat id alone, without the folder. The blocked chat is not cleared and
  // remains as the only one waiting.
  attention.clear_attention(carded);
  attention.clear_attention(in_b);
  EXPECT_EQ(value("attention_list", {{"folders", {a.string(), b.string()}}}), (HubJson{blocked}));
}

TEST_F(HubCommandsTest, FaviconAllGivesTheFreshIconsOnly) {
  EXPECT_EQ(value("favicon_all", HubJson::object()), HubJson::object());

  const std::uint64_t now = 1'800'000'000;
  // The clock is set in milliseconds while the icon entries count seconds, hence the factor of
  // 1000.
  clock.set_wall(now * 1000);
  const std::filesystem::path folder = home.path() / ".lumo" / "favicons";
  std::filesystem::create_directories(folder);
  // Entries go through the record's own writer, so the files have the form the command reads.
  auto put = [&](const std::string& name, const records::link_icon::IconCacheEntry& entry) {
    testing::write_text(folder / name, records::write_link_icon_entry(entry));
  };
  put("fresh.example.org.json", records::found_icon_entry("image/png", "PNG", now - 100));
  // Exactly kIconFreshSeconds old is already too old: the limit itself does not count as fresh.
  put("old.example.org.json", records::found_icon_entry("image/png", "PNG", now - records::kIconFreshSeconds));
  // Fresh, but it records that the site has no icon, so there is nothing to give.
  put("none.example.org.json", records::no_icon_entry(now));
  // A valid entry without the .json ending adds no key to the answer.
  put("fresh.example.org.txt", records::found_icon_entry("image/png", "PNG", now));
  // A file that cannot be parsed is passed over and does not spoil the answer for the others.
  testing::write_text(folder / "broken.example.org.json", "{not json");

  // The key is the file name without .json, and the value is a data URL built from the stored type
  // and bytes: the three bytes "PNG" are UE5H in base64.
  EXPECT_EQ(value("favicon_all", HubJson::object()), (HubJson{{"fresh.example.org", "data:image/png;base64,UE5H"}}));
}

}  // namespace
}  // namespace lumo::commands
