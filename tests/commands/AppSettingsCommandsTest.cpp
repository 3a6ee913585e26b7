// The settings, error log and link-opening commands over the real bridge.
#include "commands/AppSettingsCommands.h"

#include "BridgeCommandFixture.h"
#include "backend/AnalyticsQueue.h"
#include "platform/ChildSearchPath.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace lumo::commands {
namespace {

using AppJson = nlohmann::json;

// Runs the settings, error log and link commands through a started bridge and checks their replies
// against what they leave behind. Tests put `config.json` or the error log on disk as raw text,
// send commands, then compare the reply, the file, the analytics queue and the events sent to the
// windows. Disk and commands share one folder under the fixture's home, so a file written by a
// test is what the next command reads. Where a table of cases runs in a loop, later cases often
// build on the state left by earlier ones.
class AppSettingsCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_app_settings_commands(*registry);
    stand_ins.analytics_queue = &queue;
    start_bridge();
    // Tests write files straight into this folder, some before any command has run, so it has to
    // exist up front.
    std::filesystem::create_directories(lumo_dir);
  }

  // The events a setting sent to the windows before the command replied, each as "<event> <payload>".
  std::vector<std::string> set_with_events(const std::string& key, const AppJson& setting) {
    // The id comes from the fixture's counter, so the reply to this call can be told from other
    // frames.
    const std::uint64_t id = next_frame++;
    page->send(AppJson{{"type", "invoke"}, {"id", id}, {"cmd", "lumo_config_set"},
                       {"args", {{"key", key}, {"value", setting}}}}
                   .dump());
    std::vector<std::string> events;
    // Frames are read in the order they arrive and reading stops at the matching reply, so an
    // event sent after the reply is not in the list. If no frame comes, the loop ends with what
    // was gathered.
    while (auto text = page->receive()) {
      const AppJson frame = AppJson::parse(*text);
      if (frame["type"] == "event") events.push_back(frame["event"].get<std::string>() + " " + frame["payload"].dump());
      if (frame["type"] == "reply" && frame["id"] == id) {
        // A failed reply is noted but the loop still ends here; an ASSERT would not compile in a
        // method that returns a value.
        EXPECT_EQ(frame["ok"], true) << frame.dump();
        break;
      }
    }
    return events;
  }

  std::filesystem::path lumo_dir = home.path() / ".lumo";
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue queue{data, sender};
};

TEST_F(AppSettingsCommandsTest, ASavedSettingIsRecordedWithOnlyAValueThatCarriesNoFreeText) {
  const std::pair<const char*, AppJson> saved[] = {
      {"default_agent", "codex"}, {"interrupt_sensitivity", "Extra High"}, {"talk_key_wait_ms", 350},
      {"voice_languages", {"de"}}, {"install_id", "abc"},        {"ui_sidebar", 200},
  };
  // Six settings are saved but only four are recorded. `install_id` and `ui_sidebar` leave no
  // event, and `voice_languages` is recorded by its key alone because its value is a list.
  for (const auto& [key, setting] : saved)
    EXPECT_EQ(value("lumo_config_set", {{"key", key}, {"value", setting}}), nullptr);
  std::vector<std::string> events;
  for (const backend::AnalyticsEvent& event : queue.queued()) events.push_back(event.name + " " + event.props);
  // A choice that is no plain word is cleaned by the recorder.
  EXPECT_EQ(events, (std::vector<std::string>{R"(setting_changed {"key":"default_agent","value":"codex"})",
                                              R"(setting_changed {"key":"interrupt_sensitivity","value":"other"})",
                                              R"(setting_changed {"key":"talk_key_wait_ms","value":350})",
                                              R"(setting_changed {"key":"voice_languages"})"}));
  // Being left out of analytics does not keep a setting out of the file.
  EXPECT_EQ(data.read_config()["install_id"], "abc");
}

