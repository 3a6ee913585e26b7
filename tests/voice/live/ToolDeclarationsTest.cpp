/*
 * Checks the list of tools the live voice offers to the model: which declarations appear under
 * which settings, in what order, and with what exact schema. The whole list is built from a
 * LiveRig's data and searched by name, while the schema test asks for single declarations
 * directly. Lists and compact JSON are compared whole, so a changed order of tools or keys fails
 * just as a changed text does. The last test passes a built list through set_declarations_behavior
 * and checks what that adds and what it leaves alone.
 */
#include "voice/live/ToolDeclarations.h"

#include "LiveRig.h"
#include "base/JsonTree.h"
#include "voice/live/ToolCatalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Reads the first entry of the tools array. The at() calls throw when the shape is different, so a
// wrong shape fails the test instead of giving an empty list.
std::vector<std::string> names_of(const Json& tools) {
  std::vector<std::string> names;
  for (const Json& declaration : tools.at(0).at("functionDeclarations"))
    names.push_back(declaration.at("name"));
  return names;
}

// The result refers into tools. A caller that passes a temporary list must copy the declaration in
// the same statement, as the tests below do by storing a Json rather than a reference.
const Json& declaration_of(const Json& tools, std::string_view name) {
  for (const Json& declaration : tools.at(0).at("functionDeclarations"))
    if (declaration.at("name") == name) return declaration;
  // Throwing ends the test with the missing name, and leaves no path that would return a reference
  // to nothing.
  throw std::runtime_error("no declaration " + std::string(name));
}

TEST(ToolDeclarationsTest, EachKindOfVoiceGetsItsToolsInOrderAsTheSettingsSay) {
  // The nine tools that every row below expects, whatever its settings; a row lists just what
  // follows them.
  const std::vector<std::string> base = {"send_claude",    "read_tasks",    "screenshot",
                                         "switch_harness", "new_workspace", "list_sessions",
                                         "stop_agent",     "answer_ask",    "answer_review"};
  // Appends to a copy, so base stays the same for the next row.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The names are compared as an ordered vector. With both settings off, the router voice loses
  // find_target as well as find_name, but keeps list_targets, start_from and switch_session.
  struct Case {
    Json config;
    bool router;
    bool optional;
    std::vector<std::string> names;
  } cases[] = {
      {Json::object(), false, false, with({"switch_voice", "chain", "chain_control", "find_name"})},
      {{{"chains", false}}, false, false, with({"switch_voice", "find_name"})},
      // Only the boolean false turns a tool off.
      {{{"chains", "false"}, {"vocab_lookup", 0}},
       false,
       false,
       with({"switch_voice", "chain", "chain_control", "find_name"})},
      {{{"vocab_lookup", false}}, false, false, with({"switch_voice", "chain", "chain_control"})},
      {Json::object(), true, false,
       with({"list_targets", "find_target", "start_from", "switch_session", "find_name"})},
      {{{"chains", false}, {"vocab_lookup", false}},
       true,
       true,
       with({"list_targets", "start_from", "switch_session"})},
  };
  for (const Case& c : cases) {
    // A new rig for each row keeps the settings of one row out of the next.
    LiveRig rig;
    rig.write_config(c.config);
    EXPECT_EQ(names_of(voice_function_declarations(rig.data, c.router, c.optional)), c.names)
        << c.config.dump();
  }
}

TEST(ToolDeclarationsTest, TheRouterVoiceNamesTheChatOfARequestRequiredOrOptional) {
  LiveRig rig;
  // The voice of a single chat has no target parameter: its one property is the instruction, and
  // that is required.
  const Json own = declaration_of(voice_function_declarations(rig.data, false, false), "send_claude");
  EXPECT_EQ(base::compact_json(own.at("parameters").at("required")), R"j(["instruction"])j");
  EXPECT_EQ(own.at("parameters").at("properties").size(), 1u);

  const Json required = declaration_of(voice_function_declarations(rig.data, true, false), "send_claude");
  EXPECT_EQ(base::compact_json(required.at("parameters").at("required")), R"j(["instruction","target"])j");
  // A reference is enough here because required is a named copy that outlives it.
  const Json& target = required.at("parameters").at("properties").at("target");
  // ordered_json keeps insertion order, so begin() is the property written first: target must come
  // after instruction.
  EXPECT_EQ(required.at("parameters").at("properties").begin().key(), "instruction");
  EXPECT_TRUE(target.at("description").get<std::string>().starts_with("REQUIRED — the session id"));

  // With the third argument true, target stays among the properties but leaves the required list,
  // and its description changes from REQUIRED to OPTIONAL.
  const Json optional = declaration_of(voice_function_declarations(rig.data, true, true), "send_claude");
  EXPECT_EQ(base::compact_json(optional.at("parameters").at("required")), R"j(["instruction"])j");
  EXPECT_TRUE(optional.at("parameters")
                  .at("properties")
                  .at("target")
                  .at("description")
                  .get<std::string>()
                  .starts_with("OPTIONAL — leave it out"));
}

