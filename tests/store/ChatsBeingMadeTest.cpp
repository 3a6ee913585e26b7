// The marks of chats being made against the sweep's claims: a marked chat can't be claimed until
// its last mark goes, a moved guard keeps the mark, and a claimed chat is claimed once.
#include "store/ChatsBeingMade.h"

#include "StoreFixture.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace lumo::store {
namespace {

bool claimable(ChatsBeingMade& registry, std::string_view sid) {
  return registry.claim_for_removal(sid).has_value();
}

TEST(ChatsBeingMadeTest, AChatIsClaimedOnlyWhenNoMarkIsLeft) {
  ChatsBeingMade registry;
  ChatsBeingMade::Making first = registry.mark("chat-1");
  ChatsBeingMade::Making second = registry.mark("chat-1");
  EXPECT_FALSE(claimable(registry, "chat-1"));
  EXPECT_TRUE(claimable(registry, "chat-2")) << "a mark holds its own chat only";

  // A moved guard carries the mark, the one moved from holds nothing, and a guard released twice
  // takes nothing of another's mark.
  ChatsBeingMade::Making moved = std::move(first);
  first.release();
  second.release();
  second.release();
  EXPECT_FALSE(claimable(registry, "chat-1"));
  moved.release();
  EXPECT_TRUE(claimable(registry, "chat-1"));

  // A claim held refuses a second one; once it ends the chat can be marked and claimed again.
  {
    std::optional<ChatsBeingMade::Removal> claim = registry.claim_for_removal("chat-1");
    ASSERT_TRUE(claim.has_value());
    EXPECT_FALSE(claimable(registry, "chat-1"));
  }
  {
    ChatsBeingMade::Making again = registry.mark("chat-1");
    EXPECT_FALSE(claimable(registry, "chat-1"));
  }
  EXPECT_TRUE(claimable(registry, "chat-1"));
}

// A chat made with the registry is saved under its mark, which goes with the record's guard.
TEST_F(StoreTest, ANewChatIsMarkedFromItsFirstSave) {
  ChatsBeingMade registry;
  std::optional<ChatInMaking> made = create_session(registry, data, folder, "claude");
  const std::string sid = made->record.id;
  EXPECT_TRUE(load_session(data, folder, sid).has_value());
  EXPECT_FALSE(claimable(registry, sid));
  made.reset();
  EXPECT_TRUE(claimable(registry, sid));
}

}  // namespace
}  // namespace lumo::store
