/*
 * Runs accepted and refused samples through the two id checks, one for chat ids and one for agent
 * session ids. Both refuse the empty text and 129 characters.
 */
#include "base/Ids.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo::base {
namespace {

using namespace std::string_literals;

TEST(Ids, ChatIds) {
  struct Row {
    std::string id;
    bool valid;
  };
  const Row rows[] = {
      {"abc_DEF-123", true},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a.b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\0b"s, false},
      {"a\nb", false},
      {"\x7f", false},
      {"a b", false},
      {"%2e%2e", false},
      {"caf\u00e9", false},
  };
  for (const Row& row : rows) {
    // PrintToString escapes control bytes, so a failing row can be read in the trace.
    SCOPED_TRACE(::testing::PrintToString(row.id));
    EXPECT_EQ(is_valid_chat_id(row.id), row.valid);
  }
}

TEST(Ids, AgentSessionIds) {
  // The ids the agents really give, and ones a command line would read as options.
  for (const char* id : {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "ses_d71e308c6ffeUoh67NR8vJJG2P", "_x"})
    EXPECT_TRUE(is_valid_agent_session_id(id)) << id;
  // A dash in first place is refused, while the dashes inside the UUID above are fine.
  for (const std::string& id : {""s, "-x"s, "--dangerously-skip-permissions"s, "a b"s, "a/../b"s, std::string(129, 'a')})
    EXPECT_FALSE(is_valid_agent_session_id(id)) << ::testing::PrintToString(id);
}

}  // namespace
}  // namespace lumo::base