TEST(ToolDeclarationsTest, DeclarationsKeepTheSchemaFormatAndTheirExactTexts) {
  // Keys in the format's order, enums without descriptions, only-type parameters.
  EXPECT_EQ(
      base::compact_json(*voice_tool_declaration("answer_review")),
      R"j({"name":"answer_review","description":"The Review window is open (you were told the request in it) )j"
      R"j(and the user decided: approve / send it, cancel / never mind, or a change to the request. For a )j"
      R"j(change pass the WHOLE revised request as text (decision edit shows it; approve with text sends the )j"
      R"j(revision). Never decide for them.","parameters":{"type":"OBJECT","properties":{"decision":{"type":)j"
      R"j("STRING","enum":["approve","cancel","edit"]},"text":{"type":"STRING","description":"The full )j"
      R"j(revised request (edit, or approve with a change)"}},"required":["decision"]}})j");
  // The temporary declaration lives until the end of the full expression, so reading through the
  // arrow is valid inside the macro's argument.
  EXPECT_EQ(
      base::compact_json(voice_tool_declaration("start_from")->at("parameters")),
      R"j({"type":"OBJECT","properties":{"project":{"type":"STRING"},"kind":{"type":"STRING","description":)j"
      R"j("pr | issue"},"number":{"type":"NUMBER"}},"required":["project","kind","number"]})j");
  // A tool without parameters still carries an empty properties object and has no required key at
  // all.
  for (std::string_view bare : {"read_tasks", "screenshot", "list_sessions", "stop_agent", "list_targets"})
    EXPECT_EQ(base::compact_json(voice_tool_declaration(bare)->at("parameters")),
              R"j({"type":"OBJECT","properties":{}})j")
        << bare;
  EXPECT_FALSE(voice_tool_declaration("new_workspace")->at("parameters").contains("required"));
  // Stored by value, since the declaration it is taken from is a temporary that is gone after this
  // statement.
  const Json steps = voice_tool_declaration("chain")->at("parameters").at("properties").at("steps");
  EXPECT_EQ(base::compact_json(steps.at("items").at("required")), R"j(["agent","part"])j");
  EXPECT_EQ(steps.at("items").at("properties").at("agent").at("description"),
            "One of: claude, codex, gemini (= Antigravity), opencode, cursor, pi");
  EXPECT_TRUE(voice_tool_declaration("find_name")
                  ->at("description")
                  .get<std::string>()
                  .find("'count dot pie' → count.py") != std::string::npos);
  // Pins the length of a long text without quoting it. The size counts UTF-8 bytes, not
  // characters, so a dash or arrow adds three.
  EXPECT_EQ(voice_tool_declaration("switch_harness")->at("description").get<std::string>().size(), 896u);
  // Names match with their exact case: a capital S finds no declaration, just as SCREENSHOT below
  // is no tool name.
  EXPECT_FALSE(voice_tool_declaration("Send_claude"));
  // Known as a tool name although none of the lists expected above contains it.
  EXPECT_TRUE(is_voice_tool_name("chat_details"));
  EXPECT_FALSE(is_voice_tool_name("SCREENSHOT"));
}

TEST(ToolDeclarationsTest, BehaviorMarksEveryDeclarationOnceAndLast) {
  LiveRig rig;
  Json tools = voice_function_declarations(rig.data, false, false);
  // A second entry without functionDeclarations, to show that the function passes such entries
  // through unchanged.
  tools.push_back(Json{{"other", 1}});
  // Marking twice with different values shows that the second call replaces the key instead of
  // adding another.
  Json marked = set_declarations_behavior(set_declarations_behavior(tools, "NON_BLOCKING"), "BLOCKING");
  for (const Json& declaration : marked.at(0).at("functionDeclarations")) {
    // The key before end() is the one inserted last, because ordered_json does not sort.
    EXPECT_EQ(std::prev(declaration.end()).key(), "behavior");
    EXPECT_EQ(declaration.at("behavior"), "BLOCKING");
    // Name, description, parameters and the one behavior key make four.
    EXPECT_EQ(declaration.size(), 4u);
  }
  EXPECT_EQ(marked.at(1), (Json{{"other", 1}}));
  // Without a behavior the list comes back as it was, with no key added.
  EXPECT_EQ(set_declarations_behavior(tools, std::nullopt), tools);
  // An object in place of the array of tools is returned unchanged, even though it has a
  // functionDeclarations key.
  const Json object = {{"functionDeclarations", Json::array()}};
  EXPECT_EQ(set_declarations_behavior(object, "BLOCKING"), object);
}

}  // namespace
}  // namespace lumo::voice::live
