/*
 * Pins the number and name of four triggers, so reordering the enum or renaming one fails here.
 */
#include "records/EmptyChatTrigger.h"

#include <gtest/gtest.h>

namespace lumo::records {
namespace {

TEST(EmptyChatTrigger, Names) {
  struct Case {
    EmptyChatTrigger trigger;
    int value;
    const char* name;
  };
  const Case cases[] = {{EmptyChatTrigger::Visit, 0, "Visit"},
                        {EmptyChatTrigger::HubClosed, 1, "HubClosed"},
                        {EmptyChatTrigger::Quit, 2, "Quit"},
                        {EmptyChatTrigger::Start, 3, "Start"}};
  // The name is compared as text, next to the enum's underlying number, so each can fail on its
  // own.
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.trigger), c.value);
    EXPECT_EQ(empty_chat_trigger_name(c.trigger), c.name);
  }
}

}  // namespace
}  // namespace lumo::records
