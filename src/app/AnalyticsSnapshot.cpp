/*
 * Gathers what the analytics report about the application's state and queues it as events. The
 * snapshot reads the settings document once, then builds four property objects from it, the
 * probes, the agents and the stored chats, loops and chains, tracking each as its own event. A
 * separate periodic watch asks the turn registry for running turns that have gone quiet and
 * reports each as a stall. The helpers return JSON and leave the tracking to the two public
 * functions.
 */
#include "app/AnalyticsSnapshot.h"

#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "chains/ChainStore.h"
#include "chains/LoopControl.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/registry/AgentDetection.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumo::app {

namespace {

using Json = nlohmann::ordered_json;

// The pause between two looks at the running turns, so a stall may be reported up to about a
// minute after the registry would first count the turn as quiet.
constexpr std::chrono::seconds kQuietWatchPeriod{60};

// Decides which JSON type a saved value must have to be reported: a boolean, a whole number or a
// string.
enum class SettingKind { Switch, Number, Choice };

// The kind and the type held by fallback are independent as far as the compiler knows. A new entry
// has to pair them itself: Switch with bool, Number with std::int64_t, Choice with
// std::string_view. Otherwise one key would be reported with two types.
struct SnapshotSetting {
  std::string_view key;
  SettingKind kind;
  // The value reported when the setting is not saved, or saved with a value of another type.
  std::variant<bool, std::int64_t, std::string_view> fallback;
};

// Every setting the daily snapshot reports, in the order it reports them.
const SnapshotSetting kSnapshotSettings[] = {
    {"agent_chrome", SettingKind::Switch, true},
    {"analytics", SettingKind::Switch, true},
    {"auto_continue_limit", SettingKind::Switch, true},
    {"chains", SettingKind::Switch, true},
    {"chat_titles", SettingKind::Switch, true},
    {"confirm_close_running", SettingKind::Switch, false},
    {"fn_key", SettingKind::Switch, false},
    {"loops", SettingKind::Switch, true},
    {"notch_hide", SettingKind::Switch, false},
    {"notch_show_lumo", SettingKind::Switch, true},
    {"notch_show_you", SettingKind::Switch, true},
    {"notify_waiting", SettingKind::Switch, false},
    {"process_transcript", SettingKind::Switch, false},
    {"read_new_projects", SettingKind::Switch, false},
    {"remove_empty_chats", SettingKind::Switch, true},
    {"review_before_send", SettingKind::Switch, false},
    {"screenshot_all_displays", SettingKind::Switch, false},
    {"show_all_steps", SettingKind::Switch, true},
    {"speech_optimizer", SettingKind::Switch, true},
    {"tasks_hover_focus", SettingKind::Switch, false},
    {"vocab_lookup", SettingKind::Switch, true},
    {"voice_send_check", SettingKind::Switch, true},
    {"voice_watchdog", SettingKind::Switch, true},
    {"open_at_login", SettingKind::Switch, true},
    {"github_lumo_credit", SettingKind::Switch, true},
    {"github_private_email", SettingKind::Switch, true},
    {"archive_merged_all", SettingKind::Switch, false},
    {"chat_width", SettingKind::Choice, std::string_view("wide")},
    {"branch_prefix_type", SettingKind::Choice, std::string_view("lumo")},
    {"api_fallback", SettingKind::Choice, std::string_view("ask")},
    {"default_agent", SettingKind::Choice, std::string_view("claude")},
    {"pause_wait", SettingKind::Choice, std::string_view("normal")},
    {"interrupt_sensitivity", SettingKind::Choice, std::string_view("medium")},
    {"progress_per_project", SettingKind::Number, std::int64_t{3}},
    {"prompt_outline", SettingKind::Number, std::int64_t{10}},
};

// Visiting turns whichever alternative is held into the matching JSON type, so true stays a
// boolean, 3 a number and "wide" a string.
Json fallback_value(const SnapshotSetting& setting) {
  return std::visit([](auto value) { return Json(value); }, setting.fallback);
}

// The setting as in effect: the saved value when it has the setting's kind, else the default.
Json effective_setting(const Json& config, const SnapshotSetting& setting) {
  // A null here means that the key isn't saved. A saved value of the wrong type, JSON null
  // included, leaves the switch by a break and ends at the same fallback.
  const Json* saved = base::find_member(config, setting.key);
  if (!saved) return fallback_value(setting);
  switch (setting.kind) {
    case SettingKind::Switch:
      if (saved->is_boolean()) return *saved;
      break;
    // For prompt_outline, a saved 25 gives 25 and -4 gives -4, since no range is checked. A saved
    // 10.5 is no integer and 9223372036854775808 is one above the signed maximum, so both give the
    // default 10. The unsigned test comes first because a negative number read as unsigned would
    // look huge.
    case SettingKind::Number:
      // A whole number that a signed 64-bit integer holds; a fraction or a larger one is not one.
      if (saved->is_number_integer() &&
          (!saved->is_number_unsigned() ||
           saved->get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return Json(saved->get<std::int64_t>());
      break;
    // Saved text goes through analytics_value before it is reported, while the default from the
    // table is used as it stands. Keep that call for new text settings, as the saved string can
    // hold anything the settings file does.
    case SettingKind::Choice:
      if (saved->is_string()) return Json(backend::analytics_value(saved->get_ref<const std::string&>()));
      break;
  }
  return fallback_value(setting);
}

// Counts the entries without looking at them, so duplicates count too: ["en","de","en"] gives 3. A
// missing key or a value that isn't an array gives 0.
std::size_t list_length(const Json& config, std::string_view key) {
  const Json* found = base::find_member(config, key);
  return found && found->is_array() ? found->size() : 0;
}

// Each key in the table gets a value, because effective_setting falls back when nothing usable is
// saved. The ordered JSON type keeps the keys in the table's order.
Json snapshot_settings(const Json& config) {
  Json props = Json::object();
  for (const SnapshotSetting& setting : kSnapshotSettings)
    props[std::string(setting.key)] = effective_setting(config, setting);
  return props;
}

// Mixes three sources: the parsed settings, the live state from the probes, and the raw document,
// which is used for the number of languages.
Json snapshot_voice(const SnapshotInputs& in, const platform::Settings& settings, const Json& config) {
  Json props{{"mode", backend::voice_mode_name(settings)},
             {"on", in.probes.voice_running()},
             {"muted", in.probes.mic_muted()},
             {"silent", settings.silent},
             {"voices_open", in.probes.voices_open()},
             {"languages", list_length(config, "voice_languages")}};
  // The device properties are merged into the same flat object, so a new key above should not
  // share a name with one of theirs.
  backend::merge_props(props, in.probes.device_props());
  return props;
}

// Writes flat keys made from the agent's id text: the bare name says whether it is installed, and
// suffixes carry the rest. An agent that isn't installed still gets its entries.
Json agents_detected(const SnapshotInputs& in) {
  Json props = Json::object();
  for (records::HarnessId id : records::kHarnessIds) {
    const records::HarnessStatus status = in.agents.detect_harness(id);
    const std::string name(records::harness_id_text(id));
    props[name] = status.installed;
    // Credentials can remain after an agent is removed, so the sign-in counts only together with
    // an installed program: installed false with any auth.kind gives false.
    props[name + "_signed_in"] = status.installed && status.auth.kind != "none";
    props[name + "_accounts"] = in.accounts.harness_accounts(id).size();
    props[name + "_broken"] = status.broken.has_value();
    // The version key is left out, not sent empty, when detection gave no version or when
    // version_from_text finds none in the text.
    if (status.version)
      if (std::optional<std::string> version = backend::version_from_text(*status.version))
        props[name + "_version"] = *version;
  }
  return props;
}

// Walks the chats of the recent projects once for four of the counts, then loads loops and chains
// from their stores. Projects outside the recent list add nothing to the chat figures.
Json snapshot_counts(const SnapshotInputs& in, const platform::Settings& settings) {
  const std::vector<store::RecentProject> projects = store::recent_projects(settings);
  std::size_t chats = 0;
  std::size_t running = 0;
  std::size_t imported = 0;
  // A chat without a workspace id works in its project's root workspace.
  std::set<std::pair<std::string, std::string>> workspaces;
  for (const store::RecentProject& project : projects)
    for (const records::Session& chat : store::list_sessions(in.data, project.folder)) {
      // Hidden chats are left out of this count alone. A chat that is hidden, running and imported
      // adds 0 to chats but 1 to both running and imported, so these two can exceed chats.
      if (!chat.hidden) ++chats;
      if (chat.status == "running") ++running;
      if (chat.imported) ++imported;
      // The set keeps one entry for each pair of folder and id. Three chats in one folder, with no
      // id, "main" and "b", make two workspaces. The folder is part of the key because "main"
      // recurs in each project.
      workspaces.emplace(chat.folder, chat.workspace_id.value_or("main"));
    }
  const std::vector<records::Loop> loops = chains::load_loops({in.data, in.clock, in.log});
  const std::vector<records::Chain> chain_list = chains::ChainStore(in.data, in.clock, in.log).load_chains();
  // Chains count only while paused or running, whereas the loops figure below is the whole loaded
  // list.
  const auto live_chains = std::ranges::count_if(chain_list, [](const records::Chain& chain) {
    return chain.status == "paused" || chain.status == "running";
  });
  return Json{{"projects", projects.size()},
              {"chats", chats},
              {"chats_running", running},
              {"chats_imported", imported},
              {"workspaces", workspaces.size()},
              {"loops", loops.size()},
              {"chains", live_chains},
              {"displays", in.probes.display_count()},
              {"notch", false}};
}

}  // namespace

// The events are built and tracked one at a time, so the detection of agents and the reading of
// chats happen after the settings events have been handed over.
void run_analytics_snapshot(const SnapshotInputs& inputs) {
  // One reading of the settings serves the three events that read them. The snapshot reports the
  // values as they are stored (a number out of its range as it is), so it reads the file whole.
  const records::JsonValue document = platform::read_settings_document(inputs.data);
  // A reference into document, not a copy, so document has to stay alive until the last use of
  // config.
  const Json& config = document.get();
  const platform::Settings settings = platform::settings_from(config);
  inputs.analytics.track_event("snapshot_settings", snapshot_settings(config));
  inputs.analytics.track_event("snapshot_voice", snapshot_voice(inputs, settings, config));
  inputs.analytics.track_event("agents_detected", agents_detected(inputs));
  inputs.analytics.track_event("snapshot_counts", snapshot_counts(inputs, settings));
}

// Sends one stall for each duration the registry returns: 90000 and 200000 give two events, an
// empty list gives none.
void report_quiet_agents(platform::TurnRegistry& turns, backend::AnalyticsQueue& analytics,
                         const base::Clock& clock) {
  for (std::uint64_t quiet_ms : turns.quiet_running_turns(clock.now_unix_ms()))
    analytics.track_stall("agent", "quiet", quiet_ms, Json{{"recovered", false}});
}

void AgentQuietWatch::agent_quiet_watch() {
  // The callback captures `this` and runs again each period, so the watch and the turns, analytics
  // and clock it refers to must outlive the thread's last round.
  m_thread.start("lumo-quiet-watch", kQuietWatchPeriod,
                 [this] { report_quiet_agents(m_turns, m_analytics, m_clock); });
}

}  // namespace lumo::app
