/*
 * Holds a catalogue of the analytics events and checks each event against it. check_event finds
 * the event by name, looks up the kind of each property in the entry's word list, and keeps the
 * value in the form that kind allows. What does not fit is left out and noted as a miss, so a
 * caller gets both the usable properties and a list of what was wrong. Last, some events have one
 * value compared with a list of allowed words. The catalogue is constant text that is split again
 * on every lookup.
 */
#include "backend/detail/AnalyticsCatalog.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <array>

namespace lumo::backend::detail {

namespace {

using Json = nlohmann::ordered_json;

// One event: its properties as "name:kind" words in catalogue order; for some, the property (or
// "area.action") whose value must be one of the allowed words.
struct CatalogEvent {
  // Matched exactly by check_event. The array's size is written out by hand: adding an event means
  // raising it, and a size larger than the list would leave entries with an empty name at the end.
  std::string_view name;
  // Words are separated by single spaces. Where a list spans several adjacent literals, each piece
  // but the last must end in a space, or two words would fuse into one and neither property would
  // be found.
  std::string_view props;
  // Empty when no value is restricted; `allowed` is then not looked at.
  std::string_view key;
  // For "area.action" the words are pairs such as "chat.open", so an action is allowed only
  // together with its area.
  std::string_view allowed;
};

// clang-format off
constexpr std::array<CatalogEvent, 72> kCatalog{{
    {"app_started",
     "at_login:bool onboarded:bool signed_in:bool voice_mode:value echo_cancel:bool "
         "echo_mode:value output_kind:value output_transport:value input_transport:value",
     "",
     ""},
    {"app_quit",
     "running_s:number agents_working:number",
     "",
     ""},
    {"app_usage",
     "running_s:number hub_open_s:number hub_focused_s:number voice_on_s:number "
         "mic_live_s:number talk_s:number",
     "",
     ""},
    {"agents_detected",
     "claude:bool claude_signed_in:bool claude_accounts:number codex:bool "
         "codex_signed_in:bool codex_accounts:number gemini:bool gemini_signed_in:bool "
         "gemini_accounts:number opencode:bool opencode_signed_in:bool "
         "opencode_accounts:number cursor:bool cursor_signed_in:bool "
         "cursor_accounts:number pi:bool pi_signed_in:bool pi_accounts:number "
         "claude_version:version codex_version:version gemini_version:version "
         "opencode_version:version cursor_version:version pi_version:version "
         "claude_broken:bool codex_broken:bool gemini_broken:bool opencode_broken:bool "
         "cursor_broken:bool pi_broken:bool",
     "",
     ""},
    {"snapshot_settings",
     "agent_chrome:bool analytics:bool auto_continue_limit:bool chains:bool "
         "chat_titles:bool confirm_close_running:bool fn_key:bool loops:bool "
         "notch_hide:bool notch_show_lumo:bool notch_show_you:bool notify_waiting:bool "
         "process_transcript:bool read_new_projects:bool remove_empty_chats:bool "
         "review_before_send:bool screenshot_all_displays:bool show_all_steps:bool "
         "speech_optimizer:bool tasks_hover_focus:bool vocab_lookup:bool "
         "voice_send_check:bool voice_watchdog:bool open_at_login:bool "
         "github_lumo_credit:bool github_private_email:bool archive_merged_all:bool "
         "chat_width:value branch_prefix_type:value api_fallback:value default_agent:value "
         "pause_wait:value interrupt_sensitivity:value progress_per_project:number "
         "prompt_outline:number",
     "",
     ""},
    {"snapshot_voice",
     "mode:value on:bool muted:bool silent:bool voices_open:number languages:number "
         "echo_cancel:bool echo_mode:value output_kind:value output_transport:value "
         "input_transport:value",
     "",
     ""},
    {"snapshot_counts",
     "projects:number chats:number chats_running:number chats_imported:number "
         "workspaces:number loops:number chains:number displays:number notch:bool",
     "",
     ""},
    {"analytics_on",
     "via:value",
     "",
     ""},
    {"analytics_off",
     "via:value",
     "",
     ""},
    {"catalog_miss",
     "event:value prop:value value:value",
     "",
     ""},
    {"update",
     "state:value from:version to:version",
     "",
     ""},
    {"error",
     "area:value code:value fatal:bool held:number harness:value where:value via:value "
         "cmd:value stage:value route:value attempt:number status:number exit:number "
         "signal:bool router:bool relay:bool retry:bool first_on_socket:bool offline:bool "
         "seed_kb:number images:number lite:number reason:value blocked:bool "
         "health_ok:bool ours:bool server:value gateway:value kind:value",
     "",
     ""},
    {"stall",
     "area:value what:value after_ms:number recovered:bool harness:value router:bool "
         "why:value",
     "",
     ""},
    {"hotkey",
     "name:value",
     "",
     ""},
    {"app_ready",
     "app_ready_ms:number onboarded:bool",
     "",
     ""},
    {"hub_open",
     "hub_open_ms:number cold:bool",
     "",
     ""},
    {"screenshot_taken",
     "ms:number displays:number",
     "",
     ""},
    {"screenshot",
     "via:value",
     "",
     ""},
    {"mute",
     "on:bool",
     "",
     ""},
    {"silent",
     "on:bool",
     "",
     ""},
    {"setting_changed",
     "key:value value:scalar output_kind:value",
     "",
     ""},
    {"onboarding_done",
     "open_at_login:bool",
     "",
     ""},
    {"signin",
     "outcome:value provider:value via:value",
     "",
     ""},
    {"signout",
     "all:bool other_mac:bool",
     "",
     ""},
    {"email_prefs",
     "opt_in:bool",
     "",
     ""},
    {"account_delete",
     "",
     "",
     ""},
    {"agent_turn",
     "harness:value source:value secs:number outcome:value attempts:number "
         "handed_off:bool rotated:bool files_changed:number model:text imported:bool "
         "chat:value turn_ms:number wait_ms:number spawn_ms:number first_output_ms:number "
         "stop:value model_used:text cli_version:version",
     "",
     ""},
    {"chat_created",
     "harness:value new_workspace:bool via:value chat:value ms:number",
     "",
     ""},
    {"chat_steer",
     "mode:value via:value ms:number",
     "",
     ""},
    {"ask_answered",
     "via:value secs:number",
     "",
     ""},
    {"review",
     "approved:bool edited:bool",
     "",
     ""},
    {"agent_switched",
     "from:value to:value via:value by:value model:text effort:value chat:value",
     "",
     ""},
    {"checkpoint_revert",
     "harness:value",
     "",
     ""},
    {"account_added",
     "harness:value",
     "",
     ""},
    {"pr",
     "action:value draft:bool method:value",
     "",
     ""},
    {"chat_action",
     "action:value format:value harness:value model:text effort:value mode:value "
         "via:value moment:value kind:value name:value steps:number agents:list "
         "at_step:number by:value every_min:number times:number runs:number n:number "
         "why:value to_step:number reason:value choice:value",
     "action",
     "export fork_before fork_after resume_now resume_cancel resume_auto "
         "question_minimized model effort mode undo redo empty_removed attach command "
         "chain_start chain_done chain_cancel chain_refused chain_handover chain_pause "
         "switch_refused loop_start loop_stop loop_run loop_refused loop_run_failed "
         "compact model_choice"},
    {"workspace",
     "action:value outcome:value secs:number",
     "action",
     "create archive restore setup_saved setup_continue setup_rerun setup_keep_mine "
         "setup_done terminal_open run_start run_stop run_restart branch_continue "
         "branch_adopt branch_rename spotlight_on spotlight_off history_on auto_archived "
         "archive_merged"},
    {"create",
     "action:value from:value harness:value with_prompt:bool",
     "action",
     "done clone"},
    {"agent_update",
     "harness:value outcome:value how:value from:version to:version ms:number",
     "",
     ""},
    {"agent_action",
     "action:value harness:value provider:value kind:value signed_in:bool",
     "action",
     "connection_add refresh_limits update reinstall terminal signed_in installed "
         "removed broken"},
    {"report",
     "action:value via:value",
     "action",
     "sent send_failed"},
    {"request",
     "action:value via:value",
     "action",
     "sent send_failed"},
    {"practice",
     "action:value from:value harness:value reason:value",
     "action",
     "open done try_again continue_anyway switch_agent finish_from_card back_to_setup "
         "dismiss"},
    {"shown",
     "what:value harness:value wait_min:number questions:number permission:bool",
     "what",
     "update_needed login_needed limit_wait question setup_failed model_unavailable "
         "model_older provider_signin"},
    {"voice_start",
     "mode:value languages_set:bool vocab:bool process_transcript:bool "
         "review_before_send:bool echo_cancel:bool echo_mode:value output_kind:value "
         "output_transport:value input_transport:value",
     "",
     ""},
    {"voice_stop",
     "reason:value secs:number mode:value",
     "",
     ""},
    {"voice_turn",
     "speech_s:number end:value pauses:number longest_pause_s:number wait:value "
         "held:bool user_s:number barge_in:bool mode:value restart_s:number",
     "",
     ""},
    {"work_name",
     "outcome:value ms:number fallback:bool",
     "",
     ""},
    {"news_turn",
     "what:value waited_ms:number why:value secs:number replied:bool",
     "",
     ""},
    {"voice_gap",
     "from:value to:value gap_ms:number switched:bool optimizer:bool mode:value",
     "",
     ""},
    {"voice_park",
     "router:bool",
     "",
     ""},
    {"voice_connect",
     "connect_ms:number why:value router:bool seed_kb:number images:number lite:number "
         "beta:bool",
     "",
     ""},
    {"voice_back",
     "offline_s:number why:value",
     "",
     ""},
    {"voice_reply",
     "audio:bool first_audio_ms:number reply_ms:number audio_s:number interrupted:bool "
         "relay:bool retry:bool router:bool",
     "",
     ""},
    {"voice_tool_done",
     "tool:value tool_ms:number mode:value",
     "",
     ""},
    {"voice_tool_repeat",
     "tool:value",
     "",
     ""},
    {"voice_send",
     "send_ms:number tool:value refined:bool reviewed:bool routed:bool new_chat:bool "
         "shots:number mode:value delivery:value",
     "",
     ""},
    {"voice_wake",
     "router:bool history:number",
     "",
     ""},
    {"voice_error",
     "kind:value where:value attempt:number",
     "",
     ""},
    {"voice_tool",
     "tool:value mode:value",
     "",
     ""},
    {"voice_backup_send",
     "fired:bool kind:value new_chat:bool ms:number v:number lines:number guard:bool "
         "false_status:bool running:bool",
     "",
     ""},
    {"agentpick",
     "ok:bool ms:number why:value",
     "",
     ""},
    {"sendcheck",
     "ok:bool ms:number why:value",
     "",
     ""},
    {"refine",
     "ok:bool ms:number why:value",
     "",
     ""},
    {"title",
     "ok:bool ms:number why:value",
     "",
     ""},
    {"hub_view",
     "view:value page:value",
     "",
     ""},
    {"whatsnew_seen",
     "version:version",
     "",
     ""},
    {"onboarding_step",
     "step:value action:value secs:number",
     "",
     ""},
    {"onboarding_permission",
     "perm:value granted:bool",
     "",
     ""},
    {"ui_error",
     "where:value kind:value rejection:bool",
     "",
     ""},
    {"ui_action",
     "area:value action:value via:value tab:value changed:bool section:value id:value "
         "page:value n:number kind:value name:value folder:bool icon:value what:value",
     "area.action",
     "notch.drawer_open notch.chats_menu notch.icon notch.report_menu notch.hide_menu "
         "notch.show_menu notch.shape_menu pane.tab chat.open chat.file_open "
         "chat.diagram_full chat.subagent_open chat.retry chat.steps_open chat.copy "
         "chat.fork_cancel chat.undo_cancel palette.open palette.pick link.open link.copy "
         "pr.comments pr.fix_conflicts create.cancel voicelog.goto_date composer.attach "
         "composer.slash composer.mention request.cancel report.cancel board.open "
         "board.close board.talk board.stop_talk board.hold board.open_hub toast.click "
         "toast.dismiss toast.ignore"},
    {"ui_shown",
     "what:value via:value mode:value",
     "what",
     "pr_form fork_ask undo_ask report request create toast"},
}};
// clang-format on

// Accepted on every event; the recorder sets them itself.
constexpr std::string_view kContextProps = "ctx_working:number ctx_projects:number ctx_days:number ctx_voice:value ctx_vsession:value";

// The kind of `key` among the "name:kind" words; empty when it is not there.
std::string_view kind_in(std::string_view words, std::string_view key) {
  // The result is a view into `words`, so it stays valid here because the callers pass constant
  // text. An event without properties has an empty list and gives no kind for any key.
  for (std::string_view word : base::split(words, ' ')) {
    const std::size_t colon = word.find(':');
    // The whole name before the colon must match: "mode" does not find "echo_mode:value". For
    // "mode:value" the colon is at 4 and the kind is what follows from 5 on.
    if (colon != std::string_view::npos && word.substr(0, colon) == key) return word.substr(colon + 1);
  }
  return {};
}

bool contains_word(std::string_view words, std::string_view wanted) {
  // Named rather than passed directly: std::ranges::find on a temporary container returns no
  // usable iterator. Whole words are compared, so "chat.steps" does not pass for
  // "chat.steps_open".
  const auto split = base::split(words, ' ');
  return std::ranges::find(split, wanted) != split.end();
}

bool is_version(std::string_view text) {
  // The length is tested first, so at most 20 characters are split.
  if (text.empty() || text.size() > 20) return false;
  // Every piece between dots must be digits only, and their number is free: "7" and "0.4.10" pass,
  // while "0.4.2-beta" fails on its last piece, "2-beta".
  return std::ranges::all_of(base::split(text, '.'), [](std::string_view piece) {
    return !piece.empty() && std::ranges::all_of(piece, [](char c) { return base::is_ascii_digit(c); });
  });
}

// A list's pieces (of a text split at ",", or an array's texts), each cleaned, joined with ",".
std::string cleaned_list(const Json& value) {
  std::string joined;
  // A flag rather than a test for an empty `joined`: if the first piece cleans to nothing, the
  // second must still get its comma.
  bool first = true;
  const auto append = [&](std::string_view piece) {
    if (!first) joined += ",";
    first = false;
    joined += analytics_value(piece);
  };
  // The caller lets in only texts and arrays, so the other branch always walks an array.
  if (value.is_string()) {
    // Pieces of a text are trimmed because a space often follows the comma, as in "claude, codex".
    for (std::string_view piece : base::split(value.get_ref<const std::string&>(), ',')) append(base::trim(piece));
  } else {
    // Elements that are not texts are skipped without a miss: ["claude", 3, "codex"] yields two
    // pieces. An element is one piece even if it holds a comma.
    for (const Json& element : value)
      if (element.is_string()) append(element.get_ref<const std::string&>());
  }
  return joined;
}

// The value as the kind keeps it; none when the kind does not take it.
std::optional<Json> kept_value(std::string_view kind, const Json& value) {
  // Nothing is converted between kinds: 1 or "true" is refused as a bool, and true or "5" as a
  // number.
  if (kind == "bool") return value.is_boolean() ? std::optional<Json>(value) : std::nullopt;
  if (kind == "number") return value.is_number() ? std::optional<Json>(value) : std::nullopt;
  // Used where the type depends on the subject, as for the value in "setting_changed": booleans
  // and numbers stay as they are, texts are cleaned, and arrays and objects are refused.
  if (kind == "scalar") {
    if (value.is_boolean() || value.is_number()) return value;
    if (value.is_string()) return Json(analytics_value(value.get_ref<const std::string&>()));
    return std::nullopt;
  }
  if (kind == "list") {
    // Both forms come out as one text, so the recorded property has a single type whichever the
    // caller sent.
    if (value.is_string() || value.is_array()) return Json(cleaned_list(value));
    return std::nullopt;
  }
  // The remaining kinds are all texts. This test must come before get_ref, which throws when the
  // JSON value is of another type.
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (kind == "value") return Json(analytics_value(text));
  // Kept unchanged or refused, never cleaned, since a cleaned version could read as a different
  // one.
  if (kind == "version") return is_version(text) ? std::optional<Json>(value) : std::nullopt;
  // Every kind not named above ends here, so a misspelt kind in the catalogue would be treated as
  // text and not reported.
  return Json(std::string(base::first_scalars(text, 80)));  // text
}

}  // namespace

// The misses do not stop the event: the properties that fit are returned beside them. One event
// can give several misses, one for each property that fails and one more for its restricted value.
CheckedEvent check_event(std::string_view name, const Json& props) {
  // Starts as an empty object, not null, so the caller gets an object even when no property is
  // kept.
  CheckedEvent checked{Json::object(), {}};
  // Compares `name` with the name member of each entry in turn.
  auto entry = std::ranges::find(kCatalog, name, &CatalogEvent::name);
  if (entry == kCatalog.end()) {
    // An unknown name is free text from the caller, so it is cleaned before it is recorded. The
    // misses further down use `name` as it is, because by then it equals a catalogue entry.
    checked.misses.push_back(CatalogMiss{analytics_value(name), "", ""});
    // With no entry there are no kinds to check against, so the properties pass through as they
    // came.
    if (props.is_object()) checked.props = props;
    return checked;
  }
  if (props.is_object()) {
    // The kept properties follow the order in which the caller gave them, not the catalogue's.
    for (const auto& [key, value] : props.items()) {
      // A null counts as not given: it is neither kept nor a miss.
      if (value.is_null()) continue;
      std::string_view kind = kind_in(entry->props, key);
      // The event's own list is asked first, so its kind would win if it ever declared a context
      // name itself.
      if (kind.empty()) kind = kind_in(kContextProps, key);
      if (kind.empty()) {
        // The third field stays empty for an unknown property; "wrong_type" below marks a known
        // one whose value did not fit. For "mute", {"on": 1} gives the miss "mute", "on",
        // "wrong_type", and {"off": true} one with an empty third field.
        checked.misses.push_back(CatalogMiss{std::string(name), analytics_value(key), ""});
        continue;
      }
      std::optional<Json> kept = kept_value(kind, value);
      if (!kept) {
        checked.misses.push_back(CatalogMiss{std::string(name), analytics_value(key), "wrong_type"});
        continue;
      }
      checked.props[key] = std::move(*kept);
    }
  }
  // Runs after the loop because it reads checked.props, the cleaned values, and not what the
  // caller sent. A restricted property that was refused above is therefore absent here and gives a
  // second miss.
  if (!entry->key.empty()) {
    // The two halves are joined as the allowed words are written: area "chat" and action "open"
    // become "chat.open".
    const std::string value = entry->key == "area.action"
                                  ? base::string_or_empty(checked.props, "area") + "." +
                                        base::string_or_empty(checked.props, "action")
                                  : base::string_or_empty(checked.props, entry->key);
    // A value outside the list only adds a miss; the property itself stays in the result.
    if (!contains_word(entry->allowed, value)) {
      std::string dashed = value;
      // Dots become dashes before the cleaning, so "chat.close" is handed on as "chat-close" and
      // both halves stay apart.
      std::ranges::replace(dashed, '.', '-');
      checked.misses.push_back(CatalogMiss{std::string(name), std::string(entry->key), analytics_value(dashed)});
    }
  }
  return checked;
}

}  // namespace lumo::backend::detail
