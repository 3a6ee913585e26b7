/*
 * Checks how a settings file becomes a Settings value, field by field. One table gives every
 * listed key a default, a value of its own type and one of another type, and a single test writes
 * those through the fixture's DataFolder and reads them back with read_settings. Keys with
 * narrower rules, such as ranges, trimming or fixed words, are tested apart by handing parsed JSON
 * straight to settings_from, which needs no folder. The last test covers files whose content is
 * not a JSON object.
 */
#include "platform/Settings.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using nlohmann::ordered_json;

// These overloads bring fields of different C++ types to one JSON type, so the table can compare
// them all with the same EXPECT_EQ. An empty optional becomes null, which is why optional fields
// have nullptr as their fallback.
template <class T>
ordered_json settings_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json();
}
ordered_json settings_json(bool value) { return value; }
ordered_json settings_json(const std::string& value) { return value; }
ordered_json settings_json(const records::JsonValue& value) { return value.get(); }

// One row of the table below: a key, how to read its field back, and the values to write and
// expect. The set value has to differ from the fallback, or a key that was never read would still
// pass.
struct KeyCase {
  const char* key;
  std::function<ordered_json(const Settings&)> field;
  ordered_json fallback;  // what a missing key gives
  ordered_json set;       // a value of the key's type, read as it is
  ordered_json wrong;     // a value of another type, read as missing
  // A document is kept whatever its shape (its reader judges it), so it has no wrong type.
  bool document = false;
};

// The lambda captures nothing, and the type of the named field picks the settings_json overload,
// so a row needs no mention of its type.
#define SETTINGS_FIELD(name) [](const Settings& s) { return settings_json(s.name); }