TEST_F(AppSettingsCommandsTest, ConfigIsReadWholeAndSetKeyByKey) {
  // With no file yet, the settings read as an empty object, and a file that can't be parsed reads
  // the same way instead of giving an error.
  EXPECT_EQ(value("lumo_config_get", AppJson::object()), AppJson::object());
  testing::write_text(lumo_dir / "config.json", "{ not json");
  EXPECT_EQ(value("lumo_config_get", AppJson::object()), AppJson::object());

  testing::write_text(lumo_dir / "config.json", R"({"zeta": 1, "alpha": {"x": [1, 2]}})");
  EXPECT_EQ(value("lumo_config_set", {{"key", "voice"}, {"value", {{"on", true}}}}), nullptr);
  // Null is stored as a value and does not remove the key: `zeta` is still there afterwards.
  EXPECT_EQ(value("lumo_config_set", {{"key", "zeta"}, {"value", nullptr}}), nullptr);
  EXPECT_EQ(value("lumo_config_get", AppJson::object()),
            (AppJson{{"zeta", nullptr}, {"alpha", {{"x", {1, 2}}}}, {"voice", {{"on", true}}}}));
  // The file keeps its keys in their order, a new one last.
  const std::string text = data.read_config().dump();
  // Comparing AppJson objects ignores key order, so the order is checked by position in the dumped
  // text. Sorted keys would put `alpha` before `zeta` and fail here.
  EXPECT_LT(text.find("zeta"), text.find("alpha"));
  EXPECT_LT(text.find("alpha"), text.find("voice"));

  EXPECT_EQ(error("lumo_config_set", {{"value", 1}}),
            "invalid args `key` for command `lumo_config_set`: command lumo_config_set missing required key key");
  // A missing `value` is an error, unlike the explicit null accepted above.
  EXPECT_EQ(error("lumo_config_set", {{"key", "k"}}),
            "invalid args `value` for command `lumo_config_set`: command lumo_config_set missing required key value");
}

// A setting the disk did not take (a full disk, a data folder made read-only) is answered with
// an error, so no window shows it as kept: the next start would not have it.
TEST_F(AppSettingsCommandsTest, ASettingThatCouldNotBeSavedIsAnError) {
  const std::string before = R"({"chat_width": "full"})";
  testing::write_text(lumo_dir / "config.json", before);
  // The file's lock can't be taken, as a write can't be made, whoever runs the test.
  std::filesystem::create_directories(lumo_dir / "config.json.lock" / "x");
  // One plain setting, one voice mode that also writes the other modes, and the analytics switch:
  // all three must report the failed save.
  const std::pair<const char*, AppJson> cases[] = {
      {"chat_width", "wide"}, {"voice_mega", true}, {"analytics", false}};
  for (const auto& [key, setting] : cases) {
    // Only the start of the message is compared; the reason after the colon is left open.
    const std::string said = error("lumo_config_set", {{"key", key}, {"value", setting}});
    EXPECT_TRUE(said.starts_with(std::string("The setting ") + key + " could not be saved: ")) << said;
  }
  // The old bytes must still be there, so a failed save may not leave a partly written file.
  EXPECT_EQ(testing::read_text(lumo_dir / "config.json"), before);
}

TEST_F(AppSettingsCommandsTest, TurningOneVoiceModeOnTurnsTheOthersOff) {
  testing::write_text(lumo_dir / "config.json", R"({"voice_super": true, "voice_router": true, "theme": "dark"})");
  // All three other modes are written as false, even `voice_super_plus`, which the file did not
  // hold before.
  EXPECT_EQ(value("lumo_config_set", {{"key", "voice_mega"}, {"value", true}}), nullptr);
  EXPECT_EQ(value("lumo_config_get", AppJson::object()),
            (AppJson{{"voice_super", false}, {"voice_router", false}, {"theme", "dark"}, {"voice_super_plus", false},
                     {"voice_mega", true}}));
  // Turning a mode off, or saving another key, leaves the other modes as they are.
  testing::write_text(lumo_dir / "config.json", R"({"voice_super_plus": true, "voice_mega": true})");
  EXPECT_EQ(value("lumo_config_set", {{"key", "voice_mega"}, {"value", false}}), nullptr);
  // The text "true" is not the boolean, so it is stored as given and does not turn the other modes
  // off.
  EXPECT_EQ(value("lumo_config_set", {{"key", "voice_router"}, {"value", "true"}}), nullptr);
  EXPECT_EQ(value("lumo_config_get", AppJson::object()),
            (AppJson{{"voice_super_plus", true}, {"voice_mega", false}, {"voice_router", "true"}}));
}

