/*
 * Drives an AnalyticsQueue that is not started, so what it records stays in memory and is read
 * back in two forms: queued(), with names and cleaned properties, and records(), the full JSON
 * with id, time and context. The fixture gives the queue a temporary home, whose .lumo/config.json
 * supplies settings and context, and a clock that moves when a test advances it, which makes the
 * time limits exact. Tables check the free functions that reduce texts to plain values.
 */
#include "backend/AnalyticsQueue.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace lumo::backend {
namespace {


// Members are built from top to bottom and destroyed in reverse: data is built from home, clock
// and log, and queue from data and sender, so queue has to stay last.
class AnalyticsQueueTest : public ::testing::Test {
 protected:
  testing::CaptureLogger log;
  testing::FakeClock clock;
  testing::TempDir home;
  platform::DataFolder data{home.path(), clock, log};
  NoAnalyticsSender sender;
  AnalyticsQueue queue{data, sender};
};

// The loop numbers its events from 0. The queue drops from its old end, so 0 and 1 are gone and
// the front is 2. The last number, 5001, ties the expected text to a kCapacity of 5000; changing
// the constant means changing that text.
TEST_F(AnalyticsQueueTest, AFullQueueKeepsItsNewestRecordsWithTheirIdsTimesAndContext) {
  clock.set_wall(1'700'000'123'456);
  for (std::size_t i = 0; i < AnalyticsQueue::kCapacity + 2; ++i)
    queue.track_event("app_quit", nlohmann::ordered_json{{"running_s", i}});
  auto queued = queue.queued();
  ASSERT_EQ(queued.size(), AnalyticsQueue::kCapacity);
  EXPECT_EQ(queued.front().props, R"({"running_s":2})");
  EXPECT_EQ(queued.front().at_ms, 1'700'000'123'456u);

  // ordered_json keeps the keys as they stand in the text, so the comparison below pins their
  // order too; plain json would sort them.
  const auto record = nlohmann::ordered_json::parse(queue.records().back());
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "at", "props"}));
  const std::string id = record["id"];
  EXPECT_EQ(id.size(), 36u);
  // In the 36-character text form of a UUID, index 14 is the version digit, so this asks for a
  // version 4 id.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, nlohmann::ordered_json::parse(queue.records().front())["id"]);
  // No settings: no projects, an unknown install age, the plain session voice, no voice session.
  EXPECT_EQ(record["props"].dump(),
            R"({"running_s":5001,"ctx_working":0,"ctx_projects":0,"ctx_voice":"session"})");
}

// Context is taken when an event is recorded, not when records() builds the text: the first record
// keeps vs-1 and two projects although both changed before that call. The project count is
// remembered for 30 seconds, so the second record still says 2, while voice_mega from the same
// rewritten file shows at once.
TEST_F(AnalyticsQueueTest, TheContextCountsProjectsAndDaysForHalfAMinuteAndTheVoiceAtOnce) {
  testing::write_text(home.path() / ".lumo" / "config.json",
                      R"({"recent_projects": ["/a", "/b"], "install_at": 1699000000000})");
  queue.set_voice_session_id("vs-1");
  // The event brings its own ctx_voice. The queue's value replaces it, yet the key keeps its place
  // after "on", because assigning to a present key of an ordered_json does not move it.
  queue.track_event("mute", nlohmann::ordered_json{{"on", true}, {"ctx_voice", "mine"}});
  testing::write_text(home.path() / ".lumo" / "config.json",
                      R"({"recent_projects": ["/a"], "install_at": 1699000000000, "voice_mega": true})");
  queue.set_voice_session_id(std::nullopt);
  queue.track_event("mute", nlohmann::ordered_json{{"on", false}});
  clock.advance(std::chrono::seconds(30));
  queue.track_event("mute", nlohmann::ordered_json{{"on", false}});
  std::vector<std::string> props;
  for (const std::string& text : queue.records()) props.push_back(nlohmann::ordered_json::parse(text)["props"].dump());
  EXPECT_EQ(props, (std::vector<std::string>{
                       R"({"on":true,"ctx_voice":"session","ctx_working":0,"ctx_projects":2,"ctx_days":11,"ctx_vsession":"vs-1"})",
                       R"({"on":false,"ctx_working":0,"ctx_projects":2,"ctx_days":11,"ctx_voice":"mega"})",
                       R"({"on":false,"ctx_working":0,"ctx_projects":1,"ctx_days":11,"ctx_voice":"mega"})",
                   }));
}

