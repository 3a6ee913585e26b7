/*
 * Covers the saved list of slash commands: its text, its reading errors, the cleaning of a list an
 * agent reports, and the choice between two lists. Errors are compared with line and column
 * included, so a change in where the reader notices a fault shows up here. Cleaning depends on the
 * harness passed in and keeps the reported order.
 */
#include "records/SlashCommands.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;

TEST(SlashCommands, AliasesWrittenOnlyWhenThereAreAny) {
  std::vector<Cmd> commands = {{"review", "Review the changes", "[path]", true, {}},
                               {"compact", "", "", false, {"/c"}}};
  std::string text = write_slash_commands_json(1700000000000, commands);
  EXPECT_EQ(text, R"({"at":1700000000000,"commands":[)"
                  R"({"name":"review","desc":"Review the changes","hint":"[path]","builtin":true},)"
                  R"({"name":"compact","desc":"","hint":"","builtin":false,"aliases":["/c"]}]})");
  EXPECT_THAT(parse_slash_commands_json(text), HasValue(SavedCommands{1700000000000, commands}));
}

TEST(SlashCommands, Reading) {
  // A command needs nothing but its name, in the array form too: ["review"] reads the same as all
  // five elements spelled out.
  const SavedCommands review{0, {{.name = "review"}}};
  EXPECT_THAT(parse_slash_commands_json(R"({"at":0,"commands":[{"name":"review","x":[{}]}],"y":1})"),
              HasValue(review));
  EXPECT_THAT(parse_slash_commands_json(R"({"at":0,"commands":[["review"]]})"), HasValue(review));
  EXPECT_THAT(parse_slash_commands_json(R"( [0, [["review", "", "", false, []]]] )"), HasValue(review));

  struct Case {
    const char* text;
    const char* error;
  };
  // A missing key is reported at the closing brace, so {"commands":[]} gives column 15, its
  // length. A repeated key is caught at the end of the key itself, column 38, before its value. A
  // number ends only when the next character is seen: 1.0 fills columns 7 to 9 and is reported at
  // 10.
  const Case cases[] = {
      {R"({"commands":[]})", "missing field \"at\" at line 1, column 15"},
      {R"({"at":0})", "missing field \"commands\" at line 1, column 8"},
      {R"([0])", "invalid length 1, expected struct Saved with 2 elements at line 1, column 3"},
      {R"({"at":0,"commands":[{"desc":"d"}]})", "missing field \"name\" at line 1, column 32"},
      {R"({"at":0,"commands":[[]]})",
       "invalid length 0, expected struct Cmd with 5 elements at line 1, column 22"},
      {R"({"at":0,"commands":[{"name":"a","name":"b"}]})", "duplicate field \"name\" at line 1, column 38"},
      {R"({"at":0,"commands":[{"name":"a","builtin":"true"}]})",
       "\"builtin\": expected true or false, found a string at line 1, column 48"},
      {R"({"at":0,"commands":[{"name":"a","aliases":"b"}]})",
       "\"aliases\": expected an array, found a string at line 1, column 45"},
      {R"({"at":1.0,"commands":[]})",
       "\"at\": expected an unsigned 64-bit integer, found 1.0 at line 1, column 10"},
      {R"({"at":0,"commands":[]} x)", "trailing characters at line 1, column 24"},
      {R"({"at":0,"commands":[)",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "1, column 20"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_slash_commands_json(c.text), FailsWith(c.error)) << c.text;
}

TEST(SlashCommands, ReportedListIsCleanedInOrder) {
  auto names = [](const std::vector<Cmd>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
      out.push_back(c.name);
    return out;
  };
  // Leading slashes and surrounding blanks are removed, so // leaves no name and is dropped, and
  // the second review repeats the first. lumo and lumo-agent go, also with $ in front or :SKILL
  // behind, but the whole name must match: lumox stays. loop is dropped for Claude and plan for
  // Codex.
  std::vector<Cmd> reported = {
      {"/review", "first"}, {"review", "second"},   {"//"},         {"/loop"}, {"plan"},  {"$lumo"},
      {"lumo:SKILL"},       {"$$lumo-agent:SKILL"}, {"lumo-agent"}, {"lumox"}, {"/$cost"}, {"  tidy \t"}};
  auto kept = clean_reported_commands(HarnessId::Claude, reported);
  EXPECT_THAT(names(kept), ::testing::ElementsAre("review", "plan", "lumox", "$cost", "tidy"));
  EXPECT_EQ(kept[0].desc, "first");
  EXPECT_THAT(names(clean_reported_commands(HarnessId::Codex, reported)),
              ::testing::ElementsAre("review", "loop", "lumox", "$cost", "tidy"));
  EXPECT_TRUE(clean_reported_commands(HarnessId::Pi, {{"/"}, {"lumo"}}).empty());
}

TEST(SlashCommands, ProjectListThenSharedListThenNothing) {
  std::vector<Cmd> project = {{.name = "p"}};
  std::vector<Cmd> shared = {{.name = "s"}};
  // The lists are not merged: this project list hides the shared one altogether.
  EXPECT_EQ(agent_slash_commands(project, shared), project);
  EXPECT_EQ(agent_slash_commands(std::nullopt, shared), shared);
  EXPECT_TRUE(agent_slash_commands(std::nullopt, std::nullopt).empty());
  EXPECT_EQ(slash_commands_file_name(HarnessId::OpenCode), "opencode.json");
}

}  // namespace
}  // namespace lumo::records