TEST_F(AppSettingsCommandsTest, NewChatDefaultsAreSavedPerAgentAndPartKeepingTheOthers) {
  // Another window chose Codex's and OpenCode's defaults after this one read them.
  testing::write_text(lumo_dir / "config.json",
                      R"({"agent_defaults": {"codex": {"model": "gpt-5", "effort": "high"},
                          "opencode": {"model": "opencode/free", "effort": ""}}})");
  // Each step is the value sent and the whole map expected afterwards. The steps build on one
  // another, so their order matters.
  const std::pair<AppJson, AppJson> steps[] = {
      // Another agent's choice leaves these alone.
      {{{"claude", {{"model", "haiku"}, {"effort", "low"}}}},
       {{"codex", {{"model", "gpt-5"}, {"effort", "high"}}},
        {"opencode", {{"model", "opencode/free"}, {"effort", ""}}},
        {"claude", {{"model", "haiku"}, {"effort", "low"}}}}},
      // One part leaves the agent's other part alone; "" is the agent's own default.
      {{{"codex", {{"effort", "medium"}}}},
       {{"codex", {{"model", "gpt-5"}, {"effort", "medium"}}},
        {"opencode", {{"model", "opencode/free"}, {"effort", ""}}},
        {"claude", {{"model", "haiku"}, {"effort", "low"}}}}},
      {{{"opencode", {{"model", ""}}}},
       {{"codex", {{"model", "gpt-5"}, {"effort", "medium"}}},
        {"opencode", {{"model", ""}, {"effort", ""}}},
        {"claude", {{"model", "haiku"}, {"effort", "low"}}}}},
  };
  for (const auto& [given, kept] : steps) {
    // The value sent is merged by agent and then by part. Sending only `{"codex": {"effort":
    // "medium"}}` over `gpt-5` and `high` leaves `gpt-5` and `medium`. An empty text counts as
    // given, so it replaces `opencode/free`, while an absent part changes nothing.
    EXPECT_EQ(value("lumo_config_set", {{"key", "agent_defaults"}, {"value", given}}), nullptr) << given;
    EXPECT_EQ(value("lumo_config_get", AppJson::object())["agent_defaults"], kept) << given;
  }
  // A stored value that is no map of agents, or an entry that is none, is replaced.
  testing::write_text(lumo_dir / "config.json", R"({"agent_defaults": "odd"})");
  EXPECT_EQ(value("lumo_config_set", {{"key", "agent_defaults"}, {"value", {{"pi", {{"model", "m"}}}}}}),
            nullptr);
  EXPECT_EQ(value("lumo_config_get", AppJson::object())["agent_defaults"],
            (AppJson{{"pi", {{"model", "m"}}}}));
  // Only the broken entry gives way: `pi` goes from 3 to a map, and `cursor` beside it stays.
  testing::write_text(lumo_dir / "config.json", R"({"agent_defaults": {"pi": 3, "cursor": {"model": "c"}}})");
  EXPECT_EQ(value("lumo_config_set", {{"key", "agent_defaults"}, {"value", {{"pi", {{"model", "m"}}}}}}),
            nullptr);
  EXPECT_EQ(value("lumo_config_get", AppJson::object())["agent_defaults"],
            (AppJson{{"pi", {{"model", "m"}}}, {"cursor", {{"model", "c"}}}}));
}