// Values that look close to the right type are deliberate: "true" and 1 must not count as true,
// nor "false" and 0 as false. An empty github_login is kept as a value, while an empty install_id
// is read as missing, as a later test shows.
const KeyCase kKeyCases[] = {
    {"onboarded", SETTINGS_FIELD(onboarded), false, true, "true"},
    {"login_item_offered", SETTINGS_FIELD(login_item_offered), false, true, 1},
    {"analytics", SETTINGS_FIELD(analytics), true, false, "false"},
    {"silent", SETTINGS_FIELD(silent), false, true, nullptr},
    {"open_at_login", SETTINGS_FIELD(open_at_login), true, false, "false"},
    {"install_id", SETTINGS_FIELD(install_id), nullptr, "5f0c", 5},
    {"install_at", SETTINGS_FIELD(install_at), nullptr, 1'700'000'000'000, "1700000000000"},
    {"analytics_version", SETTINGS_FIELD(analytics_version), nullptr, "0.9.1", 9},
    {"voice_router", SETTINGS_FIELD(voice_router), false, true, "yes"},
    {"voice_super", SETTINGS_FIELD(voice_super), false, true, 1},
    {"voice_super_plus", SETTINGS_FIELD(voice_super_plus), false, true, ordered_json::array()},
    {"voice_mega", SETTINGS_FIELD(voice_mega), false, true, "true"},
    {"process_transcript", SETTINGS_FIELD(process_transcript), false, true, 1},
    {"review_before_send", SETTINGS_FIELD(review_before_send), false, true, "true"},
    {"vocab_lookup", SETTINGS_FIELD(vocab_lookup), true, false, 0},
    {"voice_send_check_note", SETTINGS_FIELD(voice_send_check_note), true, false, "false"},
    {"speech_optimizer", SETTINGS_FIELD(speech_optimizer), true, false, nullptr},
    {"fn_key", SETTINGS_FIELD(fn_key), false, true, "on"},
    {"voice_watchdog", SETTINGS_FIELD(voice_watchdog), true, false, "false"},
    {"voice_level", SETTINGS_FIELD(voice_level), false, true, 1},
    {"pause_wait", SETTINGS_FIELD(pause_wait), "", "long", true},
    {"voice_next", SETTINGS_FIELD(voice_next), nullptr, 4, -1},
    {"talk_key", SETTINGS_FIELD(talk_key), nullptr, "ralt", 165},
    {"echo_cancel", SETTINGS_FIELD(echo_cancel), nullptr, false, "off"},
    {"interrupt_sensitivity", SETTINGS_FIELD(interrupt_sensitivity), nullptr, "low", 1},
    {"output_device", SETTINGS_FIELD(output_device), nullptr, "Headset", 3},
    {"agents_auto_update", SETTINGS_FIELD(agents_auto_update), true, false, "false"},
    {"agent_chrome", SETTINGS_FIELD(agent_chrome), true, false, 0},
    {"chains", SETTINGS_FIELD(chains), true, false, "false"},
    {"loops", SETTINGS_FIELD(loops), true, false, 0},
    {"auto_continue_limit", SETTINGS_FIELD(auto_continue_limit), true, false, 0},
    {"chat_titles", SETTINGS_FIELD(chat_titles), true, false, "no"},
    {"remove_empty_chats", SETTINGS_FIELD(remove_empty_chats), true, false, nullptr},
    {"notify_waiting", SETTINGS_FIELD(notify_waiting), false, true, "true"},
    {"screenshot_all_displays", SETTINGS_FIELD(screenshot_all_displays), false, true, 1},
    {"api_fallback", SETTINGS_FIELD(api_fallback), "ask", "api", false},
    {"default_agent", SETTINGS_FIELD(default_agent), nullptr, "codex", true},
    {"practice_card", SETTINGS_FIELD(practice_card), nullptr, "/home/u/practice", ordered_json::object()},
    {"notch_shape", SETTINGS_FIELD(notch_shape), nullptr, "square", 2},
    {"work_names", SETTINGS_FIELD(work_names), false, true, "true"},
    {"github_private_email", SETTINGS_FIELD(github_private_email), true, false, "false"},
    {"github_lumo_credit", SETTINGS_FIELD(github_lumo_credit), true, false, 0},
    {"github_login", SETTINGS_FIELD(github_login), nullptr, "", 7},
    {"github_noreply", SETTINGS_FIELD(github_noreply), nullptr, "1+u@users.noreply.example", true},
    {"branch_prefix_type", SETTINGS_FIELD(branch_prefix_type), "", "custom", 1},
    {"branch_prefix", SETTINGS_FIELD(branch_prefix), "", "me/", nullptr},
    // Documents are kept whatever their shape; their readers judge it.
    {"lumo_account", SETTINGS_FIELD(lumo_account), nullptr, {{"email", "a@b.c"}}, "a@b.c", true},
    {"recent_projects", SETTINGS_FIELD(recent_projects), nullptr, ordered_json::array({{{"folder", "/p"}}}), "x", true},
    {"agent_defaults", SETTINGS_FIELD(agent_defaults), nullptr, {{"codex", {{"model", "m"}}}}, 1, true},
    {"claude_older", SETTINGS_FIELD(claude_older), nullptr, {{"keep", true}}, false, true},
    {"history_no_ask", SETTINGS_FIELD(history_no_ask), nullptr, ordered_json::array({"/p"}), "/p", true},
    {"hub_frame", SETTINGS_FIELD(hub_frame), nullptr, {{"w", 900}}, 3, true},
    {"voice_by_device", SETTINGS_FIELD(voice_by_device), nullptr, {{"a|b", {{"echo", "on"}}}}, "x", true},
};

#undef SETTINGS_FIELD

// The order of the members matters: data is constructed from home, clock and log, so it has to be
// declared after them.
class SettingsTest : public ::testing::Test {
 protected:
  // Puts the text straight into the settings file instead of going through DataFolder's own
  // writing, so values of a wrong type can get there too.
  void write_settings(const ordered_json& config) { write_text(*data.config_file_path(), config.dump()); }

  TempDir home;
  FakeClock clock{1'700'000'000'000};
  CaptureLogger log;
  DataFolder data{home.path(), clock, log};
};

TEST_F(SettingsTest, EachKeyHasItsDefaultItsValueAndIgnoresAnotherType) {
  // Has to be read before the first write_settings, while the folder still has no settings file.
  const Settings none = read_settings(data);  // no settings file
  // All keys go into one object, so each file is written and read once and a key that disturbed
  // another one's field would show up.
  ordered_json set = ordered_json::object();
  ordered_json wrong = ordered_json::object();
  for (const KeyCase& c : kKeyCases) {
    EXPECT_EQ(c.field(none), c.fallback) << c.key;
    set[c.key] = c.set;
    wrong[c.key] = c.wrong;
  }

  write_settings(set);
  const Settings read_set = read_settings(data);
  // Replaces the first file. read_set was taken before this, so both results can be compared
  // together in the loop below.
  write_settings(wrong);
  const Settings read_wrong = read_settings(data);
  for (const KeyCase& c : kKeyCases) {
    EXPECT_EQ(c.field(read_set), c.set) << c.key;
    EXPECT_EQ(c.field(read_wrong), c.document ? c.wrong : c.fallback) << c.key;
  }
}