// A plain value starts with a lower-case letter, goes on with lower-case letters, digits, '-' or
// '_', and has at most 40 characters. A text that breaks this is replaced whole by "other", not
// shortened or repaired: 40 letters pass, 41 do not.
TEST_F(AnalyticsQueueTest, CleaningAndClassing) {
  const std::pair<std::string, std::string> values[] = {
      {"claude", "claude"}, {"open-chat_2", "open-chat_2"}, {"Claude", "other"}, {"2fast", "other"},
      {"", "other"},        {std::string(41, 'a'), "other"}, {std::string(40, 'a'), std::string(40, 'a')},
      {"a b", "other"},
  };
  for (const auto& [text, clean] : values) EXPECT_EQ(analytics_value(text), clean) << text;

  // The bare word is not enough: pr_merge and run_start belong to workspace, while pr and run
  // alone fall to app, as transcript does.
  const std::pair<const char*, const char*> areas[] = {
      {"workspace_create", "workspace"}, {"git_status", "workspace"}, {"pr_merge", "workspace"},
      {"run_start", "workspace"},        {"mic_test", "voice"},        {"lumo_account_me", "account"},
      {"signin_start", "account"},       {"pr", "app"},                {"export_chat", "file"},
      {"harness_list", "agent"},         {"update_check", "update"},   {"loop_start", "chat"},
      {"transcript", "app"},             {"run", "app"},
  };
  for (auto [command, area] : areas) EXPECT_EQ(command_area(command), area) << command;

  // A version needs a dot, so "version 12" gives none. A leading v is dropped, and a comma or a
  // no-break space separates the number from the word before it just as a blank does.
  const std::pair<const char*, std::optional<std::string>> versions[] = {
      {"tool 0.46.0", "0.46.0"}, {"v1.2 (build 7)", "1.2"}, {"version 12", std::nullopt},
      {"codex-cli,2.0.1", "2.0.1"}, {"x\u00a01.2.3", "1.2.3"}, {"", std::nullopt},
  };
  for (auto [text, version] : versions) EXPECT_EQ(version_from_text(text), version) << text;
}

// The queued events as "name props".
std::vector<std::string> lines_of(const AnalyticsQueue& queue) {
  // Reads queued() rather than records(), so the expected lines can leave out the ids, which
  // differ from run to run, and the context.
  std::vector<std::string> lines;
  for (const AnalyticsEvent& event : queue.queued()) lines.push_back(event.name + " " + event.props);
  return lines;
}

// An error is a repeat when its area, code and cmd match one recorded less than a minute ago.
// Another harness or fatal flag does not make it a different error. Repeats are counted, and the
// next one recorded carries the number as "held".
TEST_F(AnalyticsQueueTest, ErrorsAreCleanedAndLimitedAndCountWhatWasHeld) {
  queue.track_error("Agent Turn", "model refused!", true, nlohmann::ordered_json{{"harness", "codex"}});
  queue.track_error("agent turn", "model_refused", true, {});  // another code
  queue.track_error("Agent Turn", "model refused!", true, {});  // held
  queue.track_error("Agent Turn", "model refused!", false, {});  // held
  // The command is part of the limit: another command's failure is its own.
  queue.track_error("session", "not_found", false, nlohmann::ordered_json{{"cmd", "session_open"}});
  queue.track_error("session", "not_found", false, nlohmann::ordered_json{{"cmd", "session_load"}});
  // Counted as well, but absent from the expected lines: session_open is not recorded again here,
  // so its count has no record to go with.
  queue.track_error("session", "not_found", false, nlohmann::ordered_json{{"cmd", "session_open"}});  // held
  clock.advance(std::chrono::seconds(59));
  queue.track_error("Agent Turn", "model refused!", false, {});  // still within the minute
  // The minute runs from the recorded error, not from the repeat at 59 seconds, so it is over at
  // exactly 60.
  clock.advance(std::chrono::seconds(1));
  // Two repeats at the start and one at 59 seconds make 3. The caller's own code and held give way
  // to the queue's values.
  queue.track_error("Agent Turn", "model refused!", false, nlohmann::ordered_json{{"code", "mine"}, {"held", 9}});
  queue.track_error("Agent Turn", "model refused!", false, {});  // a new minute began
  EXPECT_EQ(lines_of(queue), (std::vector<std::string>{
                                 R"(error {"area":"other","code":"other","fatal":true,"harness":"codex"})",
                                 R"(error {"area":"other","code":"model_refused","fatal":true})",
                                 R"(error {"area":"session","code":"not_found","fatal":false,"cmd":"session_open"})",
                                 R"(error {"area":"session","code":"not_found","fatal":false,"cmd":"session_load"})",
                                 R"(error {"area":"other","code":"other","fatal":false,"held":3})",
                             }));
}

