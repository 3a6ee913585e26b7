#include "workspace/PullRequestWork.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::workspace {
namespace {

TEST(PrDraftReplyTest, FindsTheObjectInTheAgentsReply) {
  struct Case {
    std::string reply;
    bool found;
  } cases[] = {
      {"```json\n{\"title\": \"A\"}\n```", true},
      {"Sure! Here it is: {\"title\": \"A\"} Hope that helps.", true},
      {"```\n{\"title\": \"A\"}```", true},
      {"no object here", false},
      {"} backwards {", false},
      {"[1, 2]", false},
      {"{not json}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(draft_object_in_reply(c.reply).has_value(), c.found) << c.reply;
}

}  // namespace
}  // namespace lumo::workspace