// A whole number from 0 up is held to 1..100, so 0 gives 1 and 250 gives 100. What is not such a
// number gives the default 10 instead of the nearest bound: -3 becomes 10, not 1. 20.0 counts as
// whole, 2.5 does not, and digits in a string are not converted.
TEST(SettingsKeys, PortsPerWorkspaceIsAWholeNumberHeldToItsRange) {
  struct Case {
    const char* json;
    std::uint16_t size;
  } cases[] = {
      {R"({})", 10},
      {R"({"ports_per_workspace":0})", 1},
      {R"({"ports_per_workspace":250})", 100},
      {R"({"ports_per_workspace":20})", 20},
      {R"({"ports_per_workspace":25})", 25},
      {R"({"ports_per_workspace":20.0})", 20},
      {R"({"ports_per_workspace":"20"})", 10},
      {R"({"ports_per_workspace":"7"})", 10},
      {R"({"ports_per_workspace":-3})", 10},
      {R"({"ports_per_workspace":2.5})", 10},
      {R"({"ports_per_workspace":null})", 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settings_from(ordered_json::parse(c.json)).ports_per_workspace, c.size) << c.json;
}

TEST(SettingsKeys, TextsThatAreTrimmedOrCheckedAgainstTheirWords) {
  // " en-US " is trimmed to "en-US", which makes the second entry a duplicate; the number and the
  // empty text are dropped, and the order of the rest is kept.
  EXPECT_EQ(settings_from(ordered_json::parse(R"({"voice_languages":[" en-US ","en-US",7,"","hi-IN"]})")).voice_languages,
            (std::vector<std::string>{"en-US", "hi-IN"}));
  // A lone string is not taken as a list of one.
  EXPECT_TRUE(settings_from(ordered_json::parse(R"({"voice_languages":"en-US"})")).voice_languages.empty());
  EXPECT_TRUE(settings_from(ordered_json::object()).voice_languages.empty());

  // Spaces and tabs around a device name go, and a name with nothing left counts as no device
  // rather than as an empty name.
  const std::pair<ordered_json, std::optional<std::string>> devices[] = {
      {"  Desk Speakers \t", "Desk Speakers"}, {"   ", std::nullopt}, {"", std::nullopt}};
  for (const auto& [value, expected] : devices)
    EXPECT_EQ(settings_from(ordered_json{{"output_device", value}}).output_device, expected) << value.dump();

  for (const char* word : {"low", "medium", "high"})
    EXPECT_EQ(settings_from(ordered_json{{"interrupt_sensitivity", word}}).interrupt_sensitivity, word);
  // The words are matched with their letter case, so "High" is none of the three accepted ones.
  EXPECT_EQ(settings_from(ordered_json{{"interrupt_sensitivity", "High"}}).interrupt_sensitivity, std::nullopt);
  EXPECT_EQ(settings_from(ordered_json{{"install_id", ""}}).install_id, std::nullopt);
  // A time has to be a whole number; 1.5 is neither rounded nor cut.
  EXPECT_EQ(settings_from(ordered_json{{"install_at", 1.5}}).install_at, std::nullopt);
}

TEST_F(SettingsTest, AFileThatIsNoObjectGivesTheDefaults) {
  // In turn: an empty file, valid JSON that is an array, an object cut off in the middle, and a
  // bare string that happens to be a key's name.
  for (const char* text : {"", "[true]", "{\"onboarded\": tru", "\"onboarded\""}) {
    write_text(*data.config_file_path(), text);
    // The fields checked have unlike defaults (false, true, "ask", null), so a result that was
    // merely zeroed would fail on chains and api_fallback.
    const Settings read = read_settings(data);
    EXPECT_FALSE(read.onboarded) << text;
    EXPECT_TRUE(read.chains) << text;
    EXPECT_EQ(read.api_fallback, "ask") << text;
    EXPECT_TRUE(read.recent_projects.get().is_null()) << text;
  }
  // The same of an object already read that is not one.
  EXPECT_TRUE(settings_from(ordered_json::array({true})).analytics);
}

}  // namespace
}  // namespace lumo::platform
