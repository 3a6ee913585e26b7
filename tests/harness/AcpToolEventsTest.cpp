/*
 * Checks the path from an agent's raw JSON to what the driver reports. The first tests call the
 * converters directly, one update or option list at a time. UpdateFixture sends updates through
 * acp_session_update into a TurnShared, where session, replay and cancel state decide whether an
 * update is tallied, only counted, or passed to on_event. The last tests cover permission cards
 * and the texts made from failures, some of which are parsed back and so have a fixed format.
 */
#include "harness/registry/FailureTexts.h"
#include "harness/histories/ToolEvents.h"
#include "harness/acp/detail/TurnShared.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness::acp {
namespace {

using Json = nlohmann::ordered_json;
using records::AcpEvent;

TEST(AcpToolEventsTest, AntigravityToolTable) {
  // The empty AbsolutePath is passed over in favour of File, whose surrounding quotes are removed.
  EXPECT_EQ(antigravity_tool_kind("view_file", Json{{"AbsolutePath", ""}, {"File", "\"/w/a.txt\""}}),
            (ToolKindTarget{"read", "/w/a.txt"}));
  // Only the first line of a command becomes the target.
  EXPECT_EQ(antigravity_tool_kind("run_command", Json{{"CommandLine", "npm test\nnpm run lint"}}),
            (ToolKindTarget{"execute", "npm test"}));
  auto long_target = antigravity_tool_kind("grep_search", Json{{"Query", std::string(400, 'q')}});
  ASSERT_TRUE(long_target);
  // Long targets are cut to 300 characters, the ellipsis included: 299 of the 400 letters remain.
  EXPECT_EQ(long_target->target, std::string(299, 'q') + "\u2026");
  EXPECT_EQ(antigravity_tool_kind("read_file", Json::object()), std::nullopt);
}

TEST(AcpToolEventsTest, PermissionCommandTexts) {
  WellKnownFolders folders = well_known_folders();
  Json git = {{"command", {"git", "status"}}};
  Json mixed = {{"command", {"git", 5}}};
  Json wrapped = {{"cmd", {"cmd", "/d", "/s", "/c", "dir"}}};
  EXPECT_EQ(permission_command_text(&git, folders), "git status");
  EXPECT_EQ(permission_command_text(&mixed, folders), std::nullopt);
  // A wrapper that is not unwrapped gives no text at all, whereas the plain words of `git` above
  // are joined with a space.
  EXPECT_EQ(permission_command_text(&wrapped, folders), std::nullopt);
}

TEST(AcpToolEventsTest, UpdatesBecomeItems) {
  WellKnownFolders folders = well_known_folders();
  auto tool = acp_tool_call_event(Json{{"sessionUpdate", "tool_call"}, {"toolCallId", "c\"1"}, {"title", "bash -lc ls"},
                                       {"kind", "execute"}, {"status", "in_progress"}},
                                  folders);
  ASSERT_TRUE(tool);
  auto* call = std::get_if<records::AcpTool>(&*tool);
  ASSERT_TRUE(call);
  // The id is kept in a quoted and escaped form, so a quote within it gains a backslash. Code that
  // compares ids must use this form and not the raw one.
  EXPECT_EQ(call->id, "ToolCallId(\"c\\\"1\")");
  EXPECT_EQ(call->title, "ls");
  EXPECT_EQ(call->tool_kind, "execute");
  EXPECT_EQ(call->status, "inprogress");

  auto update = acp_tool_call_event(Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"}}, folders);
  ASSERT_TRUE(update);
  // An update without a title yields an empty string, which is how a reader can tell it from a
  // renamed step.
  EXPECT_EQ(std::get<records::AcpTool>(*update).title, "");
  EXPECT_EQ(std::get<records::AcpTool>(*update).status, "completed");
  auto dropped = acp_tool_call_event(Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"},
                                          {"rawOutput", {{"error", "approved but never executed"}}}},
                                     folders);
  // The error text in rawOutput overrides the reported status: a call that was approved but never
  // executed is not shown as completed.
  EXPECT_EQ(std::get<records::AcpTool>(*dropped).status, "dropped");

  // A context size of zero gives no event, even though `used` is set.
  EXPECT_FALSE(acp_tool_call_event(Json{{"sessionUpdate", "usage_update"}, {"used", 5}, {"size", 0}}, folders));
  auto usd = acp_tool_call_event(Json{{"sessionUpdate", "usage_update"}, {"used", 5}, {"size", 100},
                                      {"cost", {{"amount", 0.12}, {"currency", "USD"}}}},
                                 folders);
  EXPECT_EQ(std::get<records::AcpContext>(*usd).cost, 0.12);
  auto eur = acp_tool_call_event(Json{{"sessionUpdate", "usage_update"}, {"used", 5}, {"size", 100},
                                      {"cost", {{"amount", 0.12}, {"currency", "EUR"}}}},
                                 folders);
  // Only a cost in USD is carried over. With another currency the context event still comes, but
  // without a cost.
  EXPECT_EQ(std::get<records::AcpContext>(*eur).cost, std::nullopt);

  auto plan = acp_tool_call_event(Json{{"sessionUpdate", "plan"},
                                       {"entries", {{{"content", "a"}, {"status", "in_progress"}, {"priority", "high"}},
                                                    {{"content", "b"}, {"status", "completed"}, {"priority", "low"}}}}},
                                  folders);
  // Plan states have their own names, "ongoing" and "done", unlike tool calls, where "in_progress"
  // becomes "inprogress".
  EXPECT_EQ(std::get<records::AcpPlan>(*plan).items,
            (std::vector<records::PlanItem>{{"a", "ongoing", "high"}, {"b", "done", "low"}}));
  auto commands = acp_tool_call_event(
      Json{{"sessionUpdate", "available_commands_update"},
           {"availableCommands", {{{"name", "review"}, {"description", "Review"}, {"input", {{"hint", "what"}}}}}}},
      folders);
  EXPECT_EQ(std::get<records::AcpCommands>(*commands).list, (std::vector<records::Cmd>{{"review", "Review", "what", false, {}}}));
  for (const char* none : {"user_message_chunk", "current_mode_update", "config_option_update", "session_info_update"})
    EXPECT_FALSE(acp_tool_call_event(Json{{"sessionUpdate", none}}, folders)) << none;
  EXPECT_FALSE(acp_tool_call_event(Json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}}}}, folders));
}