TEST_F(AppSettingsCommandsTest, SettingsThatTakeEffectAtOnceTellTheWindows) {
  // Two modes start out on, so the final comparison can show that turning on `voice_super` cleared
  // them.
  testing::write_text(lumo_dir / "config.json", R"({"voice_mega": true, "voice_router": true})");
  struct Case {
    const char* key;
    AppJson setting;
    // The full list expected before the reply; an empty one means that no window was told
    // anything. The notch events carry the new value, while the voice and talk key events carry
    // null.
    std::vector<std::string> events;
  } cases[] = {
      {"voice_super", true, {"lumo://voice-restart null"}},
      {"voice_super", false, {"lumo://voice-restart null"}},
      {"voice_languages", {"de"}, {"lumo://voice-restart null"}},
      {"notch_hide", false, {"lumo://notch-hide false"}},
      {"notch_hide", true, {"lumo://notch-hide true"}},
      {"notch_shape", "handle", {R"(lumo://notch-shape "handle")"}},
      {"notch_line_color", "dark", {R"(lumo://notch-line-color "dark")"}},
      {"talk_key", "fn", {"lumo://fn-key-changed null"}},
      // Keys are compared exactly: a key in other letter case is just stored.
      {"Notch_hide", true, {}},
      {"VOICE_SUPER", true, {}},
      {"pause_wait", "quick", {}},
  };
  // All cases run against the same file in this order, so the comparison below sees their combined
  // result.
  for (const Case& c : cases) EXPECT_EQ(set_with_events(c.key, c.setting), c.events) << c.key << " " << c.setting;
  // Turning voice_super on wrote the other modes off in the same write; turning it off wrote only itself.
  EXPECT_EQ(value("lumo_config_get", AppJson::object()),
            (AppJson{{"voice_mega", false},
                     {"voice_router", false},
                     {"voice_super_plus", false},
                     {"voice_super", false},
                     {"voice_languages", {"de"}},
                     {"notch_hide", true},
                     {"notch_shape", "handle"},
                     {"notch_line_color", "dark"},
                     {"talk_key", "fn"},
                     {"Notch_hide", true},
                     {"VOICE_SUPER", true},
                     {"pause_wait", "quick"}}));
}

TEST_F(AppSettingsCommandsTest, AnalyticsTurnsOnAndOffOnlyWithABool) {
  // The second part is whether the queue is on after the step. A refused value leaves the earlier
  // state: "no" and 0 come after false and stay off, null comes after true and stays on.
  const std::pair<AppJson, bool> cases[] = {{false, false}, {"no", false}, {true, true}, {nullptr, true},
                                            {false, false}, {0, false},   {true, true}};
  for (const auto& [setting, on] : cases) {
    if (setting.is_boolean())
      EXPECT_EQ(value("lumo_config_set", {{"key", "analytics"}, {"value", setting}}), nullptr);
    else
      EXPECT_EQ(error("lumo_config_set", {{"key", "analytics"}, {"value", setting}}),
                "The setting analytics must be true or false.");
    // The queue is asked directly, so the switch has to work at once and not only at the next
    // start.
    EXPECT_EQ(queue.enabled(), on) << setting;
  }
  // The switch itself is not recorded as a changed setting, not even when it is turned on. Only
  // names are checked, so other events may be in the queue.
  for (const backend::AnalyticsEvent& event : queue.queued()) EXPECT_NE(event.name, "setting_changed") << event.props;
}

