/*
 * Turns what agents say into items for the voice and decides which of them are queued. A note, a
 * self-started turn or a project read is first filtered (stopped, failed, empty, or the voice
 * being elsewhere), then becomes a RelayRequest. queue_relay_for_chat adds what the disk knows,
 * the chat's record, its workspace label and the current voice settings, and relay_item, which
 * reads nothing itself, picks the route and the prefix. The remaining functions only build the
 * names and sentences used on the way.
 */
#include "turn/ChatRelay.h"

#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "platform/Settings.h"
#include "platform/TurnClaims.h"
#include "store/ChatStore.h"
#include "store/ReadMarks.h"
#include "store/WorkspaceStore.h"
#include "turn/TurnRunner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>


namespace lumo::turn {

namespace {

std::string quoted(std::string_view text) {
  return fmt::format("\"{}\"", text);
}

std::string short_prefix(std::string_view project, std::string_view title) {
  return fmt::format("From project {}, chat {}: ", quoted(project), quoted(title));
}

}  // namespace

std::string relay_chat_prefix(std::string_view project, std::string_view workspace, std::string_view title) {
  return fmt::format("From project {}, workspace {}, chat {}: ", quoted(project), quoted(workspace), quoted(title));
}

// The values are given by position, so their order must match the order of the fields in
// CrossChatVoice: swapping two would compile and switch on the wrong mode.
CrossChatVoice CrossChatVoice::from_settings(const platform::Settings& settings) {
  return {settings.voice_router, settings.voice_super, settings.voice_super_plus, settings.voice_mega};
}

std::string relay_project_name(std::string_view folder) {
  std::string name = platform::path_last_component(folder);
  // A folder without a name of its own ("/") is named by its whole text.
  return name.empty() ? base::to_valid_utf8(folder) : name;
}

std::string relay_chat_title(const std::optional<records::Session>& chat) {
  if (chat && !base::trim(chat->title).empty()) return chat->title;
  return "New chat";
}

std::string chat_workspace_label(const platform::DataFolder& data, std::string_view folder,
                                 const std::optional<records::Session>& chat) {
  // "root" covers a chat without a record or workspace id, a workspace whose record doesn't load,
  // and the implicit one. While a workspace is still being named its provisional name is withheld.
  if (!chat || !chat->workspace_id) return "root";
  const auto workspace = store::load_workspace(data, folder, *chat->workspace_id);
  if (!workspace || workspace->implicit) return "root";
  return workspace->naming ? "new chat" : workspace->name;
}

std::string_view CrossChatVoice::mode_name() const {
  // Several flags can be on at once, and the first hit in this order names the mode: router and
  // super together give "super".
  if (mega) return "mega";
  if (super_plus) return "super_plus";
  if (super) return "super";
  if (router) return "router";
  return "session";
}

VoiceRelayItem relay_item(const RelayRequest& request, const CrossChatVoice& voice,
                          const std::optional<records::Session>& chat, std::string_view workspace_label) {
  const std::string project = relay_project_name(request.folder);
  const std::string title = relay_chat_title(chat);
  VoiceRelayItem item{.relay = request.relay, .text = request.text, .turn = request.turn};
  if (voice.any()) {
    // With a cross-chat voice the items share the route "route", so the text itself has to say
    // which chat speaks. Otherwise the chat's id is the route and the text needs no prefix.
    item.route = "route";
    if (request.sid) item.text = short_prefix(project, title) + request.text;
  } else {
    item.route = request.sid;
  }
  if (request.sid) {
    // The long prefix needs the chat's record: without it the text stays as made above.
    if (voice.super_plus && chat) item.text = relay_chat_prefix(project, workspace_label, title) + request.text;
    if (voice.mega && chat)
      item.text = request.text.starts_with("From project ") ? request.text
                                                             : relay_chat_prefix(project, workspace_label, title) +
                                                                   request.text;
    item.chat = std::make_pair(request.folder, *request.sid);
  }
  return item;
}

void queue_relay_for_chat(const platform::DataFolder& data, VoiceRelay& voice, const RelayRequest& request) {
  std::optional<records::Session> chat;
  std::string workspace;
  if (request.sid) {
    chat = store::load_session(data, request.folder, *request.sid);
    if (chat) workspace = chat_workspace_label(data, request.folder, chat);
  }
  // Read for each item, so a changed voice setting applies from the next relay on. If the chat
  // didn't load, `workspace` is still empty, which does no harm because relay_item uses it only
  // together with a record.
  const CrossChatVoice modes = CrossChatVoice::from_settings(platform::read_settings(data));
  voice.queue_voice_relay(relay_item(request, modes, chat, workspace));
}

void relay_agent_note(const platform::DataFolder& data, VoiceRelay& voice, const platform::TurnClaims& claims,
                      std::string_view folder, const std::optional<std::string>& sid, std::optional<bool> relay,
                      std::string_view text, std::uint64_t at_ms) {
  std::optional<std::uint64_t> turn;
  if (sid) {
    // A note from a stopped turn is dropped; one from a running turn carries that turn's id. In
    // other states, or without a chat id, it is queued with no turn attached.
    const platform::TurnStopCheck check = claims.running_turn_stop_check(*sid, at_ms);
    if (check.state == platform::StopCheck::Stopped) return;
    if (check.state == platform::StopCheck::Running) turn = check.turn_id;
  }
  queue_relay_for_chat(data, voice, RelayRequest{std::string(folder), sid, relay, std::string(text), turn});
}

std::string agent_finished_relay_text(std::optional<std::string_view> request, std::string_view result) {
  const std::string_view said = base::trim(result);
  // Only the request is shortened, to 300; the result goes in whole. A blank request trims to
  // nothing and is treated like an absent one.
  const std::string asked = request ? base::truncate_ellipsis(base::trim(*request), 300) : std::string();
  if (!asked.empty()) {
    if (!said.empty())
      return fmt::format("The agent finished the request \"{}\". Relay this to the user, briefly: {}", asked, said);
    return fmt::format("The agent finished the request \"{}\". Tell the user briefly.", asked);
  }
  if (!said.empty()) return fmt::format("The agent finished. Relay this to the user, briefly: {}", said);
  return "The agent finished the task. Tell the user briefly.";
}

std::string turn_failed_text(std::string_view error) {
  return fmt::format("Tell the user, briefly, that the agent could not run this: {}", base::truncate_ellipsis(error, 200));
}

std::optional<std::string> reply_relay_text(const TurnReply& reply) {
  if (reply.failure || reply.stopped) return std::nullopt;
  const std::string_view trimmed = base::trim(reply.text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(kRelayBriefly) + std::string(trimmed);
}

void on_agent_self_started_turn(TurnRunner& runner, std::string_view folder, std::string_view sid) {
  const TurnServices& services = runner.services();
  if (!services.agents.kept_claude_alive(sid)) return;
  services.log.line(
      fmt::format("[lumo] claude began a turn by itself in {} (a background command changed) — shown as a turn", sid));
  const TurnReply reply = runner.start_turn(folder, std::string(sid), std::string(), false, true, std::nullopt, {},
                                            TurnOrigin{.origin = "agent", .plain_request = true, .self_started = true});
  // Asked after the turn has ended, since the voice may have moved on meanwhile: the reply is
  // queued only if the voice is on this folder now.
  const auto text = reply_relay_text(reply);
  if (!text || services.voice.voice_active_chat() != folder) return;
  queue_relay_for_chat(services.data, services.voice,
                       RelayRequest{std::string(folder), std::string(sid), false, *text, std::nullopt});
}

Result<void> run_project_read(const platform::DataFolder& data, VoiceRelay& voice, ProjectReads& reads,
                              std::string_view folder, std::string_view sid) {
  const auto chat = store::load_session(data, folder, sid);
  if (!chat) return Error("no such chat");
  const auto agent = records::parse_harness_id(chat->harness);
  if (!agent) return Error("unknown agent " + chat->harness);
  // The mark is set around the turn with no return in between, so it is cleared after success,
  // failure and stop alike. Returns belong below the second call.
  reads.set_project_read_chat(sid, true);
  std::atomic<bool> stopped{false};
  Result<std::optional<std::string>> summary = reads.project_read_turn(folder, sid, stopped);
  reads.set_project_read_chat(sid, false);
  // Checked before the result, so a stopped read counts as success even if the turn also reported
  // an error, and the project isn't marked as read.
  if (stopped.load()) return {};
  if (!summary) return summary.error();
  if (!*summary || (*summary)->empty()) return {};
  // Reached only with a summary in hand; an empty one leaves the project unread. The mark and the
  // note are written whether or not the voice is on this folder, which decides only the relay.
  store::mark_project_read(data, folder, *agent);
  reads.save_project_read_note(folder, sid, **summary);
  if (voice.voice_active_chat() == folder)
    queue_relay_for_chat(data, voice,
                         RelayRequest{std::string(folder), std::string(sid), false,
                                      std::string(kRelayBriefly) + **summary, std::nullopt});
  return {};
}

}  // namespace lumo::turn
