/*
 * Checks the status object for an agent program and the fixed facts behind it. harness_status_for
 * gives a status with those facts filled in and nothing found yet; the caller adds what it
 * learned, and harness_status_to_value or the list writer turns the result into JSON. Keys are
 * written even when there is nothing to say, as null, false or empty, so a reader can count on all
 * 24.
 */
#include "records/AgentStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

TEST(AgentStatus, MissingProgramStillGivesAll24Keys) {
  // Nothing is set about the program itself, so installed stays false, path and version are null
  // and auth says "not logged in". The five texts assigned below are the test's own; the login
  // hint, the subscriptions and the flags in the result come from harness_status_for.
  HarnessStatus status = harness_status_for(HarnessId::Gemini);
  status.install_hint = "npm i -g x";
  status.login_command = "x login";
  status.update_command = "npm i -g x@latest";
  status.install = "npm";
  status.reinstall_command = "npm i -g x --force";
  // Written with its text id, not its display name, and signed in from inside the app.
  EXPECT_EQ(
      harness_status_to_value(status).dump(),
      R"({"id":"gemini","name":"Antigravity","installed":false,"path":null,"version":null,)"
      R"("auth":{"kind":"none","detail":"not logged in"},"store_present":false,"account":null,)"
      R"js("uses_acp":true,"eligible_subscriptions":["Google account (Free, AI Pro, Ultra)"],)js"
      R"("install_hint":"npm i -g x","login_command":"x login",)"
      R"("login_hint":"sign in with your Google account in the browser","needs_node":false,"node_hint":"",)"
      R"("connect_in_app":true,"update":null,"models_need_sign_in":true,"update_command":"npm i -g x@latest",)"
      R"("also":[],"broken":null,"broken_needs":null,"install":"npm","reinstall_command":"npm i -g x --force"})");
}

TEST(AgentStatus, InstalledAgentWithOtherCopies) {
  HarnessStatus status = harness_status_for(HarnessId::Claude);
  status.installed = true;
  status.path = "/usr/bin/claude";
  status.version = "2.1.0";
  status.auth = {"subscription", "Claude Pro/Max (Claude Code login)"};
  // The first copy has no known version, which is written as null rather than left out.
  status.also = {{std::nullopt, "npm", "/opt/claude"}, {"1.0", "Homebrew", "/brew/claude"}};
  status.broken = "git is missing";
  status.broken_needs = "git";
  auto value = harness_status_to_value(status);
  // The same count as for a program that is not there: filling in also or broken changes values,
  // not the set of keys.
  EXPECT_EQ(value.size(), 24u);
  EXPECT_EQ(value["also"].dump(), R"([{"version":null,"install":"npm","path":"/opt/claude"},)"
                                  R"({"version":"1.0","install":"Homebrew","path":"/brew/claude"}])");
  // The js delimiter is needed because the text holds a closing parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_EQ(value["auth"].dump(),
            R"js({"kind":"subscription","detail":"Claude Pro/Max (Claude Code login)"})js");
  EXPECT_EQ(value["broken_needs"], "git");
  EXPECT_EQ(value["uses_acp"], false);

  // The list is compact, in the order given, with the same objects as the value form.
  std::string list = write_harness_status_list_json({status, harness_status_for(HarnessId::Pi)});
  // ordered_json keeps the keys in the order read. Plain json would sort them, and the text dumped
  // again would then differ from a correct list.
  auto parsed = nlohmann::ordered_json::parse(list);
  EXPECT_EQ(parsed.dump(), list);  // compact
  EXPECT_EQ(parsed[0], value);
  EXPECT_EQ(parsed[1]["id"], "pi");
  EXPECT_EQ(write_harness_status_list_json({}), "[]");
}

TEST(AgentStatus, FixedTextsPerAgent) {
  struct Row {
    HarnessId id;
    const char* name;
    std::vector<std::string_view> subscriptions;
    // The last three values of each row fill these in this order. All are bool, so swapping two
    // would still compile.
    bool uses_acp, connect_in_app, models_need_sign_in;
  };
  // The Claude row is the one with uses_acp false and the Gemini row the one with connect_in_app
  // true, matching the two status objects tested above.
  const Row rows[] = {
      {HarnessId::Claude, "Claude Code", {"Claude Pro/Max"}, false, false, false},
      {HarnessId::Codex, "Codex", {"ChatGPT (Free, Plus, Pro)"}, true, false, true},
      {HarnessId::Gemini, "Antigravity", {"Google account (Free, AI Pro, Ultra)"}, true, true, true},
      {HarnessId::OpenCode, "OpenCode", {"ChatGPT Plus/Pro", "GitHub Copilot"}, true, false, false},
      {HarnessId::Cursor, "Cursor", {"Cursor"}, true, false, true},
      {HarnessId::Pi, "pi", {"Claude Pro/Max", "ChatGPT Plus/Pro", "GitHub Copilot"}, true, false, true},
  };
  for (const auto& row : rows) {
    HarnessFacts facts = harness_facts(row.id);
    EXPECT_EQ(facts.name, row.name);
    EXPECT_EQ(facts.eligible_subscriptions, row.subscriptions) << row.name;
    EXPECT_EQ(facts.uses_acp, row.uses_acp) << row.name;
    EXPECT_EQ(facts.connect_in_app, row.connect_in_app) << row.name;
    EXPECT_EQ(facts.models_need_sign_in, row.models_need_sign_in) << row.name;
  }
  // The table has no column for login_hint, so it is checked here for two agents.
  EXPECT_EQ(harness_facts(HarnessId::Pi).login_hint, "then type /login");
  EXPECT_EQ(harness_facts(HarnessId::OpenCode).login_hint, "pick a provider (ChatGPT / Copilot / API key)");
}

}  // namespace
}  // namespace lumo::records