TEST_F(AppSettingsCommandsTest, AValueASettingCantHoldIsRefusedAndTheFileKeepsItsBytes) {
  // Spacing and key order are part of this text, so even rewriting the same settings in another
  // layout would be noticed.
  const std::string before = R"({"chat_width": "full", "prompt_outline": 12})";
  testing::write_text(lumo_dir / "config.json", before);
  // Each row is a value of the wrong type, spelling or range, with the exact message expected.
  // Types are not converted: "true" and 1 are no booleans, and "10" is no number. Null is refused
  // for these keys, though a key without a rule, such as `zeta` above, accepts it.
  struct Case {
    const char* key;
    AppJson setting;
    const char* message;
  } refused[] = {
      {"show_all_steps", "true", "The setting show_all_steps must be true or false."},
      {"remove_empty_chats", 1, "The setting remove_empty_chats must be true or false."},
      {"chat_width", "Wide", "The setting chat_width must be one of comfortable, wide, full."},
      {"step_style", nullptr, "The setting step_style must be one of spacious, compact, indented, timeline, quiet."},
      {"api_fallback", "ask me", "The setting api_fallback must be one of ask, auto, never."},
      {"notch_shape", "pill", "The setting notch_shape must be one of notch, line, handle."},
      {"prompt_outline", 2, "The setting prompt_outline must be a whole number from 3 to 50."},
      {"prompt_outline", 51, "The setting prompt_outline must be a whole number from 3 to 50."},
      {"prompt_outline", 10.5, "The setting prompt_outline must be a whole number from 3 to 50."},
      {"prompt_outline", "10", "The setting prompt_outline must be a whole number from 3 to 50."},
      {"prompt_outline", -1, "The setting prompt_outline must be a whole number from 3 to 50."},
      {"talk_key_wait_ms", 2001, "The setting talk_key_wait_ms must be a whole number from 200 to 2000."},
      {"ports_per_workspace", 0, "The setting ports_per_workspace must be a whole number from 1 to 100."},
      {"default_agent", "Claude", "The setting default_agent must be one of claude, codex, gemini, opencode, cursor, pi."},
      {"default_agent", "antigravity",
       "The setting default_agent must be one of claude, codex, gemini, opencode, cursor, pi."},
      {"voice_languages", {"de", 3}, "The setting voice_languages must be a list of texts."},
      {"output_device", false, "The setting output_device must be a text."},
      {"agent_defaults", {{"claude", {{"model", 4}}}},
       "The setting agent_defaults must give each agent's model and effort as texts."},
      {"agent_defaults", {{"nobody", {{"model", ""}}}},
       "The setting agent_defaults must give each agent's model and effort as texts."},
  };
  // Every message names the setting and what it accepts, so the whole text is compared.
  for (const Case& c : refused)
    EXPECT_EQ(error("lumo_config_set", {{"key", c.key}, {"value", c.setting}}), c.message) << c.key << " " << c.setting;
  // Nothing was written, announced or recorded.
  EXPECT_EQ(testing::read_text(lumo_dir / "config.json"), before);
  // Refusal comes before recording, so no refused value reaches analytics.
  EXPECT_TRUE(queue.queued().empty());

  // The bounds themselves, and a whole number written with a point, are taken.
  const std::pair<const char*, AppJson> taken[] = {
      {"prompt_outline", 3},       {"prompt_outline", 50.0},  {"talk_key_wait_ms", 200},
      {"default_agent", "gemini"}, {"voice_languages", AppJson::array()},
      {"agent_defaults", {{"codex", {{"model", "gpt-5"}, {"effort", ""}}}}},
  };
  // Both ends of a range are allowed: 3 and 50 pass where 2 and 51 were refused. An empty list of
  // languages and an empty effort are valid too.
  for (const auto& [key, setting] : taken)
    EXPECT_EQ(value("lumo_config_set", {{"key", key}, {"value", setting}}), nullptr) << key << " " << setting;
  // 50.0 was sent after 3, so it is the one kept. The comparison is by number and would also hold
  // if the file had 50.
  EXPECT_EQ(data.read_config()["prompt_outline"], 50.0);
}

TEST_F(AppSettingsCommandsTest, OnboardingIsDoneOnlyWhenTheSettingIsTrue) {
  // With no settings file, onboarding counts as not done.
  EXPECT_EQ(value("onboarding_done", AppJson::object()), false);
  const std::pair<const char*, bool> cases[] = {
      {R"({"onboarded": true})", true},
      {R"({"onboarded": false})", false},
      {R"({"onboarded": "true"})", false},
      {R"({"onboarded": 1})", false},
      {R"({"other": true})", false},
  };
  // The file is replaced between calls with the bridge still running, so the answer has to come
  // from the disk each time. Only the boolean true counts, not "true" or 1.
  for (auto [config, done] : cases) {
    testing::write_text(lumo_dir / "config.json", config);
    EXPECT_EQ(value("onboarding_done", AppJson::object()), done) << config;
  }
}