TEST(AcpToolEventsTest, ConfigChoicesAndFreeModel) {
  Json options = Json::array({Json{{"value", "opencode/gpt-5-free"}, {"name", "GPT free"}},
                              Json{{"group", "zen"}, {"options", {{{"value", "opencode/big-pickle"}, {"name", "OpenCode Zen/Big Pickle"}}}}},
                              Json{{"value", ""}}, Json{{"value", 5}}});
  auto choices = flatten_config_options(options);
  // The choice inside the group is lifted into the flat list, while the empty value and the number
  // are dropped, so four entries leave two.
  ASSERT_EQ(choices.size(), 2u);
  // big-pickle wins although a model ending in -free comes first in the list. Its name keeps only
  // the part after the slash.
  EXPECT_EQ(opencode_free_model(choices), (FreeModel{"opencode/big-pickle", "Big Pickle"}));
  // Nothing follows the slash in "Zen/", so the name falls back to the last part of the id.
  EXPECT_EQ(opencode_free_model({{"opencode/x-free", "Zen/", ""}}), (FreeModel{"opencode/x-free", "x-free"}));
  OnceRegister once;
  EXPECT_TRUE(once.note_once(std::string("k")));
  EXPECT_FALSE(once.note_once(std::string("k")));
  // A missing key is never remembered, so it counts as new each time.
  EXPECT_TRUE(once.note_once(std::nullopt));
  EXPECT_TRUE(once.note_once(std::nullopt));
}

// Drives the update handling without a process. Tests set the shared state first and then send
// updates, whose resulting events are collected in order.
struct UpdateFixture : ::testing::Test {
  std::shared_ptr<detail::TurnShared> shared = std::make_shared<detail::TurnShared>();
  std::vector<AcpEvent> events;
  void SetUp() override {
    shared->on_event = [this](const AcpEvent& e) { events.push_back(e); };
  }
  // The default session matches the "s1" that tests give to set_session; another id stands for a
  // foreign session.
  void update(const Json& u, std::string session = "s1") {
    detail::acp_session_update(*shared, Json{{"sessionId", session}, {"update", u}});
  }
  static Json chunk(std::string text) {
    return Json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}};
  }
};

