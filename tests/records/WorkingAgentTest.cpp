/*
 * Checks how a running agent is named and written out: the display name for an agent id, the label
 * for its chat, and the JSON for a working entry and for restored state. The JSON is compared as
 * whole text, so key order counts as well as the values.
 */
#include "records/WorkingAgent.h"

#include "records/Workspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

TEST(WorkingAgent, DisplayNames) {
  // Ids match by exact case: "Claude" is not a known id and comes back unchanged, as do "aider"
  // and the empty id. Two ids share the name Antigravity.
  const std::pair<const char*, const char*> cases[] = {
      {"claude", "Claude Code"}, {"codex", "Codex"}, {"gemini", "Antigravity"},      {"opencode", "OpenCode"},
      {"cursor", "Cursor"},      {"pi", "pi"},       {"antigravity", "Antigravity"}, {"Claude", "Claude"},
      {"aider", "aider"},        {"", ""},
  };
  for (const auto& [id, name] : cases)
    EXPECT_EQ(agent_display_name(id), name) << id;
}

TEST(WorkingAgent, ChatLabel) {
  Workspace worktree;
  worktree.name = "fix-login";
  // The copy keeps the name "fix-login", so its case below shows that the naming flag wins over a
  // name already set.
  Workspace naming = worktree;
  naming.naming = true;
  Workspace root;
  root.name = "main";
  root.implicit = true;

  struct Case {
    const Workspace* workspace;
    const char* title;
    const char* name;
  };
  const Case cases[] = {
      {&worktree, "Fix the login", "fix-login"},
      {&naming, "Fix the login", "new chat"},
      {&root, "Fix the login", "Fix the login"},
      {&root, "", "New session"},
      {nullptr, "Fix the login", "Fix the login"},  // workspace not loaded
      {nullptr, "", "New session"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(working_chat_name(c.workspace, c.title), c.name) << c.title;
}

TEST(WorkingAgent, Values) {
  Working w{"/p", "s1", "New session", agent_display_name("gemini"), "gemini"};
  EXPECT_EQ(working_to_value(w).dump(),
            R"({"folder":"/p","sid":"s1","name":"New session","agent":"Antigravity","harness":"gemini"})");

  EXPECT_EQ(restored_state_json(std::nullopt), "null");
  // A missing folder or sid is still written, as null; only a missing Restore turns the whole text
  // into null.
  EXPECT_EQ(restored_state_json(Restore{std::nullopt, std::nullopt, true, false, true, false}),
            R"({"folder":null,"sid":null,"hub":true,"voice":false,"muted":true,"silent":false})");
  EXPECT_EQ(restored_state_json(Restore{"/p", "s\"1", false, true, false, true}),
            R"({"folder":"/p","sid":"s\"1","hub":false,"voice":true,"muted":false,"silent":true})");
}

}  // namespace
}  // namespace lumo::records
