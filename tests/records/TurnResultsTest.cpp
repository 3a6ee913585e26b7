/*
 * Checks the JSON replies for a finished turn and for the state of a setup run, including which
 * absent values become null and which are left out.
 */
#include "records/TurnResults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {


TEST(TurnResults, ClaudeTurn) {
  EXPECT_EQ(claude_turn_response({std::nullopt, "", false}),
            R"({"session_id":null,"result":"","is_error":false})");
  EXPECT_EQ(claude_turn_response({"abc", "Done \"ok\"\n", true}),
            R"({"session_id":"abc","result":"Done \"ok\"\n","is_error":true})");
}

TEST(TurnResults, SetupStatus) {
  const char* empty = R"({"state":"none","output":[],"code":null,"secs":null})";
  // With code, secs and label all absent, the first two are written as null while "label" is
  // dropped from the reply.
  SetupStatus running{
      "running", {"Copied from the project folder: .env"}, std::nullopt, std::nullopt, std::nullopt};
  SetupStatus failed{"failed", {"boom"}, -1, 3, "npm install"};
  SetupStatus ok{"ok", {}, 0, 0, std::nullopt};

  struct Case {
    std::optional<SetupStatus> entry;
    bool went_on;
    std::string reply;
  };
  // went_on hides a failure: the same failed entry reads as "none" when it is true and is reported
  // in full when it is false. Running and ok entries are shown even with it true.
  const Case cases[] = {
      {std::nullopt, false, empty},
      {std::nullopt, true, empty},
      {failed, true, empty},
      {failed, false, R"({"state":"failed","output":["boom"],"code":-1,"secs":3,"label":"npm install"})"},
      {running, true,
       R"({"state":"running","output":["Copied from the project folder: .env"],"code":null,"secs":null})"},
      {ok, true, R"({"state":"ok","output":[],"code":0,"secs":0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_setup_status_json(setup_status_of(c.entry, c.went_on)), c.reply);
}

}  // namespace
}  // namespace lumo::records