// The arguments win over properties with the same key: "area":"x" and "action":"old" give way to
// agent and create. Properties that are not an object count as none, and a text of 100 characters
// is cut to 80.
TEST_F(AnalyticsQueueTest, StallsShownThingsActionsAndLongTexts) {
  queue.track_stall("agent", "Claim Takeover", 3600000, nlohmann::ordered_json{{"recovered", true}, {"area", "x"}});
  queue.track_shown("limit_wait", nlohmann::ordered_json{{"harness", "codex"}});
  queue.track_action("workspace", "create", nlohmann::ordered_json{{"action", "old"}, {"outcome", "ok"}});
  queue.track_action("chat_action", "undo", nlohmann::ordered_json("not an object"));
  queue.track_event("mystery", nlohmann::ordered_json{{"note", std::string(100, 'x')}});
  EXPECT_EQ(lines_of(queue),
            (std::vector<std::string>{
                R"(stall {"area":"agent","what":"other","after_ms":3600000,"recovered":true})",
                R"(shown {"what":"limit_wait","harness":"codex"})",
                R"(workspace {"action":"create","outcome":"ok"})",
                R"(chat_action {"action":"undo"})",
                R"(catalog_miss {"event":"mystery"})",
                "mystery {\"note\":\"" + std::string(80, 'x') + "\"}",
            }));

  EXPECT_EQ(queue.seconds_since_shown("question"), std::nullopt);
  // 2460 ms come back as 2.5, seconds rounded to one decimal. Something not yet shown gives
  // nullopt, since 0 would read as shown just now.
  clock.advance(std::chrono::milliseconds(2460));
  EXPECT_EQ(queue.seconds_since_shown("limit_wait"), 2.5);
}