TEST_F(UpdateFixture, TalliesFollowTheTurnsOwnSession) {
  shared->set_session("s1");
  update(chunk("hel"));
  update(chunk("l"));
  update(chunk("o"));
  update(chunk("ignored"), "other-session");
  update(Json{{"sessionUpdate", "tool_call"}, {"toolCallId", "1"}, {"title", "t"}});
  update(Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "1"}, {"status", "completed"}});
  update(Json{{"sessionUpdate", "plan"}, {"entries", {{{"content", "a"}}}}});
  update(Json{{"sessionUpdate", "plan"}, {"entries", {{{"content", "b"}}}}});
  EXPECT_EQ(shared->tally.reply, "hello");
  // Only the tool_call counts; the later update of the same call does not add to it.
  EXPECT_EQ(shared->tally.tool_calls, 1u);
  // A new plan replaces the old one instead of extending it.
  ASSERT_EQ(shared->tally.plan.size(), 1u);
  EXPECT_EQ(shared->tally.plan[0].content, "b");
  // Eight updates were sent, and the one from the other session produced no event.
  EXPECT_EQ(events.size(), 7u);
}

TEST_F(UpdateFixture, ReplayedHistoryIsCountedButNotShown) {
  shared->set_session("s1");
  shared->replay = true;
  update(chunk("old"));
  update(Json{{"sessionUpdate", "user_message_chunk"}, {"content", {{"type", "text"}, {"text", "q"}}}});
  update(Json{{"sessionUpdate", "available_commands_update"}, {"availableCommands", Json::array()}});
  // The two message chunks are counted. The command list is not history: it is left out of the
  // count and reaches the listener even during replay.
  EXPECT_EQ(shared->replay_count.load(), 2u);
  EXPECT_EQ(shared->tally.reply, "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<records::AcpCommands>(events[0]));
}

TEST_F(UpdateFixture, AntigravityToolsAndCancelText) {
  shared->harness = records::HarnessId::Gemini;
  shared->folder = "/work/proj";
  update(Json{{"sessionUpdate", "tool_call"}, {"toolCallId", "1"}, {"title", "Running view_file?"},
              {"rawInput", {{"AbsolutePath", "/work/proj/src/a.cpp"}}}});
  update(Json{{"sessionUpdate", "tool_call"}, {"toolCallId", "2"}, {"title", "Run run_command"}});
  update(Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "2"}, {"title", "Ran run_command"}});
  ASSERT_EQ(events.size(), 3u);
  // The tool's name is taken from the title and its path from rawInput, shown relative to the
  // turn's folder.
  EXPECT_EQ(std::get<records::AcpTool>(events[0]).title, "src/a.cpp");
  EXPECT_EQ(std::get<records::AcpTool>(events[0]).tool_kind, "read");
  // Without rawInput there is no command to show, so a general phrase stands in; the title of the
  // later update is emptied.
  EXPECT_EQ(std::get<records::AcpTool>(events[1]).title, "a command");
  EXPECT_EQ(std::get<records::AcpTool>(events[2]).title, "");
  shared->cancel = true;
  // Once the turn is cancelled, Gemini's own notice of it is swallowed, whatever the white space
  // around it. The same text from Codex is passed on, as the last check shows.
  update(chunk("  The request was cancelled by the client.\n"));
  EXPECT_EQ(events.size(), 3u);
  shared->harness = records::HarnessId::Codex;
  update(chunk("The request was cancelled by the client."));
  EXPECT_EQ(events.size(), 4u);
}

