// The chat actions of the voice's tools: the switch to a chat the voice named, and the checks
// before a chat is started from a GitHub item.
#include "turn/ChatOperations.h"

#include "CommandFixture.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "turn/TurnNeighbours.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;

// Calls the voice's functions directly on the context's turn part, without going through a
// command, and reads the outcome from the returned Result and from `active`.
class VoiceChatActionsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.active_chat = &active;
    // The context has to be wired again after the pointer changes, so that the turn functions
    // reach this test's `active`.
    stand_ins.rewire();
    // The name "One" is how the voice refers to the project; the replies and the lookup below
    // depend on it, not on the folder's path.
    ASSERT_TRUE(data.write_config_value("recent_projects",
                                        ordered_json::array({{{"folder", folder()}, {"name", "One"}}})));
    // The chat gets no workspace id, which is why the replies place it under "One/root".
    records::Session chat;
    chat.id = "a1";
    chat.title = "Fix login";
    chat.harness = "claude";
    chat.updated = 10;
    store::save_session(data, folder(), chat);
  }
  std::string folder() const { return project.path().string(); }

  testing::TempDir project;
  turn::PlainActiveChat active;
};

TEST_F(VoiceChatActionsTest, TheChatTheVoiceNamedBecomesTheActiveOne) {
  // The spaces around the id are dropped before the lookup, so " a1 " finds the chat a1.
  Result<std::string> opened = turn::open_project_by_voice(context->turn, " a1 ");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, "Now talking to One/root \"Fix login\" — say goodbye briefly; its own voice takes over.");
  EXPECT_EQ(active.active_chat_id(), std::optional<std::string>("a1"));

  // With voice_router on, the same switch succeeds with another sentence: the reply no longer asks
  // the voice to say goodbye and hand over.
  ASSERT_TRUE(data.write_config_value("voice_router", true));
  opened = turn::open_project_by_voice(context->turn, "a1");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, "Current session is now One/root \"Fix login\".");

  // An unknown id and a blank one get different advice. "  " is empty once trimmed, so it counts
  // as no chat named, while "zz" is looked up and not found.
  const struct {
    const char* target;
    const char* error;
  } refused[] = {
      {"zz", "Not switched: no chat has the id \"zz\" — ask the user which chat they mean, and pass its id from "
             "list_targets or find_target."},
      {"  ", "Not switched: no chat was named — ask the user which chat they mean (list_targets lists them)."},
  };
  for (const auto& row : refused) {
    Result<std::string> no = turn::open_project_by_voice(context->turn, row.target);
    ASSERT_FALSE(no) << row.target;
    EXPECT_EQ(no.error().message(), row.error);
  }
}

TEST_F(VoiceChatActionsTest, AStartFromGithubNeedsAKindANumberAndAKnownProject) {
  // Each row fails for one reason: an unknown kind, then 0, which counts as no number, then a
  // project that isn't listed. The last row has a valid kind and number, so it gets as far as the
  // project's name.
  const struct {
    const char* project;
    const char* kind;
    std::uint64_t number;
    const char* error;
  } rows[] = {
      {"One", "bug", 12, "need kind (pr | issue) and the number from find_target"},
      {"One", "pr", 0, "need kind (pr | issue) and the number from find_target"},
      {"Nope", "issue", 3, "No project is called \"Nope\" — ask the user which project they mean."},
  };
  for (const auto& row : rows) {
    Result<turn::VoiceStartedChat> started = turn::new_chat_for_voice(context->turn, row.project, row.kind, row.number);
    ASSERT_FALSE(started) << row.project << " " << row.kind;
    EXPECT_EQ(started.error().message(), row.error);
  }
  EXPECT_EQ(store::list_sessions(data, folder()).size(), 1u);  // nothing was started
}

}  // namespace
}  // namespace lumo::commands