// A miss is queued just before the event that caused it. Unknown properties and values of the
// wrong type are dropped and reported; a harness whose text is not plain becomes "other" without a
// report, and a null such as stop goes silently.
TEST_F(AnalyticsQueueTest, TheCatalogueCleansEachKindAndDropsWhatItDoesNotKnow) {
  using Json = nlohmann::ordered_json;
  // A failure's own text never stays: the turn's event keeps its known properties alone.
  queue.track_event("agent_turn", Json{{"harness", "Claude Code"},
                                       {"detail", "Permission denied: /home/ann/secret"},
                                       {"model", std::string(90, 'm')},
                                       {"cli_version", "2.1.3"},
                                       {"stop", nullptr}});
  // The list is split at commas and its parts are trimmed and cleaned one by one: claude stays,
  // Codex has a capital, and the empty part after the last comma counts too, hence
  // claude,other,other.
  queue.track_event("chat_action", Json{{"action", "chain_start"}, {"agents", "claude, Codex ,"}, {"steps", 3},
                                        {"harness", 5}, {"effort", "high"}});
  // A version property takes bare digits and dots, so v1.2 has the wrong type here, although
  // version_from_text reads 1.2 from such a text.
  queue.track_event("agent_update", Json{{"from", "1.2.3"}, {"to", "v1.2"}, {"ms", 1.5}});
  queue.track_event("setting_changed", Json{{"key", "chat_width"}, {"value", "Wide"}});
  queue.track_event("setting_changed", Json{{"key", "analytics"}, {"value", false}});
  // An array of agents is joined with commas, and its entry that is no text is left out without a
  // miss. The unknown action is reported but stays in the event.
  queue.track_event("chat_action", Json{{"action", "dance"}, {"agents", Json::array({"pi", 3, "codex"})}});
  queue.track_event("chat_action", Json{{"action", "dance"}});  // a miss is told once
  queue.track_event("ui_action", Json{{"area", "board"}, {"action", "open"}});
  EXPECT_EQ(lines_of(queue),
            (std::vector<std::string>{
                R"(catalog_miss {"event":"agent_turn","prop":"detail"})",
                R"(agent_turn {"harness":"other","model":")" + std::string(80, 'm') + R"(","cli_version":"2.1.3"})",
                R"(catalog_miss {"event":"chat_action","prop":"harness","value":"wrong_type"})",
                R"(chat_action {"action":"chain_start","agents":"claude,other,other","steps":3,"effort":"high"})",
                R"(catalog_miss {"event":"agent_update","prop":"to","value":"wrong_type"})",
                R"(agent_update {"from":"1.2.3","ms":1.5})",
                R"(setting_changed {"key":"chat_width","value":"other"})",
                R"(setting_changed {"key":"analytics","value":false})",
                R"(catalog_miss {"event":"chat_action","prop":"action","value":"dance"})",
                R"(chat_action {"action":"dance","agents":"pi,codex"})",
                R"(chat_action {"action":"dance"})",
                R"(ui_action {"area":"board","action":"open"})",
            }));
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::ranges::count(lines, "[analytics] catalog miss: event chat_action prop action value dance"), 1);
}

// An event the catalogue lacks keeps its name and properties, but the miss calls it "other" when
// the name is not plain, as with Foo Bar. ui_action is checked as a pair, so zoom under notch is
// reported as notch-zoom. A chat_action without an action is reported with the value "other".
TEST_F(AnalyticsQueueTest, TheCatalogueEdgesEachWithItsMiss) {
  using Json = nlohmann::ordered_json;
  struct Case {
    std::string name;
    Json props;
    std::string kept;  // the event's line
    std::string miss;  // the catalog_miss before it, or empty
  } cases[] = {
      {"mute", Json{{"on", "yes"}}, R"(mute {})", R"({"event":"mute","prop":"on","value":"wrong_type"})"},
      {"foo_bar", Json{{"x", 1}}, R"(foo_bar {"x":1})", R"({"event":"foo_bar"})"},
      {"Foo Bar", Json{{"x", 1}}, R"(Foo Bar {"x":1})", R"({"event":"other"})"},
      {"chat_action", Json{{"action", "renamed"}}, R"(chat_action {"action":"renamed"})",
       R"({"event":"chat_action","prop":"action","value":"renamed"})"},
      {"chat_action", Json::object(), R"(chat_action {})", R"({"event":"chat_action","prop":"action","value":"other"})"},
      {"ui_action", Json{{"area", "notch"}, {"action", "drawer_open"}}, R"(ui_action {"area":"notch","action":"drawer_open"})", ""},
      {"ui_action", Json{{"area", "notch"}, {"action", "zoom"}}, R"(ui_action {"area":"notch","action":"zoom"})",
       R"({"event":"ui_action","prop":"area.action","value":"notch-zoom"})"},
      {"hotkey", Json{{"name", nullptr}, {"foo", 1}}, R"(hotkey {})", R"({"event":"hotkey","prop":"foo"})"},
      {"update", Json{{"from", "1..2"}}, R"(update {})", R"({"event":"update","prop":"from","value":"wrong_type"})"},
      {"update", Json{{"to", "1.2-beta"}}, R"(update {})", R"({"event":"update","prop":"to","value":"wrong_type"})"},
      {"whatsnew_seen", Json{{"version", "1.2.3.4.5.6.7.8.9.10.1"}}, R"(whatsnew_seen {})",
       R"({"event":"whatsnew_seen","prop":"version","value":"wrong_type"})"},
      {"agent_update", Json{{"from", "1.2.3"}}, R"(agent_update {"from":"1.2.3"})", ""},
      {"chat_action", Json{{"action", "undo"}, {"agents", "a, B ,c"}}, R"(chat_action {"action":"undo","agents":"a,other,c"})", ""},
      {"chat_action", Json{{"action", "undo"}, {"agents", "a,,b"}}, R"(chat_action {"action":"undo","agents":"a,other,b"})", ""},
      {"app_ready", Json{{"app_ready_ms", "5"}}, R"(app_ready {})",
       R"({"event":"app_ready","prop":"app_ready_ms","value":"wrong_type"})"},
      {"setting_changed", Json{{"value", 3}}, R"(setting_changed {"value":3})", ""},
      {"setting_changed", Json{{"value", "Dark Mode"}}, R"(setting_changed {"value":"other"})", ""},
      {"setting_changed", Json{{"value", Json::object()}}, R"(setting_changed {})",
       R"({"event":"setting_changed","prop":"value","value":"wrong_type"})"},
      {"title", Json("not an object"), R"(title {})", ""},
  };
  for (const Case& c : cases) {
    // A fresh queue for each row keeps out the lines of earlier rows, and with them the memory of
    // misses already told.
    AnalyticsQueue fresh{data, sender};
    fresh.track_event(c.name, c.props);
    std::vector<std::string> want;
    if (!c.miss.empty()) want.push_back("catalog_miss " + c.miss);
    want.push_back(c.kept);
    EXPECT_EQ(lines_of(fresh), want) << c.name << " " << c.props.dump();
  }
}

