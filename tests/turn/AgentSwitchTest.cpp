/*
 * Checks how a handoff note and the user's trimmed message join into one first message, where a
 * blank message counts as none, and how stored agent names become ids.
 */
#include "turn/AgentSwitch.h"

#include <gtest/gtest.h>

namespace lumo::turn {
namespace {

TEST(AgentSwitch, FirstMessage) {
  EXPECT_EQ(handoff_first_message("Note.", "  hi there \n"), "Note.Now the user's message:\nhi there");
  EXPECT_EQ(handoff_first_message("Note.", "   "), "Note.");
  EXPECT_EQ(handoff_first_message("Note.", std::nullopt), "Note.");
  EXPECT_EQ(handoff_first_message("", " hi "), "hi");
  EXPECT_EQ(handoff_first_message("", std::nullopt), "");
}

TEST(AgentSwitch, ChatAgentIds) {
  std::vector<records::Session> chats(4);
  chats[0].harness = "codex";
  // An unknown name is skipped, so four chats give three ids; order and the repeated Codex are
  // kept.
  chats[1].harness = "nobody";
  chats[2].harness = "antigravity";
  chats[3].harness = "codex";
  EXPECT_EQ(chat_agent_ids(chats), (std::vector<records::HarnessId>{records::HarnessId::Codex, records::HarnessId::Gemini,
                                                                    records::HarnessId::Codex}));
}

}  // namespace
}  // namespace lumo::turn