TEST(AcpPermissionCardTest, CardsCollectPathsCommandAndScope) {
  Json params = {{"sessionId", "s"},
                 {"toolCall", {{"toolCallId", "t"}, {"kind", "edit"}, {"locations", {{{"path", "/w/a"}}}},
                               {"rawInput", {{"file_path", "/w/a"}, {"path", ""}, {"paths", {"/w/a", "/w/b"}},
                                             {"changes", {{"/w/c", Json::object()}}}}}}},
                 {"options", {{{"optionId", "o1"}, {"name", "Allow"}, {"kind", "allow_always"}},
                              {{"optionId", "o2"}, {"name", "Reject"}, {"kind", "reject_once"}}}}};
  AcpPermissionCard card = detail::permission_card(params);
  EXPECT_EQ(card.title, "a tool call");
  EXPECT_EQ(card.tool_kind, "edit");
  // Paths come from the locations, from several rawInput fields and from the keys of `changes`, in
  // order of first appearance. The empty path and the repeats of /w/a are left out.
  EXPECT_EQ(card.paths, (std::vector<std::string>{"/w/a", "/w/b", "/w/c"}));
  // Option kinds lose their underscore here, so code that picks an option must compare with
  // "allowalways" and not "allow_always".
  EXPECT_EQ(card.options, (std::vector<AcpPermissionOption>{{"Allow", "allowalways"}, {"Reject", "rejectonce"}}));
  EXPECT_EQ(card.scope, std::nullopt);
  Json dirs = {{"directories", {"/x"}}};
  Json parent = {{"parentDir", "/x"}};
  EXPECT_EQ(detail::external_directory_hint(&dirs), std::nullopt);
  EXPECT_EQ(detail::external_directory_hint(&parent), "external_directory");
}

TEST(AcpFailureTextsTest, PlanLimitsAndAuthErrors) {
  EXPECT_TRUE(is_plan_limit_text("  Upgrade your plan to continue using the model and more words"));
  // The phrase sits deep inside a text of 249 characters, which is taken for ordinary prose. In
  // the short sentence below it counts although it comes last.
  EXPECT_FALSE(is_plan_limit_text(std::string(100, 'x') + " upgrade your plan " + std::string(130, 'y')));
  EXPECT_TRUE(is_plan_limit_text("You hit the limit; upgrade your plan"));
  EXPECT_TRUE(looks_like_auth_error("HTTP 401 from upstream"));
  EXPECT_TRUE(looks_like_auth_error("status=401"));
  EXPECT_TRUE(looks_like_auth_error("Invalid API Key"));
  // 401 must stand as a number of its own; as part of a longer one it means nothing.
  EXPECT_FALSE(looks_like_auth_error("error 4011 and 1401"));
}

TEST(AcpFailureTextsTest, ShortReasons) {
  EXPECT_EQ(acp_error_message("acp probe: starting\nProcess exited with exit status: 127: env: node: No such file or directory"),
            "Node.js couldn't start (env: node: No such file or directory)");
  // The escaped newline is decoded from the JSON first, and the last line of `data` becomes the
  // reason.
  EXPECT_EQ(acp_error_message(R"(Internal error: {"data": "first line\nsecond line"})"), "second line");
  EXPECT_EQ(acp_error_message("   \n  "), "it didn't answer");
}

TEST(AcpFailureTextsTest, ProviderSigninNotesRoundTrip) {
  std::string note = provider_signin_note("openrouter/x", "bad key | try again", FreeModel{"opencode/big-pickle", "Big Pickle"});
  // The bar separates the fields of a note, so one inside the message is turned into a slash.
  // Otherwise parsing would cut the message short; the round trip therefore returns the slash and
  // not the original bar.
  EXPECT_EQ(note, "acp: provider sign-in: openrouter/x \u2014 bad key / try again | free: opencode/big-pickle | free_name: Big Pickle");
  EXPECT_EQ(parse_provider_signin_note(note),
            (ProviderSignin{"openrouter/x", "bad key / try again", FreeModel{"opencode/big-pickle", "Big Pickle"}}));
  auto short_note = parse_provider_signin_note("acp: provider sign-in: p \u2014 m | free: opencode/opencode/fast-free");
  ASSERT_TRUE(short_note);
  // Without a free_name field, the name is the part of the id after its last slash.
  EXPECT_EQ(short_note->free, (FreeModel{"opencode/opencode/fast-free", "fast-free"}));
  EXPECT_EQ(acp_outcome_detail("acp: model refused: gpt-9 \u2014 not allowed"), "gpt-9");
  EXPECT_EQ(acp_outcome_detail("acp: model refused:  \u2014 x"), std::nullopt);
  EXPECT_EQ(provider_label("openrouter/x"), "OpenRouter");
  // An unlisted provider just gets a capital letter, and a model without a slash names no provider
  // at all.
  EXPECT_EQ(provider_label("acme/x"), "Acme");
  EXPECT_EQ(provider_label("gpt"), "its provider");
}

}  // namespace
}  // namespace lumo::harness::acp