TEST_F(AppSettingsCommandsTest, ErrorLogKeepsKnownSourcesAndRecentEntries) {
  const std::uint64_t now = 1'800'000'000'000;
  // Seven days in milliseconds: 7 × 24 × 3600 × 1000.
  const std::uint64_t week = 604'800'000;
  clock.set_wall(now);
  EXPECT_EQ(value("errlog_recent", AppJson::object()), AppJson::array());

  // `network` is not a known source, so the entry is kept under `ui` instead of being refused.
  EXPECT_EQ(value("errlog_push", {{"source", "network"}, {"text", "no route"}}), nullptr);
  EXPECT_EQ(value("errlog_push", {{"source", "setup"}, {"text", " npm failed "}}), nullptr);
  // Text is trimmed before it is stored, and what is blank after that is dropped. The reply is
  // still null, so only the missing entry shows it.
  EXPECT_EQ(value("errlog_push", {{"source", "server"}, {"text", "  "}}), nullptr);
  EXPECT_EQ(value("errlog_recent", AppJson::object()),
            (AppJson{{{"ts", now}, {"source", "ui"}, {"text", "no route"}},
                     {{"ts", now}, {"source", "setup"}, {"text", "npm failed"}}}));

  // One millisecond inside the limit. An entry exactly a week old, the first of those below, is
  // already dropped.
  const AppJson kept = {{"ts", now - week + 1}, {"source", "ui"}, {"text", "kept"}};
  std::string log = kept.dump() + "\n";
  // The others have a time that is a text, negative, fractional or absent. Such an entry is
  // skipped and must not make the whole read fail.
  for (const AppJson& dropped : {AppJson{{"ts", now - week}, {"text", "a week old"}}, AppJson{{"ts", "1"}},
                                 AppJson{{"ts", -5}}, AppJson{{"ts", 1.5}}, AppJson{{"text", "no ts"}}})
    log += dropped.dump() + "\n";
  // The log has one JSON object per line. A line that doesn't parse, or parses to something other
  // than an object, is passed over. Writing the file also replaces the entries pushed above.
  testing::write_text(lumo_dir / "recent-errors.jsonl", log + "not json\n[1]\n");
  EXPECT_EQ(value("errlog_recent", AppJson::object()), AppJson::array({kept}));
}

TEST_F(AppSettingsCommandsTest, OpenUrlRefusesWhatIsNoWebLink) {
  for (const char* url :
       {"HTTPS://example.com", "file:///etc/passwd", "javascript:alert(1)", "", "ftp://example.com",
        " https://example.com", "-https://x", "mailto:ann@example.com", "MAILTO:ann@example.com",
        "https://example.com/a b", "https://example.com/\n--new-window",
        "https://example.com\\@evil.example", "https://example.com/\xe2\x80\xae"})
    EXPECT_EQ(error("open_url", {{"url", url}}), "not a web URL") << url;
  // An argument of the wrong type fails before the link rule is applied, so the message differs
  // from "not a web URL".
  EXPECT_EQ(error("open_url", {{"url", 5}}),
            "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
}

TEST_F(AppSettingsCommandsTest, OpenUrlHandsTheLinkToTheDesktopOpenerAsOneArgument) {
  // An opener of our own first on the search path notes what it was given.
  const std::filesystem::path bin = home.path() / "bin";
  // The opener runs on its own and its output isn't seen here, so it leaves its arguments in this
  // file.
  const std::filesystem::path noted = home.path() / "opened.txt";
  std::filesystem::create_directories(bin);
  // The script writes the number of arguments and then each argument, every one followed by a bar.
  // A link split in two would start with `2|` instead of `1|`.
  testing::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + noted.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // This search path is shared by the whole process, so the old value is saved here and put back
  // at the end. The checks in between are EXPECTs, which don't leave the test early and skip that.
  platform::ChildSearchPath& search = platform::ChildSearchPath::process();
  const std::string saved = search.current();
  search.set(bin.string() + ":" + saved);
  // The bare scheme is passed on too: only the scheme's text is the rule.
  for (const std::string url : {"https://example.com/a%20b?q=1;rm&x=$(id)'~'", "http://"}) {
    // Without this, the note from the previous link could be read as the answer for this one.
    std::filesystem::remove(noted);
    auto opened = invoke("open_url", {{"url", url}});
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    // The opener runs detached: its note comes when it has run.
    std::string text;
    // Waits up to about five seconds, 500 tries of 10 ms. The loop goes by the text and not by the
    // file's existence, because the shell creates the file before anything is written to it.
    for (int tries = 0; tries < 500 && text.empty(); ++tries) {
      // A new stream for each try: inserting from an empty or unopened file sets the fail bit, and
      // a reused stream would then take no more text.
      std::stringstream read;
      read << std::ifstream(noted).rdbuf();
      text = read.str();
      if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the opener never ran, the text is still empty and the comparison fails here.
    EXPECT_EQ(text, "1|" + url + "|");
  }
  search.set(saved);
}

}  // namespace
}  // namespace lumo::commands