// The switch comes before the catalogue: foo_bar is unknown, yet it leaves neither a record nor a
// log line. The choice is written to config.json, where the next queue finds it.
TEST_F(AnalyticsQueueTest, SwitchedOffNothingIsRecordedNorMissed) {
  EXPECT_TRUE(queue.set_analytics_enabled(false));
  EXPECT_FALSE(nlohmann::ordered_json::parse(testing::read_text(home.path() / ".lumo" / "config.json"))["analytics"]);
  // Not started yet: what waited (the last "analytics_off" too) goes unsent.
  EXPECT_TRUE(queue.queued().empty());
  queue.track_event("foo_bar", {});
  queue.track_error("agent", "limit", false, {});
  queue.track_stall("agent", "quiet", 1, {});
  queue.track_shown("question", {});
  queue.track_action("workspace", "create", {});
  EXPECT_TRUE(queue.queued().empty());
  EXPECT_TRUE(log.lines().empty());
  // A queue made on those settings starts off.
  AnalyticsQueue later{data, sender};
  later.track_event("hotkey", {});
  EXPECT_TRUE(later.queued().empty());
  EXPECT_TRUE(later.set_analytics_enabled(true));
  EXPECT_EQ(lines_of(later), std::vector<std::string>{R"(analytics_on {"via":"settings"})"});
}

// Blanks around the id are trimmed first. A capital, an inner blank, an accented letter or a 49th
// character then makes it "custom". An API account hides even a plain name such as opus, but a
// blank or absent model gives an empty label before that, so having no model is not mistaken for a
// custom one.
TEST(AnalyticsModelLabel, KeepsPlainIdsAndHidesTheRest) {
  struct Case {
    std::optional<std::string> model;
    bool api_account;
    std::string label;
  } cases[] = {
      {"claude-sonnet-4-5[1m]", false, "claude-sonnet-4-5[1m]"},
      {"gpt-oss:20b", false, "gpt-oss:20b"},
      {"  openai/gpt-5.1_mini \t", false, "openai/gpt-5.1_mini"},
      {"GPT-5", false, "custom"},
      {"my model", false, "custom"},
      {"modèle", false, "custom"},
      {std::string(48, 'a'), false, std::string(48, 'a')},
      {std::string(49, 'a'), false, "custom"},
      {"opus", true, "custom"},
      {"   ", true, ""},
      {std::nullopt, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(analytics_model_label(c.model ? std::optional<std::string_view>(*c.model) : std::nullopt, c.api_account),
              c.label)
        << c.model.value_or("(none)");
}

}  // namespace
}  // namespace lumo::backend
