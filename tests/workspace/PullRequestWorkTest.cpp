/*
 * Checks how an agent's free-form reply becomes the text of a pull request. One function looks for
 * a JSON object in the reply; the other takes the title, body and commit message from it and fills
 * each gap from the fallback title and the diff summary.
 */
#include "workspace/PullRequestWork.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::workspace {
namespace {

TEST(PrDraftReplyTest, FindsTheObjectInTheAgentsReply) {
  // The object may stand in a code fence or between sentences. The failing cases differ: "}
  // backwards {" has its braces in the wrong order, "[1, 2]" is valid JSON but no object, and
  // "{not json}" has the braces but doesn't parse.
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

TEST(PrDraftReplyTest, WhatTheReplyLeavesOutComesFromTheFallbacks) {
  // The fallback body, put together from the title "Fix login" and the change summary in a code
  // fence.
  const std::string summary = "## Summary\n\nFix login\n\n```\n 2 files changed\n```";
  struct Case {
    std::optional<std::string> reply;
    // A value that is blank, missing or not a text, such as the 7, gives way to its fallback on
    // its own. "drafted" tells whether an object was found at all, so it stays true when only the
    // title came from the reply.
    nlohmann::ordered_json want;
  } cases[] = {
      {"```json\n{\"title\": \"  Tidy the form  \", \"body\": \" \"}\n```",
       {{"title", "Tidy the form"}, {"body", summary}, {"commit_message", "Fix login"}, {"drafted", true}}},
      {"} then {\"title\": \"x\"",
       {{"title", "Fix login"}, {"body", summary}, {"commit_message", "Fix login"}, {"drafted", false}}},
      {std::nullopt, {{"title", "Fix login"}, {"body", summary}, {"commit_message", "Fix login"}, {"drafted", false}}},
      {"{\"title\": \"T\", \"body\": \"B\", \"commit_message\": 7}",
       {{"title", "T"}, {"body", "B"}, {"commit_message", "Fix login"}, {"drafted", true}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pull_request_text_from_reply(c.reply, "Fix login", " 2 files changed"), c.want)
        << c.reply.value_or("(none)");
}

}  // namespace
}  // namespace lumo::workspace
